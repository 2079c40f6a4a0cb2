// The recording lock's commands on lavapipe, behind the test layer: what each
// command records, that a command buffer keeps the objects it recorded alive
// until it is recorded again, that a recording frame after frame allocates
// nothing, and the stops of misuse.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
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
#include "brindok_core/queue/submit.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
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
constexpr std::size_t PIXELS = std::size_t{EXTENT.width} * EXTENT.height;

// Every object the scene's frame names, made on `device`, with the mesh
// and the uniform block written and the set pointing at the uniform buffer.
struct Scene {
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
        fill(*uniform, std::array{data::UniformData::for_frame(EXTENT)});
        using namespace descriptor::set::update;
        const auto locked = set->lock_handle();
        const std::array infos{DescriptorBufferInfo::create(*uniform, 0, settings::UNIFORM_WRITE_RANGE)};
        const std::array writes{DescriptorSetWrite::create(
            *locked, 0, 0, DescriptorSetWriteData::Buffer{DescriptorTypeBuffer::UNIFORM_BUFFER, infos})};
        set->update(writes, {});
    }

    static util::Shared<Buffer> make_buffer(const util::Shared<device::Device>& device, const queue::Queue& queue,
                                            NaiveDeviceMemoryAllocator& allocator,
                                            const settings::BufferSettings& buffer) {
        return *Buffer::create(device, util::non_zero::NonZeroU64::from(buffer.size).value(), buffer.usage,
                               queue::sharing_mode::SharingMode(queue),
                               BufferAllocatorParams<NaiveDeviceMemoryAllocator>::Some(allocator,
                                                                                       buffer.memory_properties));
    }
    template <class R>
    static void fill(const Buffer& buffer, const R& contents) {
        const auto mapped = buffer.memory()->map_memory_with([&](auto& access) {
            access.write_slice(contents, 0);
            EXPECT_TRUE(access.flush().has_value());
            return MappingAccessResult::Unmap;
        });
        EXPECT_TRUE(mapped.has_value());
    }

    util::Shared<resource::image::Image> color;
    util::Shared<resource::image::Image> depth;
    util::Shared<render_pass::RenderPass> render_pass;
    util::Shared<framebuffer::Framebuffer> framebuffer;
    util::Shared<Buffer> index, vertex, normal, uniform;
    util::Shared<descriptor::layout::DescriptorSetLayout> set_layout;
    util::Shared<descriptor::set::DescriptorSet> set;
    util::Shared<pipeline::layout::PipelineLayout> layout;
    util::Shared<pipeline::graphics::GraphicsPipeline> pipeline;
    PushConstantSlot<data::PushData> push;
};

// The depth buffer into its attachment layout, as the benchmark's upload.
ImageBarrier depth_barrier() { return *ImageBarrier::from_raw(settings::depth_upload_barrier(VK_NULL_HANDLE)); }

// The benchmark's frame, through the typed commands, between a begin and an
// end (the caller's).
void record_scene(CommandBufferRecordingLock& recording, const Scene& scene, float t) {
    recording.begin_render_pass(scene.render_pass, scene.framebuffer, settings::scissor(EXTENT),
                                settings::CLEAR_VALUES, settings::SUBPASS_CONTENTS);
    recording.bind_descriptor_set(settings::PIPELINE_BIND_POINT, scene.layout, settings::FIRST_SET, scene.set);
    recording.bind_pipeline(scene.pipeline);
    recording.bind_vertex_buffers(settings::FIRST_VERTEX_BINDING, settings::VERTEX_BUFFER_OFFSETS, scene.vertex,
                                  scene.normal);
    recording.bind_index_buffer(scene.index, settings::INDEX_BUFFER_OFFSET, IndexType::UINT16);
    const auto push = recording.push_constants(scene.push);
    for (std::uint64_t object = 0; object < settings::OBJECT_COUNT; ++object) {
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
    NaiveDeviceMemoryAllocator allocator_ = NaiveDeviceMemoryAllocator::create(data_.device);
};

// Each command as the layer records it: the command and its arguments, the
// handles those of the objects given.
TEST_F(RecordingTest, EachCommandRecordsItsVulkanCallWithItsArguments) {
    const Scene scene(device(), queue(), allocator_);
    const auto staging = Scene::make_buffer(device(), queue(), allocator_,
                                            {PIXELS * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                             settings::MESH_MEMORY_PROPERTIES});
    const auto buffer = make_command_buffer();
    const auto hex = [](auto handle) { return fmt::format("{:#x}", handle_value(handle)); };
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
    const data::PushData pushed = data::PushData::for_object(3, 0.5f);
    const ImageBarrier to_transfer{.src_access = 0,
                                   .dst_access = VK_ACCESS_TRANSFER_WRITE_BIT,
                                   .old_layout = VK_IMAGE_LAYOUT_UNDEFINED,
                                   .new_layout = ImageLayoutFinal::TRANSFER_DST_OPTIMAL,
                                   .src_queue_family_index = VK_QUEUE_FAMILY_IGNORED,
                                   .dst_queue_family_index = VK_QUEUE_FAMILY_IGNORED,
                                   .range = color_range};

    struct Row {
        std::function<void(CommandBufferRecordingLock&)> record;
        std::string_view command;
        std::vector<std::pair<std::string_view, std::string>> arguments;
    };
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

    clear_record();
    {
        auto recording = buffer->lock_recording();
        for (const Row& row : rows) row.record(recording);
    }
    const auto calls = recorded_calls();
    ASSERT_EQ(calls.size(), rows.size()) << fmt::format("{}", fmt::join(calls | std::views::transform(&Call::line), "\n"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(calls[i].line);
        EXPECT_EQ(calls[i].command, rows[i].command);
        EXPECT_EQ(calls[i].argument("commandBuffer"), cb);
        for (const auto& [key, value] : rows[i].arguments) {
            EXPECT_EQ(calls[i].argument(key), value) << key;
        }
    }
    EXPECT_EQ(buffer->vutex().state(), 0);
}

}  // namespace
}  // namespace brindok_core::test
