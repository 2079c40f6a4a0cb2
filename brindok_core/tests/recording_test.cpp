// The recording lock's commands on lavapipe, behind the test layer: what each
// command records, that a command buffer keeps the objects it recorded alive
// until it is recorded again, that a recording frame after frame allocates
// nothing, and the stops of misuse.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/buffer/recording.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/descriptor/set/update.hpp"
#include "brindok_core/framebuffer/framebuffer.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/submit/submit.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/tests/heap_counter.hpp"
#include "brindok_core/tests/scene_fixture.hpp"
#include "gorlet_benches/src/data.hpp"
#include "gorlet_benches/src/settings.hpp"

namespace brindok_core::test {
namespace {

namespace data = gorlet_benches::data;
namespace settings = gorlet_benches::settings;
using command::buffer::CommandBuffer;
using command::buffer::recording::CommandBufferRecordingLock;
using command::buffer::recording::ImageBarrier;
using command::buffer::recording::IndexType;
using gorlet::test::layer::count_calls;
using gorlet::test::layer::handle_value;
using memory::device::NaiveDeviceMemoryAllocator;
using memory::device::mapped::MappingAccessResult;
using pipeline::layout::PushConstantSlot;
using resource::buffer::Buffer;
using resource::buffer::BufferAllocatorParams;
using namespace resource::image::params;

constexpr VkExtent2D EXTENT{96, 54};
// One operand is widened first, so the product is computed as size_t: 96 * 54 = 5184 pixels, or
// 20736 bytes at four bytes each.
constexpr std::size_t PIXELS = std::size_t{EXTENT.width} * EXTENT.height;

// Every object the scene's frame names, made on `device`, with the mesh
// and the uniform block written and the set pointing at the uniform buffer.
struct Scene {
    // The members are initialised in the order of their declaration, not of this list, and later
    // ones use earlier ones: the framebuffer needs both images and the render pass, the set needs
    // its layout, the pipeline the render pass and the layout, and the push slot the layout.
    // Moving a field below one that uses it would read it before it exists.
    Scene(const util::Shared<device::Device>& device, const queue::Queue& queue,
          NaiveDeviceMemoryAllocator& allocator)
        : color(make_image(allocator, queue, SCENE_COLOR_FORMAT, EXTENT,
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                               VK_IMAGE_USAGE_TRANSFER_DST_BIT)),
          depth(make_image(allocator, queue, settings::DEPTH_FORMAT, EXTENT,
                           settings::DEPTH_IMAGE_USAGE | VK_IMAGE_USAGE_TRANSFER_DST_BIT)),
          render_pass(make_scene_render_pass(device, SCENE_COLOR_FORMAT)),
          framebuffer(*framebuffer::Framebuffer::create(
              render_pass, {make_view(color, VK_IMAGE_ASPECT_COLOR_BIT), make_view(depth, VK_IMAGE_ASPECT_DEPTH_BIT)},
              EXTENT, settings::FRAMEBUFFER_LAYERS)),
          index(make_buffer(device, queue, allocator, settings::INDEX_BUFFER)),
          vertex(make_buffer(device, queue, allocator, settings::VERTEX_BUFFER)),
          normal(make_buffer(device, queue, allocator, settings::NORMAL_BUFFER)),
          uniform(make_buffer(device, queue, allocator, settings::UNIFORM_BUFFER)),
          set_layout(make_scene_set_layout(device)),
          set(*descriptor::set::DescriptorSet::create(make_scene_pool(device), set_layout)),
          layout(make_scene_pipeline_layout(device, set_layout)),
          pipeline(make_scene_pipeline(device, *render_pass, *layout, EXTENT)),
          push(*PushConstantSlot<data::PushData>::create(layout, settings::PUSH_CONSTANT_RANGE.stageFlags,
                                                         settings::PUSH_CONSTANT_RANGE.offset)) {
        fill(*index, data::MESH_INDICES);
        fill(*vertex, data::MESH_POSITIONS);
        fill(*normal, data::MESH_NORMALS);
        // fill takes a range, so the single uniform block is wrapped in an array of one.
        fill(*uniform, std::array{data::UniformData::for_frame(EXTENT)});
        using namespace descriptor::set::update;
        // The set's handle is reached through its lock, which is held until the update is done,
        // since Vulkan requires that nobody else uses the set meanwhile. infos and writes are
        // named arrays so that they outlive the call that reads them.
        const auto locked = set->lock_handle();
        const std::array infos{DescriptorBufferInfo::create(*uniform, 0, settings::UNIFORM_WRITE_RANGE)};
        const std::array writes{DescriptorSetWrite::create(
            *locked, 0, 0, DescriptorSetWriteData::Buffer{DescriptorTypeBuffer::UNIFORM_BUFFER, infos})};
        set->update(writes, {});
    }

    static util::Shared<Buffer> make_buffer(const util::Shared<device::Device>& device, const queue::Queue& queue,
                                            NaiveDeviceMemoryAllocator& allocator,
                                            const settings::BufferSettings& buffer) {
        // The size must not be zero, or NonZeroU64::from has no value to give. The memory
        // properties come from the settings and decide whether fill can map the buffer later.
        return *Buffer::create(device, util::non_zero::NonZeroU64::from(buffer.size).value(), buffer.usage,
                               queue::sharing_mode::SharingMode(queue),
                               BufferAllocatorParams<NaiveDeviceMemoryAllocator>::Some(allocator,
                                                                                       buffer.memory_properties));
    }
    template <class R>
    static void fill(const Buffer& buffer, const R& contents) {
        // Maps the memory, writes from offset 0, flushes and asks for the unmapping. The flush is
        // needed for memory that is not host-coherent, where the device might otherwise not see
        // the bytes.
        const auto mapped = buffer.memory()->map_memory_with([&](auto& access) {
            access.write_slice(contents, 0);
            EXPECT_TRUE(access.flush().has_value());
            return MappingAccessResult::Unmap;
        });
        EXPECT_TRUE(mapped.has_value());
    }

