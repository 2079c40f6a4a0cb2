// Dynamic rendering on lavapipe behind the test layer: the dynamic rendering
// example's triangle drawn by a pipeline made for it into a library image
// without render pass or framebuffer, with occlusion queries counting its
// samples, and the records the attachments are described with.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/buffer/recording.hpp"
#include "brindok_core/command/buffer/rendering.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/pipeline/cache/cache.hpp"
#include "brindok_core/pipeline/graphics.hpp"
#include "brindok_core/query/query.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/submit/submit.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/tests/scene_fixture.hpp"
#include "triangle_frag.h"
#include "triangle_vert.h"

namespace brindok_core::test {
namespace {

using command::buffer::recording::CommandBufferRecordingLock;
using command::buffer::recording::ImageBarrier;
using command::buffer::rendering::ColorAttachment;
using command::buffer::rendering::DepthAttachment;
using command::buffer::rendering::RenderingInfo;
using command::buffer::rendering::RenderingInfoError;
using gorlet::test::layer::handle_value;
using memory::device::NaiveDeviceMemoryAllocator;
using pipeline::graphics::GraphicsPipeline;
using pipeline::error::GraphicsPipelineError;
using query::QueryPool;
using query::QueryWait;
using namespace resource::image::params;

// Sets the image, viewport, render area and readback size together: 64 × 64 gives 4096 pixels, and
// at four bytes each 16384 bytes. The expected pixel offsets and sample limits below depend on it.
constexpr std::uint32_t SIDE = 64;
// Serves as both the render area and the pipeline's scissor, so the clear and the draw cover the
// same pixels. Being a namespace constant, its address stays valid in any create info that points
// to it.
constexpr VkRect2D AREA{{0, 0}, {SIDE, SIDE}};
// The blue of 0.6 is read back as 0.6 × 255 = 153, which the corner pixel check expects.
constexpr VkClearColorValue BACKGROUND{.float32 = {0.0f, 0.0f, 0.6f, 1.0f}};

// Vulkan requires dynamicRendering to be enabled when the device is created, before
// vkCmdBeginRendering or a pipeline without render pass may be used.
physical_device::features::DeviceFeatures rendering_features() {
    physical_device::features::DeviceFeatures features;
    features.vulkan13.dynamicRendering = VK_TRUE;
    return features;
}

// Covers one mip level and one array layer of the colour aspect. Both queue families are ignored,
// so the barrier changes layout and orders accesses but transfers no ownership.
ImageBarrier whole_image(VkImageLayout from, ImageLayoutFinal to, VkAccessFlags src, VkAccessFlags dst) {
    return {.src_access = src, .dst_access = dst, .old_layout = from, .new_layout = to,
            .src_queue_family_index = VK_QUEUE_FAMILY_IGNORED, .dst_queue_family_index = VK_QUEUE_FAMILY_IGNORED,
            .range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
}

// The example's pipeline state: its two shaders, no vertex input, one
// 64×64 viewport, one colour attachment without blending.
class TrianglePipelineState {
public:
    // Builds a create info whose pointers lead into this object's own members, so the object must
    // stay alive and in place until pipeline creation returns. The structures start zeroed and
    // only fields that differ from zero are set; pDepthStencilState stays null because no depth
    // attachment is used.
    TrianglePipelineState(const util::Shared<device::Device>& device)
        : vertex_(make_shader(device, {std::begin(triangle_vert), std::end(triangle_vert)})),
          fragment_(make_shader(device, {std::begin(triangle_frag), std::end(triangle_frag)})),
          layout_(value_or_throw(pipeline::layout::PipelineLayout::create(device, {}, {}), "pipeline layout")) {
        stages_[0] = stage(VK_SHADER_STAGE_VERTEX_BIT, vertex_->handle());
        stages_[1] = stage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment_->handle());
        vertex_input_.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        input_assembly_.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        input_assembly_.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        viewport_state_.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        viewport_state_.viewportCount = 1;
        viewport_state_.pViewports = &viewport_;
        viewport_state_.scissorCount = 1;
        viewport_state_.pScissors = &AREA;
        rasterization_.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        rasterization_.polygonMode = VK_POLYGON_MODE_FILL;
        // Without culling the triangle is rasterized whichever way its vertices wind.
        rasterization_.cullMode = VK_CULL_MODE_NONE;
        rasterization_.lineWidth = 1.0f;
        multisample_.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample_.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        // A zeroed mask would write no channel at all. Since blendEnable stays false, the fragment
        // colour replaces the background outright, and the centre pixel can be compared exactly.
        blend_attachment_.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        blend_.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        blend_.attachmentCount = 1;
        blend_.pAttachments = &blend_attachment_;
        info_.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info_.stageCount = 2;
        info_.pStages = stages_.data();
        info_.pVertexInputState = &vertex_input_;
        info_.pInputAssemblyState = &input_assembly_;
        info_.pViewportState = &viewport_state_;
        info_.pRasterizationState = &rasterization_;
        info_.pMultisampleState = &multisample_;
        info_.pColorBlendState = &blend_;
        info_.layout = layout_->handle();
        // The flags stay zero, so the pipeline is not a derivative, and -1 with a null base handle
        // names no parent.
        info_.basePipelineIndex = -1;
    }
    // A copy's info_ would still point into the source object. Declaring this also suppresses the
    // implicit move, which would have the same problem.
    TrianglePipelineState(const TrianglePipelineState&) = delete;

    const VkGraphicsPipelineCreateInfo& create_info() const noexcept { return info_; }

private:
    // The module handle is borrowed: vertex_ and fragment_ keep the modules alive while the stage
    // structures refer to them.
    static VkPipelineShaderStageCreateInfo stage(VkShaderStageFlagBits bit, VkShaderModule module) {
        VkPipelineShaderStageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        info.stage = bit;
        info.module = module;
        info.pName = "main";
        return info;
    }

    // Declared ahead of the structures that carry their handles, and built first in the
    // constructor's initializer list, so the handles exist when its body reads them.
    util::Shared<shader::ShaderModule> vertex_, fragment_;
    util::Shared<pipeline::layout::PipelineLayout> layout_;
    std::array<VkPipelineShaderStageCreateInfo, 2> stages_{};
    VkPipelineVertexInputStateCreateInfo vertex_input_{};
    VkPipelineInputAssemblyStateCreateInfo input_assembly_{};
    // The braces reject narrowing, yet accept SIDE because it is a constant that float holds
    // exactly. Depth spans the full 0 to 1 range.
    VkViewport viewport_{0.0f, 0.0f, float{SIDE}, float{SIDE}, 0.0f, 1.0f};
    VkPipelineViewportStateCreateInfo viewport_state_{};
    VkPipelineRasterizationStateCreateInfo rasterization_{};
    VkPipelineMultisampleStateCreateInfo multisample_{};
    VkPipelineColorBlendAttachmentState blend_attachment_{};
    VkPipelineColorBlendStateCreateInfo blend_{};
    // renderPass is left null here, as a pipeline for dynamic rendering needs; the attachment
    // formats are given to for_rendering separately.
    VkGraphicsPipelineCreateInfo info_{};
};

class RenderingTest : public ::testing::Test {
protected:
    const util::Shared<device::Device>& device() const { return data_.device; }
    const queue::Queue& queue() const { return *data_.queues.front(); }

