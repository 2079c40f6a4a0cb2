// `SafeHandle<H>`: a raw handle that may be used without taking its lock,
// with exactly the raw handle's layout so that lists of them go to Vulkan as
// arrays of raw handles.
#pragma once

#include <compare>
#include <cstdint>

#include <fmt/format.h>

#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/object_type.hpp"

namespace brindok_core::util::handle {

// A raw handle of kind H that may be used without its lock, with exactly the
// raw handle's layout.
template <class H>
class SafeHandle {
public:
    using transparent_inner = H;

    // No checks: the caller vouches that the handle may be used unlocked.
    static constexpr SafeHandle from_raw(H handle) noexcept { return SafeHandle(handle); }
    constexpr H into_handle() const noexcept { return handle_; }

    friend bool operator==(SafeHandle a, SafeHandle b) noexcept
        requires VulkanHandle<H>
    {
        return handle_bits(a.handle_) == handle_bits(b.handle_);
    }
    friend std::strong_ordering operator<=>(SafeHandle a, SafeHandle b) noexcept
        requires VulkanHandle<H>
    {
        return handle_bits(a.handle_) <=> handle_bits(b.handle_);
    }

private:
    constexpr explicit SafeHandle(H handle) noexcept : handle_(handle) {}

    H handle_;
};

}  // namespace brindok_core::util::handle

// Renders like the raw handle: "<FENCE 0x5>".
template <class H>
struct fmt::formatter<brindok_core::util::handle::SafeHandle<H>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(brindok_core::util::handle::SafeHandle<H> handle, fmt::format_context& ctx) const {
        return brindok_core::util::fmt::write_debug(ctx.out(), handle.into_handle());
    }
};
