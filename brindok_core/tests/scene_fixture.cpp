/*
 * Builds the benchmark scene's Vulkan objects through the library from the constants in the
 * benchmark settings, so that tests and benchmarks share one set of render settings. Each maker
 * passes the library's result through value_or_throw with a short label, so callers get a finished
 * object and need no error handling. The device comes first; the pipeline layout needs the set
 * layout, and the pipeline comes last because it needs the render pass and the pipeline layout.
 * Images need an allocator and a queue as well, and a view is made from a finished image.
 */
#include "brindok_core/tests/scene_fixture.hpp"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "gorlet_benches/src/settings.hpp"

namespace brindok_core::test {

namespace settings = gorlet_benches::settings;
using namespace resource::image::params;

device::DeviceData make_scene_device() {
    const device::QueueCreateInfo request{
        .queue_family_index = 0,
        .queue_priorities = {settings::QUEUE_PRIORITY},
    };
    // The span points at the local `request`, which lives until the call has returned.
    return value_or_throw(
        device::Device::create(first_physical_device(make_instance()), std::span(&request, 1),
                               settings::DEVICE_EXTENSIONS, settings::DEVICE_FEATURES,
                               memory::host::HostMemoryAllocator::Unspecified()),
        "device");
}

util::Shared<resource::image::Image> make_image(memory::device::NaiveDeviceMemoryAllocator& allocator,
                                                const queue::Queue& queue, VkFormat format,
                                                VkExtent2D extent, VkImageUsageFlags usage) {
    using resource::image::Image;
    using resource::image::ImageAllocatorParams;
    const queue::sharing_mode::SharingMode sharing_mode(queue);
    // Both sides of the extent must be non-zero: the NonZeroU32 conversions are unwrapped with
    // value(), with no fallback. The image starts in the undefined layout, so its first use has to
    // transition it.
    return value_or_throw(
        Image::create(allocator.device(), format,
                      ImageSize::new_2d(util::non_zero::NonZeroU32::from(extent.width).value(),
                                        util::non_zero::NonZeroU32::from(extent.height).value(), 1,
                                        MipmapLevels::One()),
                      ImageTilingAndLayout::OptimalUndefined(), usage, sharing_mode,
                      ImageAllocatorParams<memory::device::NaiveDeviceMemoryAllocator>::Some(
                          allocator, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)),
        "image");
}

util::Shared<resource::image::view::ImageView> make_view(util::Shared<resource::image::Image> image,
                                                   VkImageAspectFlags aspect) {
    // The image owner is moved into the view, so a caller that still needs the image passes a
    // copy. The range covers the single level and layer that make_image creates, and `aspect` has
    // to suit the image's format.
    return value_or_throw(resource::image::view::ImageView::create(std::move(image), ImageViewRange::Type2D(0, 1, 0),
                                                             std::nullopt, settings::COLOR_VIEW_COMPONENTS,
                                                             aspect),
                          "image view");
}

util::Shared<render_pass::RenderPass> make_scene_render_pass(const util::Shared<device::Device>& device,
                                                             VkFormat color_format) {
    using namespace render_pass;
    using namespace render_pass::params;
    const auto raw = settings::render_pass_attachments(color_format);
    // The attachments keep the order of the settings, because the references below name them by
    // index.
    const std::array attachments{AttachmentDescription::from_raw(raw[0]),
                                 AttachmentDescription::from_raw(raw[1])};
    const std::array color{AttachmentReference::from_raw(settings::COLOR_ATTACHMENT_REFERENCE)};
    // Passed to the subpass by address, so it is a named local that outlives the
    // RenderPass::create call, as `color` is.
    const auto depth = AttachmentReference::from_raw(settings::DEPTH_ATTACHMENT_REFERENCE);
    const std::array subpasses{
        SubpassDescription::create(std::nullopt, ColorAttachments{.color = color}, &depth, std::nullopt)};
    const std::array dependencies{settings::SUBPASS_DEPENDENCY};
    return value_or_throw(RenderPass::create(device, attachments, subpasses, dependencies), "render pass");
}

util::Shared<descriptor::layout::DescriptorSetLayout> make_scene_set_layout(
    const util::Shared<device::Device>& device) {
    using descriptor::layout::params::DescriptorSetLayoutBinding;
    // Only the count and the stages are read from UNIFORM_BINDING. The type is spelled out here,
    // so a change of type in the settings has to be repeated in this line.
    const std::array bindings{DescriptorSetLayoutBinding(DescriptorSetLayoutBinding::Generic{
        descriptor::layout::params::DescriptorSetLayoutBindingGenericType::UNIFORM_BUFFER,
        settings::UNIFORM_BINDING.descriptorCount, settings::UNIFORM_BINDING.stageFlags})};
    return value_or_throw(descriptor::layout::DescriptorSetLayout::create(
                              device, settings::DESCRIPTOR_SET_LAYOUT_FLAGS, bindings),
                          "descriptor set layout");
}

util::Shared<descriptor::pool::DescriptorPool> make_scene_pool(const util::Shared<device::Device>& device) {
    const std::array sizes{descriptor::pool::DescriptorPoolSize{settings::DESCRIPTOR_POOL_SIZE.type,
                                                                settings::DESCRIPTOR_POOL_SIZE.descriptorCount}};
    return value_or_throw(descriptor::pool::DescriptorPool::create(device, settings::DESCRIPTOR_POOL_FLAGS,
                                                                   settings::DESCRIPTOR_POOL_MAX_SETS, sizes,
                                                                   std::nullopt),
                          "descriptor pool");
}

util::Shared<pipeline::layout::PipelineLayout> make_scene_pipeline_layout(
    const util::Shared<device::Device>& device,
    util::Shared<descriptor::layout::DescriptorSetLayout> set_layout) {
    // The settings give bytes as Vulkan does, while this range counts 32-bit words: the 80-byte
    // range becomes a size of 20. Offset and size must be multiples of 4, since the division would
    // drop a remainder.
    const std::array ranges{pipeline::layout::PushConstantRange{
        settings::PUSH_CONSTANT_RANGE.stageFlags, settings::PUSH_CONSTANT_RANGE.offset / 4,
        settings::PUSH_CONSTANT_RANGE.size / 4}};
    // The one set layout is moved in and becomes set 0.
    return value_or_throw(pipeline::layout::PipelineLayout::create(device, {std::move(set_layout)}, ranges),
                          "pipeline layout");
}

util::Shared<shader::ShaderModule> make_shader(const util::Shared<device::Device>& device,
                                               std::vector<std::uint32_t> words) {
    return value_or_throw(shader::ShaderModule::create(device, std::move(words)), "shader module");
}

util::Shared<pipeline::graphics::GraphicsPipeline> make_scene_pipeline(
    const util::Shared<device::Device>& device, const render_pass::RenderPass& render_pass,
    const pipeline::layout::PipelineLayout& layout, VkExtent2D extent) {
    // Both modules must live until the pipeline has been created, because the state below holds
    // only their raw handles. Vulkan does not need them afterwards, so they are released on
    // return.
    const auto vertex = make_shader(device, gorlet_benches::data::vertex_shader());
    const auto fragment = make_shader(device, gorlet_benches::data::fragment_shader());
    // The render pass and the layout also go in as raw handles, and no owner of either is passed
    // on. The caller's objects must stay alive at least until this function returns.
    const settings::ScenePipelineState state(vertex->handle(), fragment->handle(), layout.handle(),
                                             render_pass.handle(), extent);
    return value_or_throw(pipeline::graphics::GraphicsPipeline::from_create_info(device, state.create_info()),
                          "pipeline");
}

}  // namespace brindok_core::test