    // Keep this order in step with what the constructor's initialisers use; it also sets the order
    // of destruction, which is the reverse.
    util::Shared<resource::image::Image> color;
    util::Shared<resource::image::Image> depth;
    util::Shared<render_pass::RenderPass> render_pass;
    util::Shared<framebuffer::Framebuffer> framebuffer;
    util::Shared<Buffer> index, vertex, normal, uniform;
    util::Shared<descriptor::layout::DescriptorSetLayout> set_layout;
    util::Shared<descriptor::set::DescriptorSet> set;
    util::Shared<pipeline::layout::PipelineLayout> layout;
    util::Shared<pipeline::graphics::GraphicsPipeline> pipeline;
    // The slot is checked against the layout once, when it is made, and holds a share of the
    // layout, which the owner counts in the tests include.
    PushConstantSlot<data::PushData> push;
};

// The depth buffer into its attachment layout, as the benchmark's upload.
ImageBarrier depth_barrier() { return *ImageBarrier::from_raw(settings::depth_upload_barrier(VK_NULL_HANDLE)); }

// The benchmark's frame, through the typed commands, between a begin and an
// end (the caller's), drawn into `framebuffer` (the scene's by default).
void record_scene(CommandBufferRecordingLock& recording, const Scene& scene, float t,
                  const util::Shared<framebuffer::Framebuffer>* framebuffer = nullptr) {
    // From here to end_render_pass the commands belong to the pass. The framebuffer may be swapped
    // by the caller, which lets a test change one object of the frame and keep the others.
    recording.begin_render_pass(scene.render_pass, framebuffer ? *framebuffer : scene.framebuffer,
                                settings::scissor(EXTENT), settings::CLEAR_VALUES, settings::SUBPASS_CONTENTS);
    recording.bind_descriptor_set(settings::PIPELINE_BIND_POINT, scene.layout, settings::FIRST_SET, scene.set);
    recording.bind_pipeline(scene.pipeline);
    recording.bind_vertex_buffers(settings::FIRST_VERTEX_BINDING, settings::VERTEX_BUFFER_OFFSETS, scene.vertex,
                                  scene.normal);
    recording.bind_index_buffer(scene.index, settings::INDEX_BUFFER_OFFSET, IndexType::UINT16);
    // Taken once, outside the loop: this names the layout a single time for the whole run of
    // pushes, so the number of recorded objects does not grow with OBJECT_COUNT.
    const auto push = recording.push_constants(scene.push);
    for (std::uint64_t object = 0; object < settings::OBJECT_COUNT; ++object) {
        // The push has to come before its draw, since a draw uses the push constants in effect at
        // the point where it is recorded.
        push(data::PushData::for_object(object, t));
        recording.draw_indexed(settings::INDEX_COUNT, settings::INSTANCE_COUNT, settings::FIRST_INDEX,
                               settings::VERTEX_OFFSET, settings::FIRST_INSTANCE);
    }
    recording.end_render_pass();
}

class RecordingTest : public ::testing::Test {
protected:
    const util::Shared<device::Device>& device() const { return data_.device; }
    const queue::Queue& queue() const { return *data_.queues.front(); }

    // The pool is moved into the command buffer, which then holds the share that keeps it alive;
    // the caller has to keep just the buffer.
    util::Shared<CommandBuffer> make_command_buffer() const {
        auto pool = command::pool::CommandPool::create(queue(), settings::COMMAND_POOL_FLAGS);
        EXPECT_TRUE(pool.has_value());
        auto buffer = CommandBuffer::create(std::move(*pool), VK_COMMAND_BUFFER_LEVEL_PRIMARY);
        EXPECT_TRUE(buffer.has_value());
        return std::move(*buffer);
    }

    void submit_and_wait(const CommandBuffer& buffer) const {
        auto fence = sync::fence::Fence::create(device(), 0);
        ASSERT_TRUE(fence.has_value());
        ASSERT_TRUE(queue::submit_one_fence_only(queue(), buffer, fence->get()).has_value());
        const auto waited = (*fence)->wait();
        ASSERT_TRUE(waited.has_value() && *waited);
    }

