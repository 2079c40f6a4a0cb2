// `CommandBufferRecordingLock`: a command buffer's lock, held on the
// caller's stack for the whole of a recording, so that the buffer cannot be
// submitted or recorded elsewhere meanwhile, and the commands recorded
// through it. Each command takes the library's objects, not their handles,
// and the command buffer keeps an owner of every object a command names
// (see `CommandBuffer`); a command naming an object of another device stops
// the program. Commands the lock does not offer are recorded with direct
// Vulkan calls on `handle()`; begin and end through the lock, which renews
// the list of kept objects there.
//
// The commands of a frame are defined here, inline: a recording names the
// same objects frame after frame, and keeping them costs one compare per
// object then. The others are defined in recording.cpp.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/buffer/rendering.hpp"
#include "brindok_core/command/error.hpp"
#include "brindok_core/descriptor/set/set.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/framebuffer/framebuffer.hpp"
#include "brindok_core/pipeline/compute.hpp"
#include "brindok_core/pipeline/graphics.hpp"
#include "brindok_core/pipeline/layout.hpp"
#include "brindok_core/query/query.hpp"
#include "brindok_core/render_pass/render_pass.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/resource/image/params/layout.hpp"
#include "brindok_core/swapchain/image.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/restricted.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"
#include "brindok_core/view/view.hpp"

namespace brindok_core::command::buffer::recording {

// The enumerant's name without VK_INDEX_TYPE_ ("UINT16"); none for a value
// the headers do not name.
std::optional<std::string_view> index_type_name(VkIndexType type) noexcept;

namespace detail {
struct IndexTypeNames {
    static constexpr std::string_view vulkan_type = "IndexType";
    static std::optional<std::string_view> name(VkIndexType type) noexcept { return index_type_name(type); }
};
}  // namespace detail

// The index types of an index buffer that need no extension.
class IndexType : public util::restricted::Restricted<IndexType, VkIndexType, detail::IndexTypeNames> {
public:
    enum Value : std::int32_t {
        UINT16 = VK_INDEX_TYPE_UINT16,
        UINT32 = VK_INDEX_TYPE_UINT32,
    };
    static constexpr std::string_view type_name = "IndexType";
    static constexpr Value members[] = {UINT16, UINT32};

    constexpr IndexType(Value value) noexcept : Restricted(static_cast<VkIndexType>(value)) {}
};

// One image memory barrier, for the image the command names. The new layout
// is one an image may be left in.
struct ImageBarrier {
    VkAccessFlags src_access;
    VkAccessFlags dst_access;
    VkImageLayout old_layout;
    resource::image::params::ImageLayoutFinal new_layout;
    std::uint32_t src_queue_family_index;
    std::uint32_t dst_queue_family_index;
    VkImageSubresourceRange range;

    // The barrier of a filled Vulkan structure, whatever image it names;
    // fails when its new layout is not one an image may be left in.
    [[nodiscard]] static std::expected<ImageBarrier, std::string> from_raw(const VkImageMemoryBarrier& raw);
    VkImageMemoryBarrier to_vk(VkImage image) const noexcept;
};

// The image a command names, with the owner the command buffer then keeps:
// a library image, a swapchain image, or the image of a view. Refers to the
// caller's owner: made in the call, never kept.
class RecordedImage {
public:
    RecordedImage(const util::Shared<resource::image::Image>& image) noexcept : image_(&*image), owner_(&image) {}
    RecordedImage(const util::Shared<swapchain::image::SwapchainImage>& image) noexcept
        : image_(&**image), owner_(&image) {}
    RecordedImage(const resource::image::view::MixedDynImage& image) noexcept;

    const resource::image::Image& image() const noexcept { return *image_; }

private:
    friend class CommandBufferRecordingLock;
    const resource::image::Image* image_;
    std::variant<const util::Shared<resource::image::Image>*, const util::Shared<swapchain::image::SwapchainImage>*>
        owner_;
};

template <class T>
class PushConstantsRecorder;

class CommandBufferRecordingLock {
public:
    // Locks `buffer`; a held lock stops the program with "vutex poisoned".
    [[nodiscard]] static CommandBufferRecordingLock create(const buffer::CommandBuffer& buffer) {
        return CommandBufferRecordingLock(buffer);
    }

    CommandBufferRecordingLock(CommandBufferRecordingLock&& other) noexcept
        : lock_(std::move(other.lock_)),
          buffer_(other.buffer_),
          table_(other.table_),
          handle_(other.handle_),
          kept_(other.kept_),
          reset_pending_(other.reset_pending_) {}
    CommandBufferRecordingLock& operator=(CommandBufferRecordingLock&&) = delete;
    // Records where the recording stands; after a reset that no begin
    // followed, lets go of the objects the earlier recording named.
    ~CommandBufferRecordingLock() {
        if (!lock_) return;
        buffer_.recorded_.set_cursor(at());
        if (reset_pending_) [[unlikely]] {
            release_from(buffer_, at());
        }
    }

