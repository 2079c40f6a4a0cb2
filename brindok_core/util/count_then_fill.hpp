// Vulkan's count-then-fill listing, written once for every list query.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <vector>

#include <vulkan/vulkan.h>

namespace brindok_core::util {

// `call(count, data)` is made with a null array, which only gives the count,
// then with room for that many records. A count call that does not succeed
// comes back as its own result: its failure is the answer, and the fill call
// is not made (with nothing counted it would only report VK_INCOMPLETE, or be
// a second count query whose success would pass for an empty list). A count
// of zero is an empty list without a fill call. Otherwise the fill call's
// result comes back when it is not VK_SUCCESS (VK_INCOMPLETE included: the
// list grew in between), and the list keeps as many records as that call
// reports, never more than it has room for.
template <class T, class Call>
[[nodiscard]] std::expected<std::vector<T>, VkResult> count_then_fill(Call&& call) {
    std::uint32_t count = 0;
    const VkResult counted = call(&count, static_cast<T*>(nullptr));
    if (counted != VK_SUCCESS) [[unlikely]] return std::unexpected(counted);
    std::vector<T> list(count);
    if (count == 0) return list;
    std::uint32_t written = count;
    const VkResult filled = call(&written, list.data());
    if (filled != VK_SUCCESS) [[unlikely]] return std::unexpected(filled);
    list.resize(std::min(written, count));
    return list;
}

}  // namespace brindok_core::util