    device::DeviceData data_ = make_scene_device();
    // Declared after data_ because it is initialised from the device in it.
    NaiveDeviceMemoryAllocator allocator_ = NaiveDeviceMemoryAllocator::create(data_.device);
};

// Each command as the layer records it: the command and its arguments, the
// handles those of the objects given.
TEST_F(RecordingTest, EachCommandRecordsItsVulkanCallWithItsArguments) {
    // The rows below run in table order inside one recording lock, so together they have to form a
    // sensible sequence: begin, transfers, render pass with its draws, transfers again, end,
    // reset. The buffer is not submitted; what is compared is the recorded arguments.
    const Scene scene(device(), queue(), allocator_);
    // Four bytes for each of the 5184 pixels, with both transfer usages because the rows use it as
    // source and as destination.
    const auto staging = Scene::make_buffer(device(), queue(), allocator_,
                                            {PIXELS * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                             settings::MESH_MEMORY_PROPERTIES});
    const auto buffer = make_command_buffer();
    const auto hex = [](auto handle) { return fmt::format("{:#x}", handle_value(handle)); };
    // peek() leaves no lock behind, so lock_recording further down still finds the buffer free.
    // The same holds for the set below.
    const std::string cb = hex(buffer->vutex().peek());
    const std::string color = hex(scene.color->handle()), depth = hex(scene.depth->handle());
    const std::string layout = hex(scene.layout->handle());
    const std::string set = hex(scene.set->vutex().peek());
    const VkImageSubresourceRange color_range = settings::COLOR_SUBRESOURCE_RANGE;
    const VkImageSubresourceRange depth_range = settings::DEPTH_SUBRESOURCE_RANGE;
    const VkBufferCopy buffer_copy{.srcOffset = 16, .dstOffset = 32, .size = 64};
    const VkBufferImageCopy image_copy{.bufferOffset = 0, .bufferRowLength = 0, .bufferImageHeight = 0,
                                       .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                       .imageOffset = {0, 0, 0}, .imageExtent = {EXTENT.width, EXTENT.height, 1}};
    // The values do not matter here; the row checks the layout, stage, offset and the size of 80
    // bytes, which comes from the type.
    const data::PushData pushed = data::PushData::for_object(3, 0.5f);
    // An old layout of UNDEFINED lets Vulkan discard the image's contents, which suits an image
    // about to be cleared. Both queue families are IGNORED, so no ownership transfer takes place.
    const ImageBarrier to_transfer{.src_access = 0,
                                   .dst_access = VK_ACCESS_TRANSFER_WRITE_BIT,
                                   .old_layout = VK_IMAGE_LAYOUT_UNDEFINED,
                                   .new_layout = ImageLayoutFinal::TRANSFER_DST_OPTIMAL,
                                   .src_queue_family_index = VK_QUEUE_FAMILY_IGNORED,
                                   .dst_queue_family_index = VK_QUEUE_FAMILY_IGNORED,
                                   .range = color_range};

    // One command: how to record it, the Vulkan function expected for it, and the arguments worth
    // checking as the layer writes them, which is hexadecimal for handles and flags and decimal
    // for counts and enumerators.
    struct Row {
        std::function<void(CommandBufferRecordingLock&)> record;
        std::string_view command;
        std::vector<std::pair<std::string_view, std::string>> arguments;
    };
    // The numbers are mostly chosen to differ within a command, such as 3072, 2, 3, -4 and 5 for
    // the indexed draw, so that two swapped arguments would show. The stage masks are Vulkan's
    // bits: 0x1 top of pipe, 0x1000 transfer, 0x2000 bottom of pipe, 0x4000 host and 0x8000 all
    // graphics. An image layout of 1 is GENERAL, and an index type of 1 is UINT32.
    const std::vector<Row> rows = {
        {[](auto& r) { ASSERT_TRUE(r.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT).has_value()); },
         "vkBeginCommandBuffer", {{"commandBuffer", cb}, {"pBeginInfo.flags", "0x1"}}},
        {[&](auto& r) { r.image_barrier(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                                        scene.color, to_transfer); },
         "vkCmdPipelineBarrier",
         {{"srcStageMask", "0x1"}, {"dstStageMask", "0x1000"}, {"imageMemoryBarrierCount", "1"},
          {"pImageMemoryBarriers[0].image", color}}},
        {[&](auto& r) { r.clear_color_image(scene.color, ImageLayoutClearColorImage::TRANSFER_DST_OPTIMAL,
                                            VkClearColorValue{.float32 = {1, 0, 0, 1}}, {&color_range, 1}); },
         "vkCmdClearColorImage",
         {{"image", color}, {"imageLayout", std::to_string(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)}, {"rangeCount", "1"}}},
        {[&](auto& r) { r.image_barrier(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, 0,
                                        scene.depth, depth_barrier()); },
         "vkCmdPipelineBarrier",
         {{"srcStageMask", "0x2000"}, {"dstStageMask", "0x8000"}, {"pImageMemoryBarriers[0].image", depth}}},
        {[&](auto& r) { r.fill_buffer(staging, 0, VK_WHOLE_SIZE, 7); },
         "vkCmdFillBuffer", {{"dstBuffer", hex(staging->handle())}, {"dstOffset", "0"}, {"data", "7"}}},
        {[&](auto& r) { r.copy_buffer(staging, staging, {&buffer_copy, 1}); },
         "vkCmdCopyBuffer",
         {{"srcBuffer", hex(staging->handle())}, {"dstBuffer", hex(staging->handle())}, {"regionCount", "1"}}},
        {[&](auto& r) { r.copy_buffer_to_image(staging, scene.color, ImageLayoutTransferDst::TRANSFER_DST_OPTIMAL,
                                               {&image_copy, 1}); },
         "vkCmdCopyBufferToImage",
         {{"srcBuffer", hex(staging->handle())}, {"dstImage", color},
          {"dstImageLayout", std::to_string(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)}, {"regionCount", "1"}}},
        {[&](auto& r) { r.begin_render_pass(scene.render_pass, scene.framebuffer, settings::scissor(EXTENT),
                                            settings::CLEAR_VALUES, VK_SUBPASS_CONTENTS_INLINE); },
         "vkCmdBeginRenderPass",
         {{"pRenderPassBegin.renderPass", hex(scene.render_pass->handle())},
          {"pRenderPassBegin.framebuffer", hex(scene.framebuffer->handle())}, {"contents", "0"}}},
        {[&](auto& r) { r.bind_descriptor_set(VK_PIPELINE_BIND_POINT_GRAPHICS, scene.layout, 0, scene.set); },
         "vkCmdBindDescriptorSets",
         {{"pipelineBindPoint", "0"}, {"layout", layout}, {"firstSet", "0"}, {"descriptorSetCount", "1"},
          {"pDescriptorSets", set}, {"dynamicOffsetCount", "0"}}},
        {[&](auto& r) { r.bind_descriptor_sets(VK_PIPELINE_BIND_POINT_GRAPHICS, scene.layout, 0, {&scene.set, 1}, {}); },
         "vkCmdBindDescriptorSets", {{"layout", layout}, {"descriptorSetCount", "1"}, {"pDescriptorSets", set}}},
        {[&](auto& r) { r.bind_pipeline(scene.pipeline); },
         "vkCmdBindPipeline", {{"pipelineBindPoint", "0"}, {"pipeline", hex(scene.pipeline->handle())}}},
        {[&](auto& r) { r.bind_vertex_buffers(1, std::array<VkDeviceSize, 2>{0, 12}, scene.vertex, scene.normal); },
         "vkCmdBindVertexBuffers",
         {{"firstBinding", "1"}, {"bindingCount", "2"},
          {"pBuffers", fmt::format("{},{}", hex(scene.vertex->handle()), hex(scene.normal->handle()))}}},
        {[&](auto& r) { r.bind_index_buffer(scene.index, 6, IndexType::UINT32); },
         "vkCmdBindIndexBuffer",
         {{"buffer", hex(scene.index->handle())}, {"offset", "6"}, {"indexType", "1"}}},
        {[&](auto& r) { r.push_constants(scene.push, pushed); },
         "vkCmdPushConstants",
         {{"layout", layout}, {"stageFlags", "0x1"}, {"offset", "0"}, {"size", "80"}}},
        {[&](auto& r) { r.draw_indexed(3072, 2, 3, -4, 5); },
         "vkCmdDrawIndexed",
         {{"indexCount", "3072"}, {"instanceCount", "2"}, {"firstIndex", "3"}, {"vertexOffset", "-4"},
          {"firstInstance", "5"}}},
        {[&](auto& r) { r.draw(3, 1, 6, 7); },
         "vkCmdDraw", {{"vertexCount", "3"}, {"instanceCount", "1"}, {"firstVertex", "6"}, {"firstInstance", "7"}}},
        {[](auto& r) { r.end_render_pass(); }, "vkCmdEndRenderPass", {{"commandBuffer", cb}}},
        {[&](auto& r) { r.clear_depth_stencil_image(scene.depth, ImageLayoutTransferDst::GENERAL,
                                                    VkClearDepthStencilValue{1.0f, 0}, {&depth_range, 1}); },
         "vkCmdClearDepthStencilImage", {{"image", depth}, {"imageLayout", "1"}, {"rangeCount", "1"}}},
        {[&](auto& r) { r.copy_image_to_buffer(scene.color, ImageLayoutTransferSrc::GENERAL, staging,
                                               {&image_copy, 1}); },
         "vkCmdCopyImageToBuffer",
         {{"srcImage", color}, {"srcImageLayout", "1"}, {"dstBuffer", hex(staging->handle())}}},
        {[](auto& r) { r.memory_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                        VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT); },
         "vkCmdPipelineBarrier",
         {{"srcStageMask", "0x1000"}, {"dstStageMask", "0x4000"}, {"memoryBarrierCount", "1"},
          {"imageMemoryBarrierCount", "0"}}},
        {[](auto& r) { ASSERT_TRUE(r.end().has_value()); }, "vkEndCommandBuffer", {{"commandBuffer", cb}}},
        {[](auto& r) { ASSERT_TRUE(r.reset(VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT).has_value()); },
         "vkResetCommandBuffer", {{"commandBuffer", cb}, {"flags", "0x1"}}},
    };

