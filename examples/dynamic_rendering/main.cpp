// Draws one triangle into a 64×64 image with dynamic rendering (no render
// pass, no framebuffer) on the first Vulkan device, copies the image into a
// host-visible buffer and prints the pixel at the centre, inside the
// triangle, and at the corner, outside it. Every failure is the library's
// typed error, printed as it renders.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <brindok_core/command/buffer/buffer.hpp>
#include <brindok_core/command/buffer/recording.hpp>
#include <brindok_core/command/buffer/rendering.hpp>
#include <brindok_core/command/pool/pool.hpp>
#include <brindok_core/device/device.hpp>
#include <brindok_core/entry/entry.hpp>
#include <brindok_core/instance/instance.hpp>
#include <brindok_core/memory/device/naive.hpp>
#include <brindok_core/physical_device/features.hpp>
#include <brindok_core/physical_device/physical_device.hpp>
#include <brindok_core/pipeline/graphics.hpp>
#include <brindok_core/pipeline/layout.hpp>
#include <brindok_core/queue/family.hpp>
#include <brindok_core/queue/queue.hpp>
#include <brindok_core/queue/sharing_mode.hpp>
#include <brindok_core/resource/buffer/buffer.hpp>
#include <brindok_core/resource/image/image.hpp>
#include <brindok_core/shader/shader.hpp>
#include <brindok_core/submit/submit.hpp>
#include <brindok_core/sync/fence/fence.hpp>
#include <brindok_core/util/vk_result.hpp>
#include <brindok_core/view/view.hpp>

#include "triangle_frag.h"  // the SPIR-V of triangle.vert and triangle.frag, made at build time
#include "triangle_vert.h"

namespace bk = brindok_core;
using bk::util::fmt::VkVersion;
using Allocator = bk::memory::device::NaiveDeviceMemoryAllocator;
using namespace bk::resource::image::params;

