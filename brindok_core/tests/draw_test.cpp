// The benchmark's frame drawn offscreen on lavapipe: the scene's render
// pass, framebuffer, descriptors and pipeline built through the library,
// rendering into a library image that is read back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/buffer/recording.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/descriptor/set/update.hpp"
#include "brindok_core/framebuffer/framebuffer.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/tests/scene_fixture.hpp"
#include "gorlet_benches/src/data.hpp"
#include "gorlet_benches/src/settings.hpp"

namespace brindok_core::test {
namespace {

namespace data = gorlet_benches::data;
namespace settings = gorlet_benches::settings;
using namespace descriptor::set::update;
using gorlet::test::layer::count_calls;
using memory::device::NaiveDeviceMemoryAllocator;
using memory::device::mapped::MappingAccessResult;
using resource::buffer::Buffer;
using resource::buffer::BufferAllocatorParams;

// Four bytes without padding, so the read-back memory can be copied straight into an array of
// these. The checks below treat r and b alike, so they hold whether the image stores red or blue
// first.
struct Rgba {
    std::uint8_t r, g, b, a;
};

// Owns the device and the allocator that the test's images and buffers come from. The accessors
// are shortcuts into the device data, and the queue is the first one of the device.
class DrawTest : public ::testing::Test {
protected:
    const util::Shared<device::Device>& device() const { return data_.device; }
    const queue::Queue& queue() const { return *data_.queues.front(); }
    const dispatch::DeviceTable& table() const { return device()->table(); }

    // Failure throws because gtest's fatal assertions work only in functions returning void. The
    // exception reaches gtest and fails the test with the error text.
    util::Shared<Buffer> make_buffer(util::non_zero::NonZeroU64 size, VkBufferUsageFlags usage,
                                     VkMemoryPropertyFlags properties) {
        auto buffer = Buffer::create(device(), size, usage, queue::sharing_mode::SharingMode(queue()),
                                     BufferAllocatorParams<NaiveDeviceMemoryAllocator>::Some(allocator_, properties));
        if (!buffer) throw std::runtime_error(fmt::format("no buffer: {:?}", buffer.error()));
        return std::move(*buffer);
    }
    // Takes size, usage and memory properties from the benchmark's settings, so the buffers here
    // match the ones the benchmark describes.
    util::Shared<Buffer> make_buffer(const settings::BufferSettings& buffer) {
        return make_buffer(util::non_zero::NonZeroU64::from(buffer.size).value(), buffer.usage,
                           buffer.memory_properties);
    }

    // Copies `contents` to the start of `buffer`'s memory and flushes it.
    template <class R>
    void fill(const Buffer& buffer, const R& contents) {
        // The write and the flush both happen inside the callback, while the memory is mapped. The
        // flush makes the data visible to the device when the memory is not host coherent.
        // Returning Unmap ends the mapping after the callback.
        const auto mapped = buffer.memory()->map_memory_with([&](auto& access) {
            access.write_slice(contents, 0);
            EXPECT_TRUE(access.flush().has_value());
            return MappingAccessResult::Unmap;
        });
        ASSERT_TRUE(mapped.has_value()) << fmt::format("{:?}", mapped.error());
    }

