/*
 * Records commands into a command buffer whose lock is held, and makes that buffer an owner of the
 * objects they name. A command first passes its objects to `keep`, which compares each with the
 * entry at the recording's place in the list and goes on to `check_device` and the list's `put`
 * only when they differ. The command then goes to Vulkan through the device table with the handle
 * copied at locking. Places are counted in the order of naming, so a recording that repeats the
 * last one's order changes no entry.
 */
#include "brindok_core/command/buffer/recording.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::command::buffer::recording {

// `IndexType` admits just UINT16 and UINT32, but the two extension types are named here as well.
std::optional<std::string_view> index_type_name(VkIndexType type) noexcept {
    switch (type) {
        case VK_INDEX_TYPE_UINT16: return "UINT16";
        case VK_INDEX_TYPE_UINT32: return "UINT32";
        case VK_INDEX_TYPE_NONE_KHR: return "NONE_KHR";
        case VK_INDEX_TYPE_UINT8_EXT: return "UINT8_EXT";
        default: return std::nullopt;
    }
}

RecordedImage::RecordedImage(const resource::image::view::MixedDynImage& image) noexcept
    : image_(&image.image()), owner_(image.try_image()) {
    // The assignment switches the variant to its swapchain alternative. `keep` dereferences
    // whichever pointer is held, so one of the two must be non-null.
    if (image.try_image() == nullptr) owner_ = image.try_swapchain_image();
}

// Only the new layout is checked; the old one is copied as it is. The `pNext` chain and the image
// are dropped, and `to_vk` writes a null chain and the image it is given.
std::expected<ImageBarrier, std::string> ImageBarrier::from_raw(const VkImageMemoryBarrier& raw) {
    const auto new_layout = resource::image::params::ImageLayoutFinal::from(raw.newLayout);
    if (!new_layout) return std::unexpected(new_layout.error());
    return ImageBarrier{
        .src_access = raw.srcAccessMask,
        .dst_access = raw.dstAccessMask,
        .old_layout = raw.oldLayout,
        .new_layout = *new_layout,
        .src_queue_family_index = raw.srcQueueFamilyIndex,
        .dst_queue_family_index = raw.dstQueueFamilyIndex,
        .range = raw.subresourceRange,
    };
}

VkImageMemoryBarrier ImageBarrier::to_vk(VkImage image) const noexcept {
    return {
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .pNext = nullptr,
        .srcAccessMask = src_access,
        .dstAccessMask = dst_access,
        .oldLayout = old_layout,
        .newLayout = new_layout.layout(),
        .srcQueueFamilyIndex = src_queue_family_index,
        .dstQueueFamilyIndex = dst_queue_family_index,
        .image = image,
        .subresourceRange = range,
    };
}

// Reached through `checked` for every result other than VK_SUCCESS, so a positive status code
// counts as a failure too.
error::RecordingError CommandBufferRecordingLock::failed(VkResult result) noexcept {
    return error::RecordingError::from(result);
}

// Devices are compared by address, not by Vulkan handle. The check runs when an object enters the
// list; one found at its place passed it then and is not checked again.
void CommandBufferRecordingLock::check_device(const buffer::CommandBuffer& buffer,
                                              const device::Device& device) noexcept {
    if (&device != &buffer.device()) [[unlikely]] {
        platform::fatal("Cannot record a command that names an object of another device");
    }
}

// Called with the recording's place: if the list holds 5 entries and this recording named 3,
// entries 3 and 4 go. The caller must hold the buffer's lock, because the list is changed through
// a const reference.
void CommandBufferRecordingLock::release_from(const buffer::CommandBuffer& buffer,
                                             buffer::detail::RecordedEntry* at) noexcept {
    buffer.recorded_.release_from(at);
}