    // Everything made above has recorded its own calls; dropping them lets call i be compared with
    // row i.
    clear_record();
    {
        // The lock lives in its own block, so that it is released before the state is checked at
        // the end.
        auto recording = buffer->lock_recording();
        for (const Row& row : rows) row.record(recording);
    }
    // Only the index types that need no extension.
    EXPECT_EQ(VkIndexType{IndexType::from(VK_INDEX_TYPE_UINT32).value()}, VK_INDEX_TYPE_UINT32);
    EXPECT_EQ(IndexType::from(VK_INDEX_TYPE_UINT8_EXT).error(), "Cannot convert from vk::IndexType::UINT8_EXT to IndexType");
    const auto calls = recorded_calls();
    // An assertion, because the loop indexes both lists by the same number. Equal sizes also mean
    // that no typed command made a second Vulkan call. On failure the recorded lines are printed
    // one below the other.
    ASSERT_EQ(calls.size(), rows.size()) << fmt::format("{}", fmt::join(calls | std::views::transform(&Call::line), "\n"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(calls[i].line);
        EXPECT_EQ(calls[i].command, rows[i].command);
        // Checked here for all rows, so a row may leave it out of its own list.
        EXPECT_EQ(calls[i].argument("commandBuffer"), cb);
        for (const auto& [key, value] : rows[i].arguments) {
            EXPECT_EQ(calls[i].argument(key), value) << key;
        }
    }
    // State 0 is the unlocked state: the recording lock has given the buffer back.
    EXPECT_EQ(buffer->vutex().state(), 0);
}


// Recorded again frame after frame, the same commands keep the same objects
// without touching a count or allocating; a frame on another framebuffer
// lets go of the one before.
TEST_F(RecordingTest, RecordingTheSameFrameAgainAllocatesNothingAndCopiesNoOwner) {
    const Scene scene(device(), queue(), allocator_);
    // Shares the render pass and the images of the first one, so a frame recorded into it differs
    // from the others in one named object.
    const auto second_framebuffer = *framebuffer::Framebuffer::create(
        scene.render_pass,
        {make_view(scene.color, VK_IMAGE_ASPECT_COLOR_BIT), make_view(scene.depth, VK_IMAGE_ASPECT_DEPTH_BIT)}, EXTENT,
        settings::FRAMEBUFFER_LAYERS);
    const auto buffer = make_command_buffer();
    // A whole frame under one lock: reset, begin, the scene, end. The lock goes when the lambda
    // returns, and that is the point where objects no longer named are let go. The time is fixed
    // at 0.25, so that frames differ only in the framebuffer.
    const auto record_frame = [&](const util::Shared<framebuffer::Framebuffer>& framebuffer) {
        auto recording = buffer->lock_recording();
        ASSERT_TRUE(recording.reset(settings::COMMAND_BUFFER_RESET_FLAGS).has_value());
        ASSERT_TRUE(recording.begin(settings::COMMAND_BUFFER_BEGIN_FLAGS).has_value());
        record_scene(recording, scene, 0.25f, &framebuffer);
        ASSERT_TRUE(recording.end().has_value());
    };
    // The first recording makes the list and may allocate; it has to come before the counter is
    // read.
    record_frame(scene.framebuffer);
    // The render pass, framebuffer, layout, set, pipeline, three buffers and
    // the layout once more for the pushes.
    EXPECT_EQ(buffer->recorded_object_count(), 9u);
    // Two owners: the scene and the command buffer.
    EXPECT_EQ(scene.pipeline.use_count(), 2u);
    EXPECT_EQ(scene.layout.use_count(), 4u) << "the scene's, the slot's and two recorded";
    const std::size_t layout_owners = scene.layout.use_count();

    // Read directly before the loop, so that the difference covers the three repeated frames and
    // nothing else.
    const std::size_t before = heap_allocations();
    for (int frame = 0; frame < 3; ++frame) record_frame(scene.framebuffer);
    EXPECT_EQ(heap_allocations() - before, 0u);
    EXPECT_EQ(buffer->recorded_object_count(), 9u);
    EXPECT_EQ(scene.pipeline.use_count(), 2u);
    EXPECT_EQ(scene.layout.use_count(), layout_owners);
    // After four recordings of the same framebuffer there is still one recorded share and not
    // four, because an entry that already holds the object is kept as it is.
    EXPECT_EQ(scene.framebuffer.use_count(), 2u);

    // The new framebuffer takes over the entry of the old one: the old count falls to 1, the new
    // one rises to 2, and the other eight entries stay, so the total is still 9.
    record_frame(second_framebuffer);
    EXPECT_EQ(scene.framebuffer.use_count(), 1u);
    EXPECT_EQ(second_framebuffer.use_count(), 2u);
    EXPECT_EQ(scene.pipeline.use_count(), 2u);
    EXPECT_EQ(buffer->recorded_object_count(), 9u);

    // A reset that no recording follows lets go of everything once its lock
    // goes.
    {
        auto recording = buffer->lock_recording();
        // The reset does not empty the list at once. A recording under the same lock could name
        // the same objects again and find their entries in place, as record_frame relies on; with
        // none following, the release happens when the lock goes.
        ASSERT_TRUE(recording.reset(0).has_value());
        EXPECT_EQ(buffer->recorded_object_count(), 9u) << "kept until the lock goes";
    }
    EXPECT_EQ(buffer->recorded_object_count(), 0u);
    EXPECT_EQ(second_framebuffer.use_count(), 1u);
    EXPECT_EQ(scene.pipeline.use_count(), 1u);
    // Four owners less the two recorded ones leaves the scene and its push slot.
    EXPECT_EQ(scene.layout.use_count(), layout_owners - 2);
    EXPECT_EQ(buffer->vutex().state(), 0);
}

// A recording that names more objects than the list first holds room for:
// the list moves while the recording goes on, and every object, named alone
// or two in one command, is kept at its place and recorded with its own
// handle. Recorded again in the same order nothing is allocated; in another
// order each place takes its new object and hands on its handle; a shorter
// recording lets go of the rest.
TEST_F(RecordingTest, ARecordingThatOutgrowsItsListKeepsEveryObjectAtItsPlace) {
    // Each buffer is named twice, so 40 of them make 80 entries.
    constexpr std::size_t COUNT = 40;
    std::vector<util::Shared<Buffer>> buffers;
    for (std::size_t i = 0; i < COUNT; ++i) {
        // The contents are not used, so 16 bytes will do; the usages are the two that the commands
        // in record need.
        buffers.push_back(Scene::make_buffer(
            device(), queue(), allocator_,
            {16, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, settings::MESH_MEMORY_PROPERTIES}));
    }
    const auto buffer = make_command_buffer();
    const std::array<VkDeviceSize, 2> offsets{0, 0};
    // The buffers bound in pairs, then each filled alone, in `order`.
    const auto record = [&](const std::vector<std::size_t>& order) {
        // Every buffer is named once in a pair and once alone, which gives the command buffer two
        // shares of it. The pair loop stops before an unpaired last index; the orders used here
        // have 40 and 2 entries, so none is left over.
        auto recording = buffer->lock_recording();
        ASSERT_TRUE(recording.begin(settings::COMMAND_BUFFER_BEGIN_FLAGS).has_value());
        for (std::size_t i = 0; i + 1 < order.size(); i += 2) {
            recording.bind_vertex_buffers(0, offsets, buffers[order[i]], buffers[order[i + 1]]);
        }
        for (const std::size_t i : order) recording.fill_buffer(buffers[i], 0, VK_WHOLE_SIZE, 7);
        ASSERT_TRUE(recording.end().has_value());
    };
    const auto owners = [&] {
        std::vector<std::size_t> counts;
        for (const auto& b : buffers) counts.push_back(b.use_count());
        return counts;
    };
    const auto hex_of = [&](std::size_t i) { return fmt::format("{:#x}", handle_value(buffers[i]->handle())); };
    // The handles each command was recorded with match the objects `order` names.
    const auto expect_recorded = [&](const std::vector<std::size_t>& order) {
        std::vector<std::string> bound;
        std::vector<std::string> filled;
        for (const Call& call : recorded_calls()) {
            // A missing argument becomes an empty text, which then fails the comparison instead of
            // reading an empty optional.
            if (call.command == "vkCmdBindVertexBuffers") bound.emplace_back(call.argument("pBuffers").value_or(""));
            if (call.command == "vkCmdFillBuffer") filled.emplace_back(call.argument("dstBuffer").value_or(""));
        }
        std::vector<std::string> expected_bound;
        for (std::size_t i = 0; i + 1 < order.size(); i += 2) {
            // The layer writes a list of handles separated by commas without spaces, so the
            // expected text is put together in the same form.
            expected_bound.push_back(hex_of(order[i]) + "," + hex_of(order[i + 1]));
        }
        std::vector<std::string> expected_filled;
        for (const std::size_t i : order) expected_filled.push_back(hex_of(i));
        // Whole lists are compared, so a handle recorded with the wrong command fails as much as a
        // missing one.
        EXPECT_EQ(bound, expected_bound);
        EXPECT_EQ(filled, expected_filled);
    };
    std::vector<std::size_t> order(COUNT);
    std::iota(order.begin(), order.end(), std::size_t{0});

    clear_record();
    // The first recording, in which the list has to grow while commands are being recorded. The
    // growth may fall between the two objects of one command, and a handle read from storage that
    // has moved would show in the comparison.
    record(order);
    expect_recorded(order);
    EXPECT_EQ(buffer->recorded_object_count(), 2 * COUNT);
    EXPECT_EQ(owners(), std::vector<std::size_t>(COUNT, 3)) << "the user's and one per naming";

    const std::size_t before = heap_allocations();
    // The lambda takes the order by reference, so calling it copies no vector and the count below
    // is the recording's alone.
    record(order);
    EXPECT_EQ(heap_allocations() - before, 0u);
    EXPECT_EQ(owners(), std::vector<std::size_t>(COUNT, 3));

    // Now 39 comes first and 0 last, so place 0, which held buffer 0, has to take buffer 39 and
    // pass that buffer's handle to Vulkan. The number of entries and the owner counts stay the
    // same, and it is the recorded handles that tell a stale entry apart.
    std::ranges::reverse(order);
    clear_record();
    record(order);
    expect_recorded(order);
    EXPECT_EQ(buffer->recorded_object_count(), 2 * COUNT);
    EXPECT_EQ(owners(), std::vector<std::size_t>(COUNT, 3));

    clear_record();
    // One pair and two fills use four entries, so the other 76 from the recording before have to
    // be let go.
    record({3, 17});
    expect_recorded({3, 17});
    EXPECT_EQ(buffer->recorded_object_count(), 4u);
    // One owner for a buffer not named any more, three for buffers 3 and 17: the user's and two
    // recorded ones.
    std::vector<std::size_t> rest(COUNT, 1);
    rest[3] = rest[17] = 3;
    EXPECT_EQ(owners(), rest);
    EXPECT_EQ(buffer->vutex().state(), 0);
}

// A frame's few objects are kept inside the command buffer: a first
// recording of up to one less than the inline entries allocates only the
// owners' room; one more moves the entries to the heap.
TEST_F(RecordingTest, AFirstRecordingOfAFramesFewObjectsAllocatesOnlyTheirOwnersRoom) {
    // Taken from the class, so that the boundary cases below move with it if the inline room is
    // changed.
    constexpr std::size_t INLINE = command::buffer::detail::RecordedObjects::INLINE_ENTRIES;
    std::vector<util::Shared<Buffer>> buffers;
    for (std::size_t i = 0; i < INLINE; ++i) {
        buffers.push_back(Scene::make_buffer(device(), queue(), allocator_,
                                             {16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, settings::MESH_MEMORY_PROPERTIES}));
    }
    struct Case {
        std::size_t objects;
        std::size_t allocations;
    };
    // The owners' room is the one allocation of the first two cases. The entries move to the heap
    // when the last inline place would be used, so INLINE objects already cost a second allocation
    // and INLINE - 1 do not.
    for (const Case c : {Case{1, 1}, Case{INLINE - 1, 1}, Case{INLINE, 2}}) {
        // A new command buffer per case, because one that has recorded before already has its
        // room. It is made before the counter is read, so its own allocations are left out.
        const auto buffer = make_command_buffer();
        const std::size_t before = heap_allocations();
        {
            auto recording = buffer->lock_recording();
            ASSERT_TRUE(recording.begin(settings::COMMAND_BUFFER_BEGIN_FLAGS).has_value());
            for (std::size_t i = 0; i < c.objects; ++i) recording.fill_buffer(buffers[i], 0, VK_WHOLE_SIZE, 7);
            ASSERT_TRUE(recording.end().has_value());
        }
        EXPECT_EQ(heap_allocations() - before, c.allocations) << c.objects << " objects";
        EXPECT_EQ(buffer->recorded_object_count(), c.objects);
        // The user and this case's command buffer. The buffer of the case before was destroyed at
        // the end of its round; had it kept its share, this would be 3.
        EXPECT_EQ(buffers[0].use_count(), 2u) << c.objects << " objects";
    }
}

// Collects the validation layer's errors and warnings.
VKAPI_ATTR VkBool32 VKAPI_CALL collect_report(VkDebugReportFlagsEXT, VkDebugReportObjectTypeEXT, std::uint64_t,
                                              std::size_t, std::int32_t, const char* layer_prefix,
                                              const char* message, void* user_data) {
    // The pointer is the one given as pUserData when the instance was made, and the cast relies on
    // its being that vector.
    static_cast<std::vector<std::string>*>(user_data)->push_back(fmt::format("{}: {}", layer_prefix, message));
    // VK_FALSE tells Vulkan to carry on with the call that caused the report; the test judges the
    // collected reports at its end.
    return VK_FALSE;
}

// Every owner the user has of the recorded objects goes after the
// recording and before the submit; the command buffer keeps them, so the
// frame is drawn and read back, under the validation layer without a
// report, and they go only when the buffer is recorded again.
TEST(RecordedObjects, LiveUntilTheCommandBufferIsRecordedAgain) {
    // Declared before the instance, so that it is destroyed after it: the callback writes here for
    // as long as the instance lives.
    std::vector<std::string> reports;
    const VkDebugReportCallbackCreateInfoEXT report_info{
        .sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT,
        .pNext = nullptr,
        .flags = VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT,
        .pfnCallback = collect_report,
        .pUserData = &reports,
    };
    const std::array layers{gorlet::test::layer::validation_layer_name.data()};
    const std::array extensions{VK_EXT_DEBUG_REPORT_EXTENSION_NAME, VK_KHR_SURFACE_EXTENSION_NAME};
    const auto instance =
        make_instance(extensions, instance::debug::DebugCallback::Custom(report_info),
                      util::fmt::VkVersion::create(1, 2, 0), layers);
    const device::QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {settings::QUEUE_PRIORITY}};
    auto device_data = device::Device::create(first_physical_device(instance), std::span(&request, 1),
                                              settings::DEVICE_EXTENSIONS, settings::DEVICE_FEATURES);
    ASSERT_TRUE(device_data.has_value());
    const util::Shared<device::Device>& device = device_data->device;
    const queue::Queue& queue = *device_data->queues.front();
    auto allocator = NaiveDeviceMemoryAllocator::create(device);
    auto pool = command::pool::CommandPool::create(queue, settings::COMMAND_POOL_FLAGS);
    ASSERT_TRUE(pool.has_value());
    const auto buffer = *CommandBuffer::create(*pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    // Made outside the scene's block, since the test maps it after the frame has run.
    const auto readback = Scene::make_buffer(
        device, queue, allocator,
        {PIXELS * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, settings::MESH_MEMORY_PROPERTIES});

    // A descriptor set names the buffers written into it but keeps no owner
    // of them: the uniform buffer is the user's to keep.
    std::optional<util::Shared<Buffer>> uniform;
    {
        // The scene lives in this block so that its owners go at the closing brace, after the
        // recording has ended and before the submit.
        const Scene scene(device, queue, allocator);
        uniform = scene.uniform;
        auto recording = buffer->lock_recording();
        ASSERT_TRUE(recording.begin(settings::COMMAND_BUFFER_BEGIN_FLAGS).has_value());
        // Recorded before the scene, since the render pass in it uses the depth image.
        recording.image_barrier(settings::UPLOAD_BARRIER_SRC_STAGE, settings::UPLOAD_BARRIER_DST_STAGE,
                                settings::UPLOAD_BARRIER_DEPENDENCY_FLAGS, scene.depth, depth_barrier());
        record_scene(recording, scene, 0.0f);
        // The pass leaves the image ready to present; copy it out instead.
        recording.image_barrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                                scene.color,
                                {.src_access = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                 .dst_access = VK_ACCESS_TRANSFER_READ_BIT,
                                 .old_layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                 .new_layout = ImageLayoutFinal::TRANSFER_SRC_OPTIMAL,
                                 .src_queue_family_index = VK_QUEUE_FAMILY_IGNORED,
                                 .dst_queue_family_index = VK_QUEUE_FAMILY_IGNORED,
                                 .range = settings::COLOR_SUBRESOURCE_RANGE});
        // A row length and image height of 0 mean tightly packed rows, so the pixel at x, y starts
        // at byte 4 * (y * 96 + x) and the buffer can be copied straight into an array of pixels.
        const VkBufferImageCopy copy{.bufferOffset = 0, .bufferRowLength = 0, .bufferImageHeight = 0,
                                     .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                     .imageOffset = {0, 0, 0}, .imageExtent = {EXTENT.width, EXTENT.height, 1}};
        recording.copy_image_to_buffer(scene.color, ImageLayoutTransferSrc::TRANSFER_SRC_OPTIMAL, readback,
                                       {&copy, 1});
        // Waiting for the fence shows that the copy has finished, but Vulkan also needs this
        // barrier to make the written bytes visible to reads by the host.
        recording.memory_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
        ASSERT_TRUE(recording.end().has_value());
        // Cleared inside the block, before the scene's destructor runs, so that a destroy call
        // made on leaving the block would be in the record.
        clear_record();
    }
    // Only the scene's own owners went: nothing is destroyed.
    const auto destroyed = [] {
        // Matches by prefix, so it counts the destruction of any kind of object, not just of those
        // the scene is known to own.
        std::size_t count = 0;
        for (const Call& call : recorded_calls()) count += call.command.starts_with("vkDestroy") ? 1 : 0;
        return count;
    };
    EXPECT_EQ(destroyed(), 0u);
    // The depth image, render pass, framebuffer, layout, set, pipeline, three
    // mesh buffers, the layout for the pushes, the colour image for its
    // barrier and its copy, and the read-back buffer.
    EXPECT_EQ(buffer->recorded_object_count(), 13u);