    // The order of these two members matters: the allocator is initialised from data_.device, so
    // data_ must be declared first. Destruction runs in reverse, so the allocator goes before the
    // device data.
    device::DeviceData data_ = make_scene_device();
    NaiveDeviceMemoryAllocator allocator_ = NaiveDeviceMemoryAllocator::create(data_.device);
};

TEST_F(DrawTest, SceneFrameIsClearedAndDrawn) {
    // 240 * 135 gives 32400 pixels. The same extent sizes the images, framebuffer, pipeline,
    // render area and copy, so a change here carries through to all of them.
    constexpr VkExtent2D EXTENT{240, 135};
    constexpr std::size_t PIXELS = std::size_t{EXTENT.width} * EXTENT.height;

    // The render target and depth buffer, the render pass and framebuffer.
    const auto color_image = make_image(allocator_, queue(), SCENE_COLOR_FORMAT, EXTENT,
                                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    const auto depth_image =
        make_image(allocator_, queue(), settings::DEPTH_FORMAT, EXTENT, settings::DEPTH_IMAGE_USAGE);
    // The pass must be made for the same colour format as the image above, or the framebuffer
    // would not be compatible with it.
    const auto render_pass = make_scene_render_pass(device(), SCENE_COLOR_FORMAT);
    // The views are listed by attachment index, colour first and depth second. The render pass and
    // the clear values have to use the same order.
    auto framebuffer = framebuffer::Framebuffer::create(
        render_pass, {make_view(color_image, VK_IMAGE_ASPECT_COLOR_BIT), make_view(depth_image, VK_IMAGE_ASPECT_DEPTH_BIT)},
        EXTENT, settings::FRAMEBUFFER_LAYERS);
    ASSERT_TRUE(framebuffer.has_value()) << fmt::format("{:?}", framebuffer.error());

    // The mesh, the frame's uniform block and the descriptor set that
    // points at it.
    const auto index_buffer = make_buffer(settings::INDEX_BUFFER);
    const auto vertex_buffer = make_buffer(settings::VERTEX_BUFFER);
    const auto normal_buffer = make_buffer(settings::NORMAL_BUFFER);
    const auto uniform_buffer = make_buffer(settings::UNIFORM_BUFFER);
    fill(*index_buffer, data::MESH_INDICES);
    fill(*vertex_buffer, data::MESH_POSITIONS);
    fill(*normal_buffer, data::MESH_NORMALS);
    // The single block is wrapped in an array because fill writes a sequence of elements.
    fill(*uniform_buffer, std::array{data::UniformData::for_frame(EXTENT)});

    // One layout serves both the descriptor set and the pipeline layout, which keeps the set
    // compatible when it is bound.
    const auto set_layout = make_scene_set_layout(device());
    const auto pool = make_scene_pool(device());
    auto set = descriptor::set::DescriptorSet::create(pool, set_layout);
    ASSERT_TRUE(set.has_value()) << fmt::format("{:?}", set.error());
    {
        // The set stays locked while it is written, and the block releases it before recording
        // locks it again. The update has to come before the bind: changing an ordinary set after
        // it was bound would invalidate the command buffer.
        const auto locked = (*set)->lock_handle();
        const std::array infos{DescriptorBufferInfo::create(*uniform_buffer, settings::UNIFORM_WRITE_OFFSET,
                                                            settings::UNIFORM_WRITE_RANGE)};
        const std::array writes{DescriptorSetWrite::create(
            *locked, settings::UNIFORM_BINDING.binding, settings::UNIFORM_WRITE_ARRAY_ELEMENT,
            DescriptorSetWriteData::Buffer{DescriptorTypeBuffer::UNIFORM_BUFFER, infos})};
        (*set)->update(writes, {});
    }

    const auto pipeline_layout = make_scene_pipeline_layout(device(), set_layout);
    // No viewport or scissor command is recorded later, so both have to come from the pipeline,
    // which is why it is given the extent.
    const auto pipeline = make_scene_pipeline(device(), *render_pass, *pipeline_layout, EXTENT);

    // Four bytes per pixel make 32400 * 4 = 129600 bytes. Host coherent memory can be read after
    // mapping without an invalidate call.
    const auto readback = make_buffer(PIXELS * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);

    auto command_pool = command::pool::CommandPool::create(queue(), settings::COMMAND_POOL_FLAGS);
    ASSERT_TRUE(command_pool.has_value());
    auto command_buffer = command::buffer::CommandBuffer::create(*command_pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    ASSERT_TRUE(command_buffer.has_value());

    // Drops the calls recorded during setup, so that the draw count checked after recording covers
    // this frame only.
    clear_record();
    {
        // The frame's lock order: the command buffer, then the set.
        const auto recording = (*command_buffer)->lock_recording();
        const VkCommandBuffer cb = recording.handle();
        const VkCommandBufferBeginInfo begin{
            .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
            .pNext = nullptr,
            .flags = settings::COMMAND_BUFFER_BEGIN_FLAGS,
            .pInheritanceInfo = nullptr,
        };
        ASSERT_EQ(table().vkBeginCommandBuffer(cb, &begin), VK_SUCCESS);
        // The upload phase's depth transition, ahead of the frame.
        const VkImageMemoryBarrier depth_barrier = settings::depth_upload_barrier(depth_image->handle());
        table().vkCmdPipelineBarrier(cb, settings::UPLOAD_BARRIER_SRC_STAGE, settings::UPLOAD_BARRIER_DST_STAGE,
                                     settings::UPLOAD_BARRIER_DEPENDENCY_FLAGS, 0, nullptr, 0, nullptr, 1,
                                     &depth_barrier);

        // Clear values are matched to attachments by index, in the order of the framebuffer's
        // views.
        const VkRenderPassBeginInfo pass{
            .sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
            .pNext = nullptr,
            .renderPass = render_pass->handle(),
            .framebuffer = (*framebuffer)->handle(),
            .renderArea = settings::scissor(EXTENT),
            .clearValueCount = static_cast<std::uint32_t>(settings::CLEAR_VALUES.size()),
            .pClearValues = settings::CLEAR_VALUES.data(),
        };
        table().vkCmdBeginRenderPass(cb, &pass, settings::SUBPASS_CONTENTS);
        {
            const auto locked_set = (*set)->lock_handle();
            // The set may be bound before the pipeline because both use the same pipeline layout.
            // The set's lock is needed only for this call and ends with the block.
            table().vkCmdBindDescriptorSets(cb, settings::PIPELINE_BIND_POINT, pipeline_layout->handle(),
                                            settings::FIRST_SET, 1, &*locked_set, 0, nullptr);
        }
        table().vkCmdBindPipeline(cb, settings::PIPELINE_BIND_POINT, pipeline->handle());
        // Positions and normals take consecutive bindings from FIRST_VERTEX_BINDING on. Their
        // order must match the pipeline's vertex input, and the offsets array needs an entry for
        // each.
        const std::array vertex_buffers{vertex_buffer->handle(), normal_buffer->handle()};
        table().vkCmdBindVertexBuffers(cb, settings::FIRST_VERTEX_BINDING, 2, vertex_buffers.data(),
                                       settings::VERTEX_BUFFER_OFFSETS.data());
        table().vkCmdBindIndexBuffer(cb, index_buffer->handle(), settings::INDEX_BUFFER_OFFSET,
                                     settings::INDEX_TYPE);
        // Each object gets its own push constants and one draw. The fixed time of 0 keeps the
        // picture the same on every run, which the colour limits below rely on.
        for (std::uint64_t object = 0; object < settings::OBJECT_COUNT; ++object) {
            const data::PushData push = data::PushData::for_object(object, 0.0f);
            // The values are copied into the command buffer during this call, so the local may go
            // out of scope. They must be pushed before the draw that reads them.
            table().vkCmdPushConstants(cb, pipeline_layout->handle(), settings::PUSH_CONSTANT_RANGE.stageFlags,
                                       settings::PUSH_CONSTANT_RANGE.offset, sizeof(push), &push);
            table().vkCmdDrawIndexed(cb, settings::INDEX_COUNT, settings::INSTANCE_COUNT, settings::FIRST_INDEX,
                                     settings::VERTEX_OFFSET, settings::FIRST_INSTANCE);
        }
        table().vkCmdEndRenderPass(cb);

        // The pass leaves the image ready to present; copy it out instead.
        const VkImageMemoryBarrier to_copy{
            .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
            .pNext = nullptr,
            .srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            .dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT,
            .oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
            .newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .image = color_image->handle(),
            .subresourceRange = settings::COLOR_SUBRESOURCE_RANGE,
        };
        // The copy must wait until the colour writes are finished and the layout has changed. The
        // old layout has to be the one the render pass ends in, and the barrier stands after the
        // pass because a layout change like this is not allowed inside it.
        table().vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                     VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &to_copy);
        // Zero row length and height mean tightly packed rows, so pixel (x, y) lands at index y *
        // 240 + x: (10, 2) is index 490, byte 1960.
        const VkBufferImageCopy copy{
            .bufferOffset = 0,
            .bufferRowLength = 0,
            .bufferImageHeight = 0,
            .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
            .imageOffset = {0, 0, 0},
            .imageExtent = {EXTENT.width, EXTENT.height, 1},
        };
        table().vkCmdCopyImageToBuffer(cb, color_image->handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                       readback->handle(), 1, &copy);
        ASSERT_EQ(table().vkEndCommandBuffer(cb), VK_SUCCESS);
    }
    EXPECT_EQ(count_calls(recorded_calls(), {"vkCmdDrawIndexed"}), settings::OBJECT_COUNT);

    // Created unsignalled, so the wait below can only succeed through the submission.
    auto fence = sync::fence::Fence::create(device(), 0);
    ASSERT_TRUE(fence.has_value());
    {
        // The submit info points at the locked handle, so this lock must last until vkQueueSubmit
        // returns. The recording lock has already ended with its block. Locks are taken in the
        // order buffer, queue, fence, and all are released before the wait.
        const auto locked_buffer = (*command_buffer)->lock_handle();
        const VkSubmitInfo submit{
            .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
            .pNext = nullptr,
            .waitSemaphoreCount = 0,
            .pWaitSemaphores = nullptr,
            .pWaitDstStageMask = nullptr,
            .commandBufferCount = 1,
            .pCommandBuffers = &*locked_buffer,
            .signalSemaphoreCount = 0,
            .pSignalSemaphores = nullptr,
        };
        const auto locked_queue = queue().lock_handle();
        const auto locked_fence = (*fence)->lock_handle();
        ASSERT_EQ(table().vkQueueSubmit(*locked_queue, 1, &submit, *locked_fence), VK_SUCCESS);
    }
    const auto waited = (*fence)->wait();
    // An error and a false result both stop the test, because the buffer may be read only once the
    // device has finished.
    ASSERT_TRUE(waited.has_value() && *waited);

    std::vector<Rgba> pixels(PIXELS);
    const auto mapped = readback->memory()->map_memory_with([&](auto& access) {
        // The bytes are valid only while mapped, so they are copied out inside the callback and
        // examined afterwards.
        std::memcpy(pixels.data(), access.bytes().data(), PIXELS * sizeof(Rgba));
        return MappingAccessResult::Unmap;
    });
    ASSERT_TRUE(mapped.has_value());

    // Every pixel is either the clear colour (0, 0.5, 0, 1) or a lit part
    // of a mesh: at t = 0 the objects are light grey, at least 0.6 * 0.25.
    const auto is_clear = [](Rgba p) { return p.r == 0 && (p.g == 127 || p.g == 128) && p.b == 0 && p.a == 255; };
    // The lower limit comes from 0.6 * 0.25 * 255 = 38.25 and the upper from 0.6 * 255 = 153, each
    // with about one step of room for rounding. The clear green of 0.5 * 255 = 127.5 may round
    // either way. These numbers fit only a format that stores linear values.
    const auto is_mesh = [](Rgba p) {
        return p.r >= 37 && p.r <= 154 && p.g == p.r && p.b == p.r && p.a == 255;
    };
    std::size_t drawn = 0, drawn_left = 0, drawn_right = 0;
    for (std::size_t i = 0; i < PIXELS; ++i) {
        const Rgba p = pixels[i];
        if (is_clear(p)) continue;
        // Anything that is not clear must be mesh grey, so a stray colour stops the test at its
        // first pixel. The message turns the index back into coordinates: 490 is (490 % 240, 490 /
        // 240) = (10, 2).
        ASSERT_TRUE(is_mesh(p)) << fmt::format("pixel ({}, {}) is ({}, {}, {}, {})", i % EXTENT.width,
                                               i / EXTENT.width, p.r, p.g, p.b, p.a);
        // The view is split at column 120: columns 0 to 119 count as left, 120 to 239 as right.
        ++drawn;
        (i % EXTENT.width < EXTENT.width / 2 ? drawn_left : drawn_right) += 1;
    }
    // The corners are indices 0, 239, 32400 - 240 = 32160 and 32399. A mesh reaching one of them
    // would mean the grid no longer fits the view.
    for (const std::size_t corner : {std::size_t{0}, std::size_t{EXTENT.width - 1}, PIXELS - EXTENT.width, PIXELS - 1}) {
        EXPECT_TRUE(is_clear(pixels[corner])) << corner;
    }
    // The 5 by 5 grid spans the view: meshes on both sides, and most of the
    // frame still the clear colour.
    EXPECT_GT(drawn, PIXELS / 50) << drawn;
    // In numbers, more than 648 and fewer than 16200 pixels must be drawn. The limits are loose,
    // so small rasterisation differences do not matter.
    EXPECT_LT(drawn, PIXELS / 2) << drawn;
    // Each half needs more than a fifth of the drawn pixels: with 5000 drawn, at least 1001 on
    // either side. A grid pushed to one side would fail here even with a plausible total.
    EXPECT_GT(drawn_left, drawn / 5);
    EXPECT_GT(drawn_right, drawn / 5);
}

}  // namespace
}  // namespace brindok_core::test
