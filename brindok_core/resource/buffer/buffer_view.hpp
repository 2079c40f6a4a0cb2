// `BufferView`: a texel-buffer view of a `Buffer`, which it keeps alive.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/non_zero.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::resource::buffer {

BRINDOK_ERROR_ENUM(BufferViewError, BRINDOK_ERROR_CODES_OF(vkCreateBufferView));

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<BufferView>`; keeps its buffer alive. The view is destroyed
// first, then the buffer reference goes.
class BufferView : public util::object::HandleOwner<BufferView, Buffer, VkBufferView,
                                                    util::object::Locking::Plain> {
public:
    // Without `range` the view reaches to the end of the buffer
    // (VK_WHOLE_SIZE), and `range()` reports the bytes from `offset` to there.
    [[nodiscard]] static std::expected<util::Shared<BufferView>, BufferViewError> create(
        util::Shared<Buffer> buffer, VkFormat format, std::uint64_t offset,
        std::optional<util::non_zero::NonZeroU64> range,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    VkBufferView operator*() const noexcept { return handle(); }
    const util::Shared<Buffer>& buffer() const noexcept { return parent(); }
    VkFormat format() const noexcept { return format_; }
    std::uint64_t offset() const noexcept { return offset_; }
    std::uint64_t range() const noexcept { return range_; }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    BufferView(util::Shared<Buffer> buffer, VkBufferView view, VkFormat format,
               std::uint64_t offset, std::uint64_t range,
               memory::host::HostMemoryAllocator host_memory_allocator) noexcept;
    static void destroy(const Buffer& buffer, VkBufferView view,
                        const VkAllocationCallbacks* callbacks) noexcept;

    VkFormat format_;
    std::uint64_t offset_;
    std::uint64_t range_;
};

}  // namespace brindok_core::resource::buffer

BRINDOK_SHARED_EXTERN(brindok_core::resource::buffer::BufferView);

template <>
struct fmt::formatter<brindok_core::resource::buffer::BufferView>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::resource::buffer::BufferView& view,
                                         fmt::format_context& ctx) const;
};
