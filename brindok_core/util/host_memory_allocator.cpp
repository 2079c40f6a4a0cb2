/*
 * Writes one fixed text for the allocator, which holds no state, whichever format spec was parsed.
 */
#include "brindok_core/util/host_memory_allocator.hpp"

fmt::format_context::iterator fmt::formatter<brindok_core::memory::host::HostMemoryAllocator>::format(
    brindok_core::memory::host::HostMemoryAllocator, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "HostMemoryAllocator(Unspecified)");
}