    auto fence = sync::fence::Fence::create(device, 0);
    ASSERT_TRUE(fence.has_value());
    // By now the command buffer holds the last owners of most of what the frame uses; without them
    // the device would run commands on destroyed objects.
    ASSERT_TRUE(queue::submit_one_fence_only(queue, *buffer, fence->get()).has_value());
    const auto waited = (*fence)->wait();
    ASSERT_TRUE(waited.has_value() && *waited);

    std::vector<std::array<std::uint8_t, 4>> pixels(PIXELS);
    ASSERT_TRUE(readback->memory()
                    ->map_memory_with([&](auto& access) {
                        // Copies 20736 bytes, exactly the size the read-back buffer was made with.
                        std::memcpy(pixels.data(), access.bytes().data(), PIXELS * 4);
                        return MappingAccessResult::Unmap;
                    })
                    .has_value());
    // Half intensity in an eight-bit channel is 127.5, so either rounding is accepted. The first
    // and third channels are both 0, which makes the test independent of whether red or blue is
    // stored first.
    const auto is_clear = [](const std::array<std::uint8_t, 4>& p) {
        return p[0] == 0 && (p[1] == 127 || p[1] == 128) && p[2] == 0 && p[3] == 255;
    };
    std::size_t drawn = 0;
    for (const auto& pixel : pixels) drawn += is_clear(pixel) ? 0 : 1;
    // The first and last pixels are opposite corners of the image, which the meshes have to leave
    // uncovered; they show that the clear reached the whole image.
    EXPECT_TRUE(is_clear(pixels.front()) && is_clear(pixels.back()));
    // 5184 / 50 is 103, so at least 104 pixels have to differ from the clear colour.
    EXPECT_GT(drawn, PIXELS / 50) << "the meshes are drawn";

