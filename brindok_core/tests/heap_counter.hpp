// The number of operator new calls this process has made so far. Linking
// heap_counter.cpp replaces the global operator new to count them.
#pragma once

#include <cstddef>

namespace brindok_core::test {

std::size_t heap_allocations() noexcept;

}  // namespace brindok_core::test