    // ---- Recording state ----

    // vkResetCommandBuffer. The objects of the earlier recording are kept
    // until the buffer is recorded again in this lock, or the lock goes.
    [[nodiscard]] std::expected<void, error::RecordingError> reset(VkCommandBufferResetFlags flags) noexcept {
        const VkResult result = table_->vkResetCommandBuffer(handle_, flags);
        restart();
        reset_pending_ = true;
        return checked(result);
    }
    // vkBeginCommandBuffer of a primary buffer: a new recording.
    [[nodiscard]] std::expected<void, error::RecordingError> begin(VkCommandBufferUsageFlags flags) noexcept {
        const VkCommandBufferBeginInfo info{
            .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
            .pNext = nullptr,
            .flags = flags,
            .pInheritanceInfo = nullptr,
        };
        const VkResult result = table_->vkBeginCommandBuffer(handle_, &info);
        restart();
        reset_pending_ = false;
        return checked(result);
    }
    // vkEndCommandBuffer. The objects the earlier recording named and this
    // one did not are let go.
    [[nodiscard]] std::expected<void, error::RecordingError> end() noexcept {
        const VkResult result = table_->vkEndCommandBuffer(handle_);
        if (at() != buffer_.recorded_.held_end()) [[unlikely]] {
            release_from(buffer_, at());
        }
        return checked(result);
    }

    // ---- Render passes ----

    // vkCmdBeginRenderPass of `render_pass` on `framebuffer`.
    void begin_render_pass(const util::Shared<render_pass::RenderPass>& render_pass,
                           const util::Shared<framebuffer::Framebuffer>& framebuffer, const VkRect2D& render_area,
                           std::span<const VkClearValue> clear_values, VkSubpassContents contents) noexcept {
        keep(render_pass, framebuffer);
        VkRenderPassBeginInfo info;
        info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        info.pNext = nullptr;
        info.renderPass = kept_handle<VkRenderPass>(2);
        info.framebuffer = kept_handle<VkFramebuffer>(1);
        info.renderArea = render_area;
        info.clearValueCount = static_cast<std::uint32_t>(clear_values.size());
        info.pClearValues = clear_values.data();
        table_->vkCmdBeginRenderPass(handle_, &info, contents);
    }
    void end_render_pass() noexcept { table_->vkCmdEndRenderPass(handle_); }

    // ---- Dynamic rendering ----

    // vkCmdBeginRendering into the attachments of `info` (the device needs
    // the dynamicRendering feature); the draws until `end_rendering` go
    // there. Keeps the attachments' views.
    void begin_rendering(const rendering::RenderingInfo& info) noexcept;
    void end_rendering() noexcept { table_->vkCmdEndRendering(handle_); }

    // ---- Binds ----

    void bind_pipeline(const util::Shared<pipeline::graphics::GraphicsPipeline>& pipeline) noexcept {
        keep(pipeline);
        table_->vkCmdBindPipeline(handle_, VK_PIPELINE_BIND_POINT_GRAPHICS, kept_handle<VkPipeline>(1));
    }

    // Binds `pipeline` at the compute bind point.
    void bind_pipeline(const util::Shared<pipeline::compute::ComputePipeline>& pipeline) noexcept {
        keep(pipeline);
        table_->vkCmdBindPipeline(handle_, VK_PIPELINE_BIND_POINT_COMPUTE, kept_handle<VkPipeline>(1));
    }

    // vkCmdBindDescriptorSets of one set at `first_set` of `layout`; the
    // set's handle is read under its lock.
    [[gnu::always_inline]] void bind_descriptor_set(VkPipelineBindPoint bind_point,
                                                    const util::Shared<pipeline::layout::PipelineLayout>& layout,
                                                    std::uint32_t first_set,
                                                    const util::Shared<descriptor::set::DescriptorSet>& set) noexcept {
        keep(layout, set);
        const auto locked = util::sync::inner::lock_or_stop(set->vutex());
        table_->vkCmdBindDescriptorSets(handle_, bind_point, kept_handle<VkPipelineLayout>(2), first_set, 1, &*locked,
                                        0, nullptr);
    }
    // The same for consecutive sets from `first_set`, with the offsets of
    // their dynamic descriptors; each set is locked in turn.
    void bind_descriptor_sets(VkPipelineBindPoint bind_point,
                              const util::Shared<pipeline::layout::PipelineLayout>& layout, std::uint32_t first_set,
                              std::span<const util::Shared<descriptor::set::DescriptorSet>> sets,
                              std::span<const std::uint32_t> dynamic_offsets);