void CommandBufferRecordingLock::bind_descriptor_sets(
    VkPipelineBindPoint bind_point, const util::Shared<pipeline::layout::PipelineLayout>& layout,
    std::uint32_t first_set, std::span<const util::Shared<descriptor::set::DescriptorSet>> sets,
    std::span<const std::uint32_t> dynamic_offsets) {
    keep(layout);
    std::vector<VkDescriptorSet> handles;
    handles.reserve(sets.size());
    for (const auto& set : sets) {
        // Each set takes a place of its own after the layout, so three sets advance the list by
        // four in all.
        keep(set);
        // The guard goes at the end of each pass, so the handle is copied out. Holding all guards
        // until the call would stop the program if the same set appeared twice in `sets`.
        const auto locked = util::sync::inner::lock_or_stop(set->vutex());
        handles.push_back(*locked);
    }
    table_->vkCmdBindDescriptorSets(handle_, bind_point, layout->handle(), first_set,
                                    static_cast<std::uint32_t>(handles.size()), handles.data(),
                                    static_cast<std::uint32_t>(dynamic_offsets.size()), dynamic_offsets.data());
}

// Names no object, so the place in the list does not move; what the draw uses was kept by the
// binds before it.
void CommandBufferRecordingLock::draw(std::uint32_t vertex_count, std::uint32_t instance_count,
                                      std::uint32_t first_vertex, std::uint32_t first_instance) noexcept {
    table_->vkCmdDraw(handle_, vertex_count, instance_count, first_vertex, first_instance);
}

void CommandBufferRecordingLock::image_barrier(VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages,
                                               VkDependencyFlags dependency_flags,
                                               RecordedImage image,
                                               const ImageBarrier& barrier) {
    keep(image);
    // `raw` only has to live until the call returns, as Vulkan reads the structure while
    // recording.
    const VkImageMemoryBarrier raw = barrier.to_vk(image.image().handle());
    table_->vkCmdPipelineBarrier(handle_, src_stages, dst_stages, dependency_flags, 0, nullptr, 0, nullptr, 1, &raw);
}

void CommandBufferRecordingLock::memory_barrier(VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages,
                                                VkDependencyFlags dependency_flags, VkAccessFlags src_access,
                                                VkAccessFlags dst_access) {
    const VkMemoryBarrier barrier{
        .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
        .pNext = nullptr,
        .srcAccessMask = src_access,
        .dstAccessMask = dst_access,
    };
    // The count and pointer pairs are memory, buffer and image barriers, in that order; only the
    // first is filled. Nothing is kept, as a global barrier names no object.
    table_->vkCmdPipelineBarrier(handle_, src_stages, dst_stages, dependency_flags, 1, &barrier, 0, nullptr, 0,
                                 nullptr);
}

// Source and destination take two places even when they are the same buffer. `regions` must not be
// empty, since Vulkan requires a region count above zero.
void CommandBufferRecordingLock::copy_buffer(const util::Shared<resource::buffer::Buffer>& src,
                                             const util::Shared<resource::buffer::Buffer>& dst,
                                             std::span<const VkBufferCopy> regions) {
    keep(src);
    keep(dst);
    table_->vkCmdCopyBuffer(handle_, src->handle(), dst->handle(), static_cast<std::uint32_t>(regions.size()),
                            regions.data());
}

void CommandBufferRecordingLock::copy_buffer_to_image(const util::Shared<resource::buffer::Buffer>& src,
                                                      RecordedImage dst,
                                                      resource::image::params::ImageLayoutTransferDst dst_layout,
                                                      std::span<const VkBufferImageCopy> regions) {
    keep(src);
    // Keeps the owner the caller named: for a swapchain image that is the `SwapchainImage`, not
    // the image inside it, whose handle the command uses.
    keep(dst);
    table_->vkCmdCopyBufferToImage(handle_, src->handle(), dst.image().handle(), dst_layout.layout(),
                                   static_cast<std::uint32_t>(regions.size()), regions.data());
}

void CommandBufferRecordingLock::copy_image_to_buffer(RecordedImage src,
                                                      resource::image::params::ImageLayoutTransferSrc src_layout,
                                                      const util::Shared<resource::buffer::Buffer>& dst,
                                                      std::span<const VkBufferImageCopy> regions) {
    keep(src);
    keep(dst);
    table_->vkCmdCopyImageToBuffer(handle_, src.image().handle(), src_layout.layout(), dst->handle(),
                                   static_cast<std::uint32_t>(regions.size()), regions.data());
}

