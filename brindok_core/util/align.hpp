// Rounding up to an alignment.
#pragma once

#include <cstdint>

namespace brindok_core::util {

// (value + alignment - 1) & -alignment in wrapping unsigned 64-bit
// arithmetic: meant for power-of-two alignments.
constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) noexcept {
    return (value + alignment - 1) & (~alignment + 1);
}

}  // namespace brindok_core::util