    // vkCmdBindVertexBuffers of `buffers` at bindings from `first_binding`,
    // each at its offset.
    template <std::same_as<util::Shared<resource::buffer::Buffer>>... Buffers>
    void bind_vertex_buffers(std::uint32_t first_binding, std::span<const VkDeviceSize, sizeof...(Buffers)> offsets,
                             const Buffers&... buffers) noexcept {
        keep(buffers...);
        const auto handles = [this]<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<VkBuffer, sizeof...(Buffers)>{kept_handle<VkBuffer>(sizeof...(Buffers) - I)...};
        }(std::index_sequence_for<Buffers...>{});
        table_->vkCmdBindVertexBuffers(handle_, first_binding, sizeof...(Buffers), handles.data(), offsets.data());
    }
    void bind_index_buffer(const util::Shared<resource::buffer::Buffer>& buffer, VkDeviceSize offset,
                           IndexType index_type) noexcept {
        keep(buffer);
        table_->vkCmdBindIndexBuffer(handle_, kept_handle<VkBuffer>(1), offset, index_type);
    }

    // ---- Push constants ----

    // What pushes `T`s into `slot`, as often as the recording needs, for as
    // long as this lock lives. The slot was checked against its layout when
    // it was made, so a push checks nothing; the layout is kept once here.
    template <class T>
    [[nodiscard]] PushConstantsRecorder<T> push_constants(const pipeline::layout::PushConstantSlot<T>& slot) noexcept;
    // One push of `value` into `slot`.
    template <class T>
    void push_constants(const pipeline::layout::PushConstantSlot<T>& slot, const T& value) noexcept;

    // ---- Draws ----

    void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                      std::int32_t vertex_offset, std::uint32_t first_instance) noexcept {
        table_->vkCmdDrawIndexed(handle_, index_count, instance_count, first_index, vertex_offset, first_instance);
    }
    void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
              std::uint32_t first_instance) noexcept;

    // ---- Dispatches ----

    // `x` × `y` × `z` workgroups of the bound compute pipeline.
    void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept;

    // ---- Queries ----

    // Resets `range` for its next use; a query is written only after a
    // reset.
    void reset_query_pool(const query::QueryRange& range) noexcept;
    // Writes the time at which the work before it reached `stage` into
    // `query`.
    void write_timestamp(VkPipelineStageFlagBits stage, const query::TimestampQuery& query) noexcept;
    // Counts the samples that pass between the two into `query`;
    // VK_QUERY_CONTROL_PRECISE_BIT asks for an exact count.
    void begin_query(const query::OcclusionQuery& query, VkQueryControlFlags flags) noexcept;
    void end_query(const query::OcclusionQuery& query) noexcept;

    // ---- Synchronisation ----

    // vkCmdPipelineBarrier with one image barrier on `image`.
    void image_barrier(VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages,
                       VkDependencyFlags dependency_flags, RecordedImage image,
                       const ImageBarrier& barrier);
    // vkCmdPipelineBarrier with one global memory barrier.
    void memory_barrier(VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages,
                        VkDependencyFlags dependency_flags, VkAccessFlags src_access, VkAccessFlags dst_access);

    // ---- Transfers and clears ----

    void copy_buffer(const util::Shared<resource::buffer::Buffer>& src,
                     const util::Shared<resource::buffer::Buffer>& dst, std::span<const VkBufferCopy> regions);
    void copy_buffer_to_image(const util::Shared<resource::buffer::Buffer>& src,
                              RecordedImage dst,
                              resource::image::params::ImageLayoutTransferDst dst_layout,
                              std::span<const VkBufferImageCopy> regions);
    void copy_image_to_buffer(RecordedImage src,
                              resource::image::params::ImageLayoutTransferSrc src_layout,
                              const util::Shared<resource::buffer::Buffer>& dst,
                              std::span<const VkBufferImageCopy> regions);
    // Records vkCmdClearColorImage of `ranges` of `image`, which is in
    // `image_layout`.
    void clear_color_image(RecordedImage image,
                           resource::image::params::ImageLayoutClearColorImage image_layout,
                           const VkClearColorValue& color, std::span<const VkImageSubresourceRange> ranges);
    void clear_depth_stencil_image(RecordedImage image,
                                   resource::image::params::ImageLayoutTransferDst image_layout,
                                   const VkClearDepthStencilValue& value,
                                   std::span<const VkImageSubresourceRange> ranges);
    // vkCmdFillBuffer of `size` bytes from `offset` (VK_WHOLE_SIZE: to the
    // end) with `data`.
    void fill_buffer(const util::Shared<resource::buffer::Buffer>& buffer, VkDeviceSize offset, VkDeviceSize size,
                     std::uint32_t data);

    // The locked handle, valid while this lock lives.
    VkCommandBuffer handle() const noexcept { return handle_; }
    const util::sync::inner::VutexGuard<VkCommandBuffer>& lock() const noexcept { return lock_; }
    const buffer::CommandBuffer& buffer() const noexcept { return buffer_; }
    // The device's entry points, through which the commands are recorded.
    const dispatch::DeviceTable& table() const noexcept { return *table_; }

