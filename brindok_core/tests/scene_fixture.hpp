// The benchmark scene's render objects built through the library on
// lavapipe, for the render pass, pipeline, descriptor and draw tests: the
// device, render pass, descriptors and pipeline with the shared render
// settings, and library images with views to render into.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

#include "brindok_core/descriptor/layout/layout.hpp"
#include "brindok_core/descriptor/pool/pool.hpp"
#include "brindok_core/descriptor/set/set.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/pipeline/graphics.hpp"
#include "brindok_core/pipeline/layout.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/render_pass/render_pass.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/shader/shader.hpp"
#include "brindok_core/tests/core_fixture.hpp"
#include "brindok_core/view/view.hpp"

namespace brindok_core::test {

// The colour format the tests render into in place of a swapchain's.
inline constexpr VkFormat SCENE_COLOR_FORMAT = VK_FORMAT_R8G8B8A8_UNORM;

// A device like the benchmark's: one queue of family 0, VK_KHR_swapchain
// (so that the render pass may end in the present layout) and the scene's
// features. Throws when it cannot be made.
device::DeviceData make_scene_device();

// A 2D image with one level and layer in device-local memory, and a 2D view
// of it with identity swizzles.
util::Shared<resource::image::Image> make_image(memory::device::NaiveDeviceMemoryAllocator& allocator,
                                                const queue::Queue& queue, VkFormat format,
                                                VkExtent2D extent, VkImageUsageFlags usage);
util::Shared<resource::image::view::ImageView> make_view(util::Shared<resource::image::Image> image,
                                                   VkImageAspectFlags aspect);

// The scene's render pass: colour attachment of `color_format`, the depth
// attachment, one subpass and the one dependency.
util::Shared<render_pass::RenderPass> make_scene_render_pass(const util::Shared<device::Device>& device,
                                                             VkFormat color_format);

// The uniform binding's layout, the one-set pool, and a set from them.
util::Shared<descriptor::layout::DescriptorSetLayout> make_scene_set_layout(
    const util::Shared<device::Device>& device);
util::Shared<descriptor::pool::DescriptorPool> make_scene_pool(const util::Shared<device::Device>& device);

// The set layout and the 80-byte vertex push-constant range.
util::Shared<pipeline::layout::PipelineLayout> make_scene_pipeline_layout(
    const util::Shared<device::Device>& device,
    util::Shared<descriptor::layout::DescriptorSetLayout> set_layout);

// Shader modules from the project's SPIR-V in <build>/src/assets (the tests
// run in the build directory).
util::Shared<shader::ShaderModule> make_shader(const util::Shared<device::Device>& device,
                                               std::vector<std::uint32_t> words);

// The scene's pipeline for `extent`, made from modules that are dropped
// again once it exists.
util::Shared<pipeline::graphics::GraphicsPipeline> make_scene_pipeline(
    const util::Shared<device::Device>& device, const render_pass::RenderPass& render_pass,
    const pipeline::layout::PipelineLayout& layout, VkExtent2D extent);

}  // namespace brindok_core::test