    // Recorded again, the buffer lets go of them, and they are destroyed.
    {
        auto recording = buffer->lock_recording();
        // An empty recording names nothing, so the entries of the old one are released when its
        // lock goes. This may happen here because the fence has shown that the device is done with
        // them.
        ASSERT_TRUE(recording.begin(settings::COMMAND_BUFFER_BEGIN_FLAGS).has_value());
        ASSERT_TRUE(recording.end().has_value());
    }
    EXPECT_EQ(buffer->recorded_object_count(), 0u);
    const auto calls = recorded_calls();
    for (const std::string_view command : {"vkDestroyPipeline", "vkDestroyPipelineLayout", "vkDestroyRenderPass",
                                           "vkDestroyFramebuffer", "vkDestroyDescriptorPool", "vkDestroyImage"}) {
        // At least one, because some kinds occur more than once, such as the colour and depth
        // images. The pool was handed to the descriptor set alone, so its destruction shows that
        // the recorded set was released.
        EXPECT_GE(count_calls(calls, {command}), 1u) << command;
    }
    // Index, vertex and normal buffer. The uniform buffer still has the test's owner and the
    // read-back buffer its own variable, so a count of 4 or more would mean that one of them was
    // destroyed too early.
    EXPECT_EQ(count_calls(calls, {"vkDestroyBuffer"}), 3u) << "the mesh buffers";
    // Compared last, so that reports from the recording, the draw and the destruction are all
    // covered; comparing with an empty list prints the messages when there are some.
    EXPECT_EQ(reports, std::vector<std::string>{});
}