namespace {

// Runs one frame's worth of Vulkan work straight through main: loader, instance, device, image and
// buffer, pipeline, one recorded command buffer, one submission, one fence wait, one mapping.
// Results that can fail are tested before they are dereferenced, and the first failure ends main
// through fail with exit status 1. The image's content passes through three layouts, undefined,
// colour attachment and transfer source, and each barrier has to name the layout the step before
// it left. SIDE and FORMAT tie the image, the pipeline, the buffer size and the pixel offsets
// together, so a change to either touches all of them.
constexpr std::uint32_t SIDE = 64;
// Four bytes per pixel, one for each channel. The factor 4 in the buffer size and in the pixel
// offsets, and the four-byte arrays read at the end, depend on that.
constexpr VkFormat FORMAT = VK_FORMAT_R8G8B8A8_UNORM;
// The format stores each channel as an 8-bit fraction of 1, so the blue value 0.6 becomes 0.6 ×
// 255 = 153 and the alpha value 1.0 becomes 255.
constexpr VkClearColorValue BACKGROUND{.float32 = {0.0f, 0.0f, 0.6f, 1.0f}};
// Mip level 0 and array layer 0 only. An image made with more levels or layers would need a wider
// range, or the barriers would leave the rest in its old layout.
constexpr VkImageSubresourceRange COLOR_RANGE{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

// Error is deduced from the failing call and only has to be formattable by fmt, so a plain string
// literal works as well as a typed error. The result is the exit status, which lets main write
// `return fail(...)`.
template <class Error>
int fail(std::string_view what, const Error& error) {
    fmt::print(stderr, "dynamic_rendering: {}: {}\n", what, error);
    return 1;
}

// A layout change of the whole image.
bk::command::buffer::recording::ImageBarrier transition(VkImageLayout from, ImageLayoutFinal to, VkAccessFlags src,
                                                        VkAccessFlags dst) {
    // Ignoring both queue families means that no ownership transfer takes place. That fits here
    // because one queue does both the drawing and the copying.
    return {.src_access = src, .dst_access = dst, .old_layout = from, .new_layout = to,
            .src_queue_family_index = VK_QUEUE_FAMILY_IGNORED, .dst_queue_family_index = VK_QUEUE_FAMILY_IGNORED,
            .range = COLOR_RANGE};
}

}  // namespace

int main() {
    auto entry = bk::entry::Entry::create();
    if (!entry) return fail("Could not open the Vulkan loader", entry.error());
    // Version 1.3 is requested because dynamic rendering became part of core Vulkan there; the
    // feature is switched on further down through the 1.3 feature block.
    const bk::instance::ApplicationInfo app{
        .application_name = "dynamic_rendering", .engine_name = "brindok_core",
        .application_version = VkVersion::create(0, 1, 0),
        .engine_version = VkVersion::create(0, 1, 0), .api_version = VkVersion::create(1, 3, 0)};
    // The entry is moved into the instance, so `entry` must not be used after this call.
    auto instance = bk::instance::Instance::create(std::move(*entry), app, {}, {}, {},
                                                   bk::instance::debug::DebugCallback::None());
    if (!instance) return fail("Could not create the instance", instance.error());
    auto physical_devices = bk::instance::Instance::physical_devices(*instance);
    if (!physical_devices) return fail("Could not list the devices", physical_devices.error());
    // An empty list is not an error of the call above, so it needs its own test; front() on an
    // empty vector would be undefined behaviour.
    if (physical_devices->empty()) return fail("No device", "the instance lists none");
    const bk::physical_device::PhysicalDevice physical_device = physical_devices->front();

    // A queue family that can do the work, and the feature it needs: the
    // device creation refuses a feature the device lacks.
    auto family = bk::queue::family::QueueFamily::choose(physical_device, {.flags = VK_QUEUE_GRAPHICS_BIT});
    if (!family) return fail("No suitable queue family", family.error());
    bk::physical_device::features::DeviceFeatures features;
    // Asking for version 1.3 does not enable the feature by itself. Without this flag on the
    // device, begin_rendering and a pipeline without a render pass would be invalid.
    features.vulkan13.dynamicRendering = VK_TRUE;
    // One queue from the chosen family, at the highest priority. It is the one fetched below with
    // queues.front().
    const std::array queues{bk::device::QueueCreateInfo{.queue_family_index = family->index(),
                                                        .queue_priorities = {1.0f}}};
    auto device_data = bk::device::Device::create(physical_device, queues, {}, features, {});
    if (!device_data) return fail("Could not create the device with dynamic rendering", device_data.error());
    // This and `queue` below are references into device_data, which therefore has to stay alive
    // and unmoved until main ends.
    const bk::util::Shared<bk::device::Device>& device = device_data->device;
    const bk::queue::Queue& queue = *device_data->queues.front();
    const bk::queue::sharing_mode::SharingMode sharing(queue);

    auto allocator = Allocator::create(device);
    auto image = bk::resource::image::Image::create(
        device, FORMAT, ImageSizeInfo::General(ImageSize::new_2d(SIDE, SIDE, 1, MipmapLevels::One())),
        ImageTilingAndLayout::OptimalUndefined(),
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, sharing,
        bk::resource::image::ImageAllocatorParams<Allocator>::Some(allocator, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    // The two usages cover the image's whole life here: it is drawn into as a colour attachment,
    // then read as the source of the copy.
    if (!image) return fail("Could not create the image", image.error());
    auto view = bk::resource::image::view::ImageView::create(
        std::move(*image), ImageViewRange::Type2D(0, 1, 0), std::nullopt,
        VkComponentMapping{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY},
        VK_IMAGE_ASPECT_COLOR_BIT);
    // The view was given the image by move, so from here on the image is reached through
    // (*view)->image() and no longer through `image`.
    if (!view) return fail("Could not create the image view", view.error());
    // Room for the tightly packed image: 64 × 64 × 4 = 16384 bytes. Host-visible memory can be
    // mapped, and host-coherent memory needs no explicit invalidate before the CPU reads it.
    auto readback = bk::resource::buffer::Buffer::create(
        device, SIDE * SIDE * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, sharing,
        bk::resource::buffer::BufferAllocatorParams<Allocator>::Some(
            allocator, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT));
    if (!readback) return fail("Could not create the read-back buffer", readback.error());

    // The pipeline draws into one attachment of FORMAT; there is no render
    // pass to make it for.
    auto layout = bk::pipeline::layout::PipelineLayout::create(device, {}, {});
    // The layout is empty: the shaders get no descriptor sets and no push constants.
    if (!layout) return fail("Could not create the pipeline layout", layout.error());
    auto vertex = bk::shader::ShaderModule::create(
        device, std::vector<std::uint32_t>(std::begin(triangle_vert), std::end(triangle_vert)));
    if (!vertex) return fail("Could not create the vertex shader", vertex.error());
    auto fragment = bk::shader::ShaderModule::create(
        device, std::vector<std::uint32_t>(std::begin(triangle_frag), std::end(triangle_frag)));
    if (!fragment) return fail("Could not create the fragment shader", fragment.error());
    // The stages hold raw module handles, so `vertex` and `fragment` must live until the pipeline
    // has been created. The entry point name has to match the one in the SPIR-V.
    const std::array stages{
        VkPipelineShaderStageCreateInfo{.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, .pNext = nullptr,
                                        .flags = 0, .stage = VK_SHADER_STAGE_VERTEX_BIT,
                                        .module = (*vertex)->handle(), .pName = "main", .pSpecializationInfo = nullptr},
        VkPipelineShaderStageCreateInfo{.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, .pNext = nullptr,
                                        .flags = 0, .stage = VK_SHADER_STAGE_FRAGMENT_BIT,
                                        .module = (*fragment)->handle(), .pName = "main",
                                        .pSpecializationInfo = nullptr}};
    // No vertex buffers are bound, so the vertex shader has to produce the three positions without
    // any attributes.
    const VkPipelineVertexInputStateCreateInfo vertex_input{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, .pNext = nullptr, .flags = 0,
        .vertexBindingDescriptionCount = 0, .pVertexBindingDescriptions = nullptr,
        .vertexAttributeDescriptionCount = 0, .pVertexAttributeDescriptions = nullptr};
    const VkPipelineInputAssemblyStateCreateInfo input_assembly{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, .pNext = nullptr, .flags = 0,
        .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, .primitiveRestartEnable = VK_FALSE};
    const VkViewport viewport{0.0f, 0.0f, float{SIDE}, float{SIDE}, 0.0f, 1.0f};
    // Serves twice, as the pipeline's scissor and as the area of the rendering, so clearing and
    // drawing cover the same 64×64 pixels.
    const VkRect2D area{{0, 0}, {SIDE, SIDE}};
    // Viewport and scissor are fixed in the pipeline, since it declares no dynamic state. Another
    // image size needs another pipeline.
    const VkPipelineViewportStateCreateInfo viewport_state{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, .pNext = nullptr, .flags = 0,
        .viewportCount = 1, .pViewports = &viewport, .scissorCount = 1, .pScissors = &area};
    // With culling off, the winding of the triangle has no effect on whether it is drawn.
    const VkPipelineRasterizationStateCreateInfo rasterization{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO, .pNext = nullptr, .flags = 0,
        .depthClampEnable = VK_FALSE, .rasterizerDiscardEnable = VK_FALSE, .polygonMode = VK_POLYGON_MODE_FILL,
        .cullMode = VK_CULL_MODE_NONE, .frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE, .depthBiasEnable = VK_FALSE,
        .depthBiasConstantFactor = 0.0f, .depthBiasClamp = 0.0f, .depthBiasSlopeFactor = 0.0f, .lineWidth = 1.0f};
    const VkPipelineMultisampleStateCreateInfo multisample{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO, .pNext = nullptr, .flags = 0,
        .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT, .sampleShadingEnable = VK_FALSE, .minSampleShading = 0.0f,
        .pSampleMask = nullptr, .alphaToCoverageEnable = VK_FALSE, .alphaToOneEnable = VK_FALSE};
    // Blending is off, so the fragment's colour replaces the background outright and the factors
    // are not used. The write mask must keep all four channels, or the masked ones would still
    // show the clear colour.
    const VkPipelineColorBlendAttachmentState blend_attachment{
        .blendEnable = VK_FALSE, .srcColorBlendFactor = VK_BLEND_FACTOR_ONE, .dstColorBlendFactor = VK_BLEND_FACTOR_ZERO,
        .colorBlendOp = VK_BLEND_OP_ADD, .srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE,
        .dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO, .alphaBlendOp = VK_BLEND_OP_ADD,
        .colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                          VK_COLOR_COMPONENT_A_BIT};
    const VkPipelineColorBlendStateCreateInfo blend{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO, .pNext = nullptr, .flags = 0,
        .logicOpEnable = VK_FALSE, .logicOp = VK_LOGIC_OP_COPY, .attachmentCount = 1,
        .pAttachments = &blend_attachment, .blendConstants = {0.0f, 0.0f, 0.0f, 0.0f}};
    // This structure only points at the state blocks above, which must therefore outlive the
    // for_rendering call. The null render pass is what makes the pipeline one for dynamic
    // rendering.
    const VkGraphicsPipelineCreateInfo pipeline_info{
        .sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, .pNext = nullptr, .flags = 0,
        .stageCount = static_cast<std::uint32_t>(stages.size()), .pStages = stages.data(),
        .pVertexInputState = &vertex_input, .pInputAssemblyState = &input_assembly, .pTessellationState = nullptr,
        .pViewportState = &viewport_state, .pRasterizationState = &rasterization, .pMultisampleState = &multisample,
        .pDepthStencilState = nullptr, .pColorBlendState = &blend, .pDynamicState = nullptr,
        .layout = (*layout)->handle(), .renderPass = VK_NULL_HANDLE, .subpass = 0,
        .basePipelineHandle = VK_NULL_HANDLE, .basePipelineIndex = -1};
    // Takes the place of a render pass's attachment description, so it has to list the formats of
    // the views rendered into, in the same order as `colors`.
    const std::array color_formats{FORMAT};
    auto pipeline = bk::pipeline::graphics::GraphicsPipeline::for_rendering(
        device, pipeline_info, {.color_formats = color_formats});
    if (!pipeline) return fail("Could not create the pipeline", pipeline.error());

    // The clear at load gives the pixels outside the triangle their colour, and the store is
    // needed because the copy reads the image after rendering ends.
    const std::array colors{bk::command::buffer::rendering::ColorAttachment{
        .view = *view, .layout = ImageLayoutColorRendering::COLOR_ATTACHMENT_OPTIMAL,
        .load_op = VK_ATTACHMENT_LOAD_OP_CLEAR, .store_op = VK_ATTACHMENT_STORE_OP_STORE, .clear_color = BACKGROUND}};
    auto rendering = bk::command::buffer::rendering::RenderingInfo::create(area, colors);
    if (!rendering) return fail("Could not describe the rendering", rendering.error());

    auto command_pool = bk::command::pool::CommandPool::create(queue, 0);
    if (!command_pool) return fail("Could not create the command pool", command_pool.error());
    auto commands = bk::command::buffer::CommandBuffer::create(*command_pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    if (!commands) return fail("Could not allocate the command buffer", commands.error());
    {
        // The command buffer keeps the image, its view, the pipeline and the
        // read-back buffer it records alive until it is recorded again.
        auto recording = (*commands)->lock_recording();
        // The buffer is submitted once, as the flag promises. The enclosing block ends the
        // recording lock before the submission further down.
        if (auto begun = recording.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT); !begun)
            return fail("Could not begin recording", begun.error());
        // Coming from the undefined layout discards the old content, which is harmless as the
        // rendering clears it. There is no earlier work to wait for, hence the top-of-pipe stage
        // and the empty source access.
        recording.image_barrier(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
                                (*view)->image(),
                                transition(VK_IMAGE_LAYOUT_UNDEFINED, ImageLayoutFinal::COLOR_ATTACHMENT_OPTIMAL, 0,
                                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT));
        recording.begin_rendering(*rendering);
        recording.bind_pipeline(*pipeline);
        // Three vertices and one instance, which is a single triangle in a triangle list.
        recording.draw(3, 1, 0, 0);
        // Rendering has to end before the copy, which is not allowed inside it.
        recording.end_rendering();
        // Makes the copy wait for the colour writes and see them, while it moves the image to the
        // layout the copy names. Without it the copy could read unfinished pixels.
        recording.image_barrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                                (*view)->image(),
                                transition(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                           ImageLayoutFinal::TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                           VK_ACCESS_TRANSFER_READ_BIT));
        // Zero row length and image height mean tightly packed rows, so a row takes 64 × 4 = 256
        // bytes. The offsets used when reading pixels rely on this.
        const VkBufferImageCopy copy{.bufferOffset = 0, .bufferRowLength = 0, .bufferImageHeight = 0,
                                     .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                     .imageOffset = {0, 0, 0}, .imageExtent = {SIDE, SIDE, 1}};
        recording.copy_image_to_buffer((*view)->image(), ImageLayoutTransferSrc::TRANSFER_SRC_OPTIMAL, *readback,
                                       {&copy, 1});
        // The copy's writes become visible to the host reading after the fence.
        recording.memory_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
        if (auto ended = recording.end(); !ended) return fail("Could not end recording", ended.error());
    }

    // Flags of 0 create the fence unsignalled; one created signalled would let the wait below
    // return before the GPU is done.
    auto fence = bk::sync::fence::Fence::create(device, 0);
    if (!fence) return fail("Could not create the fence", fence.error());
    if (auto submitted = bk::queue::submit_one_fence_only(queue, **commands, &**fence); !submitted)
        return fail("Could not submit", submitted.error());
    // The mapping has to come after this wait, since coherent memory does not make the CPU wait
    // for the GPU's copy.
    if (auto waited = (*fence)->wait(); !waited) return fail("Could not wait for the fence", waited.error());

    std::array<std::uint8_t, 4> centre{}, corner{};
    auto mapped = (*readback)->memory()->map_memory_with([&](auto& access) {
        const std::byte* pixels = access.bytes().data();
        // Row 32, column 32: (32 × 64 + 32) × 4 = byte 8320 of 16384. The pixels are copied out
        // because the mapping ends with this callback.
        std::memcpy(centre.data(), pixels + (SIDE / 2 * SIDE + SIDE / 2) * 4, centre.size());
        std::memcpy(corner.data(), pixels, corner.size());
        return bk::memory::device::mapped::MappingAccessResult::Unmap;
    });
    if (!mapped) return fail("Could not map the read-back buffer", mapped.error());

    // fmt prints these bytes as numbers, not characters. The corner keeps the clear colour and
    // should read 0 0 153 255.
    fmt::print("dynamic_rendering: centre {} {} {} {}, corner {} {} {} {}\n", centre[0], centre[1], centre[2],
               centre[3], corner[0], corner[1], corner[2], corner[3]);
    return 0;
}