private:
    explicit CommandBufferRecordingLock(const buffer::CommandBuffer& buffer)
        : lock_(util::sync::inner::lock_or_stop(buffer.vutex())),
          buffer_(buffer),
          table_(&buffer.device().table()),
          handle_(*lock_),
          kept_(static_cast<std::size_t>(buffer.recorded_.cursor() - buffer.recorded_.first())) {}

    static std::expected<void, error::RecordingError> checked(VkResult result) noexcept {
        if (result != VK_SUCCESS) [[unlikely]] {
            return std::unexpected(failed(result));
        }
        return {};
    }
    [[gnu::cold]] static error::RecordingError failed(VkResult result) noexcept;

    // Keeps an owner of `owner`'s object in the buffer. The same object as
    // at this place of the earlier recording is kept already: one compare.
    // Nothing out of line is handed `this`, so that a recording's state
    // stays in registers across the Vulkan calls.
    template <class T>
    void keep(const util::Shared<T>& owner) noexcept {
        if (base()[kept_].object != owner.get()) [[unlikely]] {
            keep_new(buffer_, kept_, owner);
        }
        ++kept_;
    }
    // The same for the objects of one command, with one step at the end
    // when all are kept already. An entry that matches is a held one, so the
    // entry after it is still in the list.
    template <class T, class... Ts>
        requires(sizeof...(Ts) > 0)
    void keep(const util::Shared<T>& first, const util::Shared<Ts>&... rest) noexcept {
        std::size_t at = kept_ + 1;
        const buffer::detail::RecordedEntry* base = this->base();
        if (!(base[kept_].object == first.get() && ((base[at++].object == rest.get()) && ...))) [[unlikely]] {
            keep_each(buffer_, kept_, first, rest...);
        }
        kept_ += 1 + sizeof...(Ts);
    }
    void keep(const RecordedImage& image) noexcept {
        std::visit([this](const auto* owner) { keep(*owner); }, image.owner_);
    }
    // Checks the object's device and keeps it at place `kept` of the list.
    template <class T>
    [[gnu::cold, gnu::noinline]] static void keep_new(const buffer::CommandBuffer& buffer, std::size_t kept,
                                                      const util::Shared<T>& owner) noexcept;
    // One by one from place `kept`, where not all of a command's objects are
    // kept already.
    template <class... Ts>
    [[gnu::cold, gnu::noinline]] static void keep_each(const buffer::CommandBuffer& buffer, std::size_t kept,
                                                       const util::Shared<Ts>&... owners) noexcept {
        const auto one = [&](const auto& owner) {
            if (buffer.recorded_.first()[kept].object != owner.get()) keep_new(buffer, kept, owner);
            ++kept;
        };
        (one(owners), ...);
    }
    // Where the recording stands in the list.
    buffer::detail::RecordedEntry* at() const noexcept { return base() + kept_; }
    // The list's first entry, read from the buffer at each use: it lies in
    // the buffer's first line, which the recording holds in the cache, and
    // a copy here would be spilled and reloaded around every Vulkan call.
    buffer::detail::RecordedEntry* base() const noexcept { return buffer_.recorded_.first(); }
    // The handle of the object kept `back` places before where the
    // recording stands, as it entered the list.
    template <class H>
    H kept_handle(std::size_t back) const noexcept {
        static_assert(sizeof(H) == sizeof(std::uint64_t));
        return std::bit_cast<H>(base()[kept_ - back].handle);
    }
    // A new recording walks the list from its start.
    void restart() noexcept { kept_ = 0; }
    // Stops unless `device` is the buffer's.
    static void check_device(const buffer::CommandBuffer& buffer, const device::Device& device) noexcept;
    [[gnu::cold]] static void release_from(const buffer::CommandBuffer& buffer,
                                                buffer::detail::RecordedEntry* at) noexcept;

    util::sync::inner::VutexGuard<VkCommandBuffer> lock_;
    const buffer::CommandBuffer& buffer_;
    // Read once: the commands use these, not the buffer's cells.
    const dispatch::DeviceTable* table_;
    VkCommandBuffer handle_;
    // Where the recording stands in the buffer's list of kept objects:
    // `kept_` places from its first entry. The count grows by constants from
    // command to command, so within one caller's inlined recording each
    // compare reads at a fixed offset from the list's first entry, with no
    // cursor step per command.
    std::size_t kept_ = 0;
    bool reset_pending_ = false;
};

