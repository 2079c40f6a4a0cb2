// `NeverDeviceAllocator`: the allocator type of resources made without
// memory. No value of it exists, so its operations can never run.
#pragma once

#include <expected>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/memory/device/allocation.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::memory::device {

namespace detail {
[[noreturn]] void stop_unreachable();
}  // namespace detail

// An error with no values, for an allocator that never fails because it
// never runs.
class NeverError {
public:
    NeverError() = delete;
};

class NeverDeviceAllocator {
public:
    using Error = NeverError;

    NeverDeviceAllocator() = delete;

    [[noreturn]] std::expected<DeviceMemoryAllocation, Error> allocate(VkBuffer,
                                                                       VkMemoryPropertyFlags) {
        detail::stop_unreachable();
    }
    [[noreturn]] std::expected<DeviceMemoryAllocation, Error> allocate(VkImage,
                                                                       VkMemoryPropertyFlags) {
        detail::stop_unreachable();
    }
};

}  // namespace brindok_core::memory::device

template <>
struct fmt::formatter<brindok_core::memory::device::NeverError>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    [[noreturn]] fmt::format_context::iterator format(const brindok_core::memory::device::NeverError&,
                                                      fmt::format_context&) const {
        brindok_core::memory::device::detail::stop_unreachable();
    }
};
