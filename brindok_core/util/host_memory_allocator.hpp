// The host allocation callbacks an object passes to every Vulkan create and
// destroy call it makes. `Unspecified` (the only choice) gives null callbacks,
// so the driver's own allocator is used.
#pragma once

#include <optional>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/fmt.hpp"

namespace brindok_core::memory::host {

class HostMemoryAllocator {
public:
    constexpr HostMemoryAllocator() noexcept = default;
    static constexpr HostMemoryAllocator Unspecified() noexcept { return {}; }

    // What to pass as `pAllocator`.
    constexpr const VkAllocationCallbacks* as_ref() const noexcept { return nullptr; }
    constexpr std::optional<VkAllocationCallbacks> callbacks() const noexcept {
        return std::nullopt;
    }
    constexpr explicit operator std::optional<VkAllocationCallbacks>() const noexcept {
        return callbacks();
    }

    friend constexpr bool operator==(HostMemoryAllocator, HostMemoryAllocator) noexcept = default;
};

}  // namespace brindok_core::memory::host

// "HostMemoryAllocator(Unspecified)"
template <>
struct fmt::formatter<brindok_core::memory::host::HostMemoryAllocator>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::memory::host::HostMemoryAllocator, fmt::format_context& ctx) const;
};