    // Must come before allocator_, which is initialised from its device; members are destroyed in
    // reverse, so the allocator goes first.
    device::DeviceData data_ = make_device(1, rendering_features());
    NaiveDeviceMemoryAllocator allocator_ = NaiveDeviceMemoryAllocator::create(data_.device);
    // Static storage keeps the array valid for every call that is handed it, and its single entry
    // matches the one blend attachment in the pipeline state.
    static constexpr std::array COLOR_FORMATS{SCENE_COLOR_FORMAT};
};

// Checks the same draw three ways: by the Vulkan calls the layer recorded, by pixels copied back
// to the host, and by the sample counts of two queries.
TEST_F(RenderingTest, TriangleIsDrawnWithoutRenderPassAndCountedByOcclusionQueries) {
    // The transfer source usage is needed because the finished image is copied into the readback
    // buffer.
    const auto view = make_view(make_image(allocator_, queue(), SCENE_COLOR_FORMAT, {SIDE, SIDE},
                                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT),
                                VK_IMAGE_ASPECT_COLOR_BIT);
    // Host-visible memory can be mapped, and host-coherent memory needs no explicit invalidation
    // before reading. The size holds the image tightly packed, four bytes per pixel.
    const auto readback = value_or_throw(
        resource::buffer::Buffer::create(
            device(), SIDE * SIDE * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, queue::sharing_mode::SharingMode(queue()),
            resource::buffer::BufferAllocatorParams<NaiveDeviceMemoryAllocator>::Some(
                allocator_, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)),
        "buffer");
    const auto cache = value_or_throw(pipeline::cache::PipelineCache::create(device(), {}), "cache").cache;
    // Drops the calls made during setup, so the count below sees only this pipeline's creation.
    clear_record();
    // The state lives only inside the lambda. The pipeline is therefore bound and drawn with after
    // the create info and everything it points to have gone out of scope.
    const auto pipeline = [&] {
        const TrianglePipelineState state(device());
        return value_or_throw(GraphicsPipeline::for_rendering(device(), state.create_info(), {.color_formats = COLOR_FORMATS},
                                                    &*cache),
                    "pipeline");
    }();
    const auto created = recorded_calls_of("vkCreateGraphicsPipelines");
    // Asserted rather than expected, because the next checks index the first recorded call.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].handle("pipelineCache"), handle_value(cache->handle()));
    EXPECT_EQ(created[0].handle("pCreateInfos[0].renderPass"), 0u);

    // CLEAR fills the area with the background before the draw, which is what the corner pixel
    // shows. STORE keeps the result for the later copy. The layout has to agree with the one the
    // first barrier moves the image into.
    const std::array colors{ColorAttachment{.view = view,
                                            .layout = ImageLayoutColorRendering::COLOR_ATTACHMENT_OPTIMAL,
                                            .load_op = VK_ATTACHMENT_LOAD_OP_CLEAR,
                                            .store_op = VK_ATTACHMENT_STORE_OP_STORE,
                                            .clear_color = BACKGROUND}};
    // No layer count is passed, and the recorded call is later checked to have one layer.
    const auto rendering = value_or_throw(RenderingInfo::create(AREA, colors), "rendering info");
    // Query 0 surrounds the draw and query 1 surrounds nothing, so the second shows that samples
    // are not counted outside their own query.
    const auto occlusion = value_or_throw(QueryPool::occlusion(device(), 2), "query pool");
    const auto drawn = value_or_throw(QueryPool::occlusion_query(occlusion, 0), "query");
    const auto empty = value_or_throw(QueryPool::occlusion_query(occlusion, 1), "query");

    const auto commands = value_or_throw(command::buffer::CommandBuffer::create(
                                   value_or_throw(command::pool::CommandPool::create(queue(), 0), "command pool"),
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY),
                               "command buffer");
    // Clears the record again, so the calls examined below come from recording this command
    // buffer.
    clear_record();
    {
        // The enclosing block ends the recording object's life before the calls are inspected and
        // the buffer is submitted.
        auto recording = commands->lock_recording();
        ASSERT_TRUE(recording.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT).has_value());
        // Queries must be reset before they are begun, and Vulkan allows this reset only outside
        // rendering, so it comes ahead of begin_rendering.
        recording.reset_query_pool(QueryPool::all(occlusion));
        // Starting from UNDEFINED discards the old contents, which is harmless because the
        // attachment is cleared on load. Nothing earlier touched the image, so there is no source
        // access to wait for.
        recording.image_barrier(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
                                view->image(),
                                whole_image(VK_IMAGE_LAYOUT_UNDEFINED, ImageLayoutFinal::COLOR_ATTACHMENT_OPTIMAL, 0,
                                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT));
        recording.begin_rendering(rendering);
        recording.bind_pipeline(pipeline);
        // A query begun inside rendering must also end inside it, so both pairs sit between
        // begin_rendering and end_rendering.
        recording.begin_query(drawn, 0);
        // Three vertices, one instance. No vertex buffer is bound because the pipeline declares no
        // vertex input; the vertex shader has to produce the positions itself.
        recording.draw(3, 1, 0, 0);
        recording.end_query(drawn);
        recording.begin_query(empty, 0);
        recording.end_query(empty);
        recording.end_rendering();
        // Makes the colour writes visible to the transfer stage and moves the image to the layout
        // the copy names. Layout barriers like this belong outside rendering, hence after
        // end_rendering.
        recording.image_barrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                                view->image(),
                                whole_image(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                            ImageLayoutFinal::TRANSFER_SRC_OPTIMAL,
                                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT));
        // Zero row length and image height mean tightly packed rows, here 64 × 4 = 256 bytes, so
        // pixel (x, y) starts at byte (y × 64 + x) × 4.
        const VkBufferImageCopy copy{.bufferOffset = 0, .bufferRowLength = 0, .bufferImageHeight = 0,
                                     .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                     .imageOffset = {0, 0, 0}, .imageExtent = {SIDE, SIDE, 1}};
        recording.copy_image_to_buffer(view->image(), ImageLayoutTransferSrc::TRANSFER_SRC_OPTIMAL, readback,
                                       {&copy, 1});
        // Waiting on the fence alone does not make the copy's writes visible to host reads; this
        // barrier does.
        recording.memory_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
        ASSERT_TRUE(recording.end().has_value());
    }
    const auto calls = recorded_calls();
    // Yields an index into calls if the command was recorded, so it is asserted before being
    // dereferenced.
    const auto begun = find_call(calls, {"vkCmdBeginRendering"});
    ASSERT_TRUE(begun.has_value());
    EXPECT_EQ(calls[*begun].argument("pRenderingInfo.layerCount"), "1");
    EXPECT_EQ(calls[*begun].argument("pRenderingInfo.colorAttachmentCount"), "1");
    // The list leaves out the second query pair, which was recorded between the first
    // vkCmdEndQuery and vkCmdEndRendering. The bind must carry this pipeline's handle; the other
    // entries match by name alone.
    EXPECT_TRUE(gorlet::test::layer::calls_in_order(
        calls, {{"vkCmdBeginRendering"}, {"vkCmdBindPipeline", {{"pipeline", handle_value(pipeline->handle())}}},
                {"vkCmdBeginQuery"}, {"vkCmdDraw"}, {"vkCmdEndQuery"}, {"vkCmdEndRendering"}}));

