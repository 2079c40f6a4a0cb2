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
// of zero is an empty list without a fill call. A fill call that reports
// VK_INCOMPLETE found more records than were counted (Vulkan lets the list
// grow between the two calls), so both calls are made again, until a fill
// call completes the list; any other result but VK_SUCCESS comes back as it
// is. A count call that reports VK_INCOMPLETE is asked again too: the loader
// counts physical devices with a listing of its own below the call and
// passes on that listing's VK_INCOMPLETE. The list keeps as many records as the last fill call reports, never
// more than it has room for.
template <class T, class Call>
[[nodiscard]] std::expected<std::vector<T>, VkResult> count_then_fill(Call&& call) {
    for (;;) {
        std::uint32_t count = 0;
        const VkResult counted = call(&count, static_cast<T*>(nullptr));
        if (counted == VK_INCOMPLETE) [[unlikely]] continue;
        if (counted != VK_SUCCESS) [[unlikely]] return std::unexpected(counted);
        std::vector<T> list(count);
        if (count == 0) return list;
        std::uint32_t written = count;
        const VkResult filled = call(&written, list.data());
        if (filled == VK_INCOMPLETE) [[unlikely]] continue;
        if (filled != VK_SUCCESS) [[unlikely]] return std::unexpected(filled);
        list.resize(std::min(written, count));
        return list;
    }
}

}  // namespace brindok_core::util