using RecordingDeathTest = RecordingTest;

// Each statement runs in a child process that stops, so the locks taken and the commands recorded
// there do not reach the parent's objects, which can be used by the next statement.
TEST_F(RecordingDeathTest, MisuseStops) {
    const Scene scene(device(), queue(), allocator_);
    const auto buffer = make_command_buffer();
    // An object of another device.
    const device::DeviceData other = make_scene_device();
    auto other_allocator = NaiveDeviceMemoryAllocator::create(other.device);
    // Made with the other device's own queue and allocator and with the index buffer's settings,
    // so that the device is the one thing wrong with it when it is bound.
    const auto foreign = Scene::make_buffer(other.device, *other.queues.front(), other_allocator, settings::INDEX_BUFFER);
    EXPECT_DEATH(
        {
            auto recording = buffer->lock_recording();
            (void)recording.begin(0);
            recording.bind_index_buffer(foreign, 0, IndexType::UINT16);
        },
        "Cannot record a command that names an object of another device");
    // A set whose lock is held elsewhere, and a buffer locked elsewhere.
    EXPECT_DEATH(
        {
            auto recording = buffer->lock_recording();
            (void)recording.begin(0);
            const auto writing = scene.set->lock_handle();
            recording.bind_descriptor_set(VK_PIPELINE_BIND_POINT_GRAPHICS, scene.layout, 0, scene.set);
        },
        "vutex poisoned");
    // The handle lock and the recording lock guard the same state, so they exclude each other even
    // within one thread. The second one does not wait for the first but stops the process.
    EXPECT_DEATH(
        {
            const auto submitting = buffer->lock_handle();
            auto recording = buffer->lock_recording();
        },
        "vutex poisoned");
    // The parent's buffer is still unlocked and has recorded nothing, since the misuse took place
    // in the children.
    EXPECT_EQ(buffer->vutex().state(), 0);
    EXPECT_EQ(buffer->recorded_object_count(), 0u);
}

}  // namespace
}  // namespace brindok_core::test