    // Created unsignalled, so the wait returns true only once the submission has finished and the
    // buffer can be read.
    const auto fence = value_or_throw(sync::fence::Fence::create(device(), 0), "fence");
    ASSERT_TRUE(queue::submit_one_fence_only(queue(), *commands, &*fence).has_value());
    ASSERT_EQ(fence->wait(), true);

    std::array<std::uint8_t, 4> centre{}, corner{};
    ASSERT_TRUE(readback->memory()
                    ->map_memory_with([&](auto& access) {
                        // The mapped bytes are used only inside the callback, so both pixels are
                        // copied out before it asks for the unmap. The centre is pixel (32, 32),
                        // at byte (32 × 64 + 32) × 4 = 8320.
                        const std::byte* pixels = access.bytes().data();
                        std::memcpy(centre.data(), pixels + (SIDE / 2 * SIDE + SIDE / 2) * 4, 4);
                        std::memcpy(corner.data(), pixels, 4);
                        return memory::device::mapped::MappingAccessResult::Unmap;
                    })
                    .has_value());
    // These bytes are the colour (1.0, 0.4, 0.2, 1.0) scaled by 255: 0.4 gives 102 and 0.2 gives
    // 51.
    EXPECT_EQ(centre, (std::array<std::uint8_t, 4>{255, 102, 51, 255}));
    // The first pixel lies outside the triangle and keeps the clear colour.
    EXPECT_EQ(corner, (std::array<std::uint8_t, 4>{0, 0, 153, 255}));