// Vulkan accepts this clear only outside a render pass, as it does the copies above, and needs at
// least one range.
void CommandBufferRecordingLock::clear_color_image(RecordedImage image,
                                                   resource::image::params::ImageLayoutClearColorImage image_layout,
                                                   const VkClearColorValue& color,
                                                   std::span<const VkImageSubresourceRange> ranges) {
    keep(image);
    table_->vkCmdClearColorImage(handle_, image.image().handle(), image_layout.layout(), &color,
                                 static_cast<std::uint32_t>(ranges.size()), ranges.data());
}

void CommandBufferRecordingLock::clear_depth_stencil_image(
    RecordedImage image, resource::image::params::ImageLayoutTransferDst image_layout,
    const VkClearDepthStencilValue& value, std::span<const VkImageSubresourceRange> ranges) {
    keep(image);
    table_->vkCmdClearDepthStencilImage(handle_, image.image().handle(), image_layout.layout(), &value,
                                        static_cast<std::uint32_t>(ranges.size()), ranges.data());
}

// `data` is repeated as a 32-bit word, so a `size` of 64 writes it 16 times. Vulkan requires
// `offset` to be a multiple of 4, and `size` too unless it is VK_WHOLE_SIZE.
void CommandBufferRecordingLock::fill_buffer(const util::Shared<resource::buffer::Buffer>& buffer,
                                             VkDeviceSize offset, VkDeviceSize size, std::uint32_t data) {
    keep(buffer);
    table_->vkCmdFillBuffer(handle_, buffer->handle(), offset, size, data);
}

void CommandBufferRecordingLock::begin_rendering(const rendering::RenderingInfo& info) noexcept {
    // Each view takes one place, so a changed number of views shifts everything named later. If
    // the list holds V, P, L and the recording now names V, W, P, L, then W replaces P, P replaces
    // L, and L is appended at place 3.
    for (const auto& view : info.views()) keep(view);
    const VkRenderingInfo raw = info.to_vk();
    table_->vkCmdBeginRendering(handle_, &raw);
}

void CommandBufferRecordingLock::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    table_->vkCmdDispatch(handle_, x, y, z);
}

// The pool is kept once for the whole range: a range with first 4 and count 3 resets queries 4, 5
// and 6 and takes one place.
void CommandBufferRecordingLock::reset_query_pool(const query::QueryRange& range) noexcept {
    keep(range.pool());
    table_->vkCmdResetQueryPool(handle_, range.pool()->handle(), range.first(), range.count().get());
}

void CommandBufferRecordingLock::write_timestamp(VkPipelineStageFlagBits stage,
                                                 const query::TimestampQuery& query) noexcept {
    // Places are not merged: two timestamps into the same pool take two entries, each with its own
    // owner.
    keep(query.pool());
    table_->vkCmdWriteTimestamp(handle_, stage, query.pool()->handle(), query.index());
}

void CommandBufferRecordingLock::begin_query(const query::OcclusionQuery& query, VkQueryControlFlags flags) noexcept {
    // This place also covers `end_query`, which keeps nothing itself.
    keep(query.pool());
    table_->vkCmdBeginQuery(handle_, query.pool()->handle(), query.index(), flags);
}

// The pool was kept by the query's begin.
void CommandBufferRecordingLock::end_query(const query::OcclusionQuery& query) noexcept {
    // The query must be the one given to `begin_query`; one from another pool would be recorded
    // with neither an owner nor a device check.
    table_->vkCmdEndQuery(handle_, query.pool()->handle(), query.index());
}

}  // namespace brindok_core::command::buffer::recording

fmt::format_context::iterator fmt::formatter<brindok_core::command::buffer::recording::CommandBufferRecordingLock>::format(
    const brindok_core::command::buffer::recording::CommandBufferRecordingLock& lock, fmt::format_context& ctx) const {
    // The `lock` field prints the handle copied at locking, so showing it does not lock the buffer
    // a second time.
    return brindok_core::util::fmt::debug_record(ctx.out(), "CommandBufferRecordingLock")
        .field("lock", lock.handle())
        .field("buffer", lock.buffer())
        .finish();
}
