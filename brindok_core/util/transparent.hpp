// Views of lists of layout-identical wrappers as lists of what they wrap,
// without copying: a list of `SafeHandle<VkSemaphore>` goes to Vulkan as the
// `const VkSemaphore*` it is in memory.
//
// A wrapper opts in with `using transparent_inner = Inner;` and must be a
// standard-layout, trivially copyable type with Inner's size and alignment;
// the view functions check that at compile time.
#pragma once

#include <cstddef>
#include <ranges>
#include <span>
#include <type_traits>

namespace brindok_core::util::transparent {

template <class W>
concept Transparent = requires { typename W::transparent_inner; };

template <Transparent W>
using inner_t = typename W::transparent_inner;

template <Transparent W>
constexpr bool check_layout() {
    using Inner = inner_t<W>;
    static_assert(sizeof(W) == sizeof(Inner), "a transparent wrapper must have its inner size");
    static_assert(alignof(W) == alignof(Inner),
                  "a transparent wrapper must have its inner alignment");
    static_assert(std::is_standard_layout_v<W> && std::is_trivially_copyable_v<W>,
                  "a transparent wrapper must be standard-layout and trivially copyable");
    return true;
}

template <std::ranges::contiguous_range R>
    requires Transparent<std::ranges::range_value_t<R>>
std::span<const inner_t<std::ranges::range_value_t<R>>> transmute_slice(const R& list) {
    using W = std::ranges::range_value_t<R>;
    static_assert(check_layout<W>());
    return {reinterpret_cast<const inner_t<W>*>(std::ranges::data(list)), std::ranges::size(list)};
}

// Through two wrapper layers, for example a list of SafeHandle of a wrapper.
template <std::ranges::contiguous_range R>
    requires Transparent<std::ranges::range_value_t<R>> &&
             Transparent<inner_t<std::ranges::range_value_t<R>>>
std::span<const inner_t<inner_t<std::ranges::range_value_t<R>>>> transmute_slice_twice(
    const R& list) {
    using W = std::ranges::range_value_t<R>;
    static_assert(check_layout<W>() && check_layout<inner_t<W>>());
    return {reinterpret_cast<const inner_t<inner_t<W>>*>(std::ranges::data(list)),
            std::ranges::size(list)};
}

}  // namespace brindok_core::util::transparent