// Records pushes of `T` into one slot; made by
// `CommandBufferRecordingLock::push_constants`, valid while that lock lives.
template <class T>
class PushConstantsRecorder {
public:
    void operator()(const T& value) const noexcept {
        table_->vkCmdPushConstants(handle_, layout_, stages_, offset_, sizeof(T), &value);
    }

private:
    friend CommandBufferRecordingLock;
    PushConstantsRecorder(const dispatch::DeviceTable& table, VkCommandBuffer handle, VkPipelineLayout layout,
                          const pipeline::layout::PushConstantSlot<T>& slot) noexcept
        : table_(&table),
          handle_(handle),
          layout_(layout),
          stages_(slot.stages()),
          offset_(slot.offset()) {}

    const dispatch::DeviceTable* table_;
    VkCommandBuffer handle_;
    VkPipelineLayout layout_;
    VkShaderStageFlags stages_;
    std::uint32_t offset_;
};

namespace detail {

// The device an object of each kind was made on.
inline const device::Device& device_of(const resource::buffer::Buffer& buffer) noexcept { return *buffer.device(); }
inline const device::Device& device_of(const resource::image::Image& image) noexcept { return *image.device(); }
inline const device::Device& device_of(const swapchain::image::SwapchainImage& image) noexcept {
    return *image->device();
}
inline const device::Device& device_of(const render_pass::RenderPass& render_pass) noexcept {
    return *render_pass.device();
}
inline const device::Device& device_of(const framebuffer::Framebuffer& framebuffer) noexcept {
    return *framebuffer.render_pass()->device();
}
inline const device::Device& device_of(const pipeline::graphics::GraphicsPipeline& pipeline) noexcept {
    return *pipeline.device();
}
inline const device::Device& device_of(const pipeline::layout::PipelineLayout& layout) noexcept {
    return *layout.device();
}
inline const device::Device& device_of(const descriptor::set::DescriptorSet& set) noexcept {
    return *set.pool()->device();
}
inline const device::Device& device_of(const pipeline::compute::ComputePipeline& pipeline) noexcept {
    return *pipeline.device();
}
inline const device::Device& device_of(const query::QueryPool& pool) noexcept { return *pool.device(); }
inline const device::Device& device_of(const resource::image::view::ImageView& view) noexcept {
    return *view.image()->device();
}

}  // namespace detail

template <class T>
void CommandBufferRecordingLock::keep_new(const buffer::CommandBuffer& buffer, std::size_t kept,
                                          const util::Shared<T>& owner) noexcept {
    check_device(buffer, detail::device_of(*owner));
    std::uint64_t handle = 0;
    if constexpr (util::handle::HasHandle<T>) handle = util::handle_bits(owner->handle());
    buffer.recorded_.put(kept, {.object = owner.get(), .handle = handle}, util::AnyShared(util::Shared<T>(owner)));
}

template <class T>
PushConstantsRecorder<T> CommandBufferRecordingLock::push_constants(
    const pipeline::layout::PushConstantSlot<T>& slot) noexcept {
    keep(slot.layout());
    return PushConstantsRecorder<T>(*table_, handle_, kept_handle<VkPipelineLayout>(1), slot);
}

template <class T>
void CommandBufferRecordingLock::push_constants(const pipeline::layout::PushConstantSlot<T>& slot,
                                                const T& value) noexcept {
    push_constants(slot)(value);
}

}  // namespace brindok_core::command::buffer::recording

namespace brindok_core::command::buffer {

inline recording::CommandBufferRecordingLock CommandBuffer::lock_recording() const {
    return recording::CommandBufferRecordingLock::create(*this);
}

}  // namespace brindok_core::command::buffer

// "CommandBufferRecordingLock { lock: <COMMAND_BUFFER 0x…>, buffer: CommandBuffer { … } }"
template <>
struct fmt::formatter<brindok_core::command::buffer::recording::CommandBufferRecordingLock>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::command::buffer::recording::CommandBufferRecordingLock& lock,
                fmt::format_context& ctx) const;
};