    // The triangle covers about a quarter of the image's 4096 samples.
    const auto samples = QueryPool::all(occlusion).results(QueryWait::Wait);
    ASSERT_TRUE(samples.has_value());
    ASSERT_EQ(samples->size(), 2u);
    // Each result is optional in its own right, so both are checked before the comparisons
    // dereference them.
    ASSERT_TRUE((*samples)[0].has_value() && (*samples)[1].has_value());
    // The limits are an eighth and a half of 4096, loose enough not to depend on exactly which
    // edge pixels are covered.
    EXPECT_GT(*(*samples)[0], 512u);
    EXPECT_LT(*(*samples)[0], 2048u);
    EXPECT_EQ(*(*samples)[1], 0u);
}

// Examines only the structures built for Vulkan and the errors returned; no commands are recorded
// or submitted.
TEST_F(RenderingTest, AttachmentRecordsAreVulkansAndCheckedForTheirCount) {
    const auto color = make_view(make_image(allocator_, queue(), SCENE_COLOR_FORMAT, {SIDE, SIDE},
                                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
                                 VK_IMAGE_ASPECT_COLOR_BIT);
    const auto depth = make_view(make_image(allocator_, queue(), VK_FORMAT_D32_SFLOAT, {SIDE, SIDE},
                                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT),
                                 VK_IMAGE_ASPECT_DEPTH_BIT);
    // No clear colour is given, since LOAD keeps the existing contents and would ignore one.
    const ColorAttachment attachment{.view = color,
                                     .layout = ImageLayoutColorRendering::GENERAL,
                                     .load_op = VK_ATTACHMENT_LOAD_OP_LOAD,
                                     .store_op = VK_ATTACHMENT_STORE_OP_DONT_CARE};
    const std::vector<ColorAttachment> two(2, attachment);
    // The trailing 3 is the layer count, which reappears as layerCount. The depth attachment uses
    // a different layout and load operation from the colour ones, so a mix-up between them would
    // show.
    const auto info = value_or_throw(RenderingInfo::create(AREA, two,
                                                 DepthAttachment{.view = depth,
                                                                 .layout = ImageLayoutDepthRendering::DEPTH_ATTACHMENT_OPTIMAL,
                                                                 .load_op = VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                                 .store_op = VK_ATTACHMENT_STORE_OP_STORE,
                                                                 .clear_value = {0.5f, 0}},
                                                 3),
                           "rendering info");
    // The raw structure points into info's own storage, as the pointer comparison below confirms,
    // so info must outlive every use of it.
    const VkRenderingInfo raw = info.to_vk();
    EXPECT_EQ(raw.layerCount, 3u);
    EXPECT_EQ(raw.colorAttachmentCount, 2u);
    EXPECT_EQ(raw.pColorAttachments, info.color_attachments().data());
    // Looks at the second element, so a conversion that filled in only the first would be caught.
    EXPECT_EQ(raw.pColorAttachments[1].imageView, color->handle());
    EXPECT_EQ(raw.pColorAttachments[1].imageLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(raw.pColorAttachments[1].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
    ASSERT_NE(raw.pDepthAttachment, nullptr);
    EXPECT_EQ(raw.pDepthAttachment->imageView, depth->handle());
    EXPECT_EQ(raw.pDepthAttachment->imageLayout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    // 0.5 is exact in binary floating point, so plain equality works here.
    EXPECT_EQ(raw.pDepthAttachment->clearValue.depthStencil.depth, 0.5f);
    EXPECT_EQ(raw.pStencilAttachment, nullptr);
    // The info holds the views: two owners of the colour view, one of the depth view.
    EXPECT_EQ(color.use_count(), 3u);
    // The local handle and the info's copy make two. For colour it is one local plus one for each
    // of the two attachments, so the records in attachment and two add no owners of their own.
    EXPECT_EQ(depth.use_count(), 2u);

    // One past the limit is enough to be refused with an error. The attachment is the same one
    // accepted above, so only the count can be the cause.
    const std::vector<ColorAttachment> nine(RenderingInfo::MAX_COLOR_ATTACHMENTS + 1, attachment);
    const auto too_many = RenderingInfo::create(AREA, nine);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error(), RenderingInfoError::TooManyColorAttachments);

    // The layouts dynamic rendering does not allow for each kind.
    const std::string reject = "Cannot convert from vk::ImageLayout::";
    // A refused conversion returns its message as the error, naming the layout without the
    // VK_IMAGE_LAYOUT_ prefix and then the target type.
    EXPECT_EQ(ImageLayoutColorRendering::from(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL).error(),
              reject + "TRANSFER_DST_OPTIMAL to ImageLayoutColorRendering");
    EXPECT_EQ(ImageLayoutColorRendering::from(VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL).error(),
              reject + "DEPTH_ATTACHMENT_OPTIMAL to ImageLayoutColorRendering");
    EXPECT_EQ(ImageLayoutDepthRendering::from(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL).error(),
              reject + "COLOR_ATTACHMENT_OPTIMAL to ImageLayoutDepthRendering");
    EXPECT_EQ(ImageLayoutDepthRendering::from(VK_IMAGE_LAYOUT_UNDEFINED).error(),
              reject + "UNDEFINED to ImageLayoutDepthRendering");
    // A read-only layout is accepted for depth, so the conversion is not limited to layouts that
    // allow depth writes.
    EXPECT_TRUE(ImageLayoutDepthRendering::from(VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL).has_value());
}

TEST_F(RenderingTest, PipelineFailuresComeBackAsErrors) {
    // One state serves every attempt below, as for_rendering takes its create info by const access
    // and a failed call leaves it usable.
    const TrianglePipelineState state(device());
    for (const GraphicsPipelineError expected :
         {GraphicsPipelineError::ERROR_OUT_OF_HOST_MEMORY, GraphicsPipelineError::ERROR_OUT_OF_DEVICE_MEMORY,
          GraphicsPipelineError::ERROR_INVALID_SHADER_NV}) {
        // The error's name completes the Vulkan result, for example
        // vkCreateGraphicsPipelines@1=VK_ERROR_OUT_OF_HOST_MEMORY, so the injected code and the
        // expected error cannot drift apart.
        inject(fmt::format("vkCreateGraphicsPipelines@1=VK_{}", expected.name()));
        const auto failed =
            GraphicsPipeline::for_rendering(device(), state.create_info(), {.color_formats = COLOR_FORMATS});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
    }
    inject("");
    // The same state and formats now succeed, which shows that the failures above came from the
    // injected results and not from the pipeline description.
    EXPECT_TRUE(
        GraphicsPipeline::for_rendering(device(), state.create_info(), {.color_formats = COLOR_FORMATS}).has_value());
}

}  // namespace
}  // namespace brindok_core::test
