#include "src/bin/brindok/brindok.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brindok_core/descriptor/layout/layout.hpp"
#include "brindok_core/descriptor/set/update.hpp"
#include "brindok_core/entry/entry.hpp"
#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/queue/submit.hpp"
#include "brindok_core/render_pass/params.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/resource/image/params/layout.hpp"
#include "brindok_core/resource/image/params/params.hpp"
#include "brindok_core/surface/surface.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/non_zero.hpp"
#include "brindok_core/util/vk_result.hpp"
#include "brindok_core/util/wait_timeout.hpp"
#include "brindok_window/create_surface.hpp"
#include "brindok_window/shell.hpp"
#include "gorlet_benches/src/portability.hpp"
#include "gorlet_benches/src/record.hpp"
#include "gorlet_benches/src/settings.hpp"
#include "platform/fatal/fatal.hpp"

namespace brindok {

namespace core = brindok_core;
namespace data = gorlet_benches::data;
namespace portability = gorlet_benches::portability;
namespace record = gorlet_benches::record;
namespace settings = gorlet_benches::settings;

using core::memory::host::HostMemoryAllocator;
using core::util::fmt::VkVersion;

namespace {

constexpr std::string_view APPLICATION_NAME = "Gorlet - brindok";

// The stop of a failed start-up `expect`, kept out of line, with the error
// rendered where it lies: a copy of it at every call would be compiled for
// nothing.
template <class E>
[[noreturn, gnu::cold, gnu::noinline]] void stop_at(std::string_view message, const E& error) {
    // An error enumeration renders as its variant does, so the program's many
    // enumerations share that one rendering instead of compiling one each.
    if constexpr (core::util::error::ErrorEnum<E>) {
        platform::fatal_debug(message, error.info());
    } else {
        platform::fatal_debug(message, error);
    }
}

// The stop of a failed check on the frame path. The error comes by value,
// so that the phase need not keep its result in memory for a stop that
// never comes.
template <class E>
[[noreturn, gnu::cold, gnu::noinline]] void stop_with(std::string_view message, E error) {
    stop_at(message, error);
}

// The value of a result, or a stop with "<message>: <error's debug rendering>".
template <class T, class E>
    requires(!std::is_void_v<T>)
T expect(std::expected<T, E>&& result, std::string_view message) {
    if (!result) [[unlikely]] {
        stop_at(message, result.error());
    }
    return std::move(*result);
}

// The same for a result the caller keeps, checked on a copy: a frame phase
// then holds the copy in registers rather than reading its result back.
template <class T, class E>
    requires(!std::is_void_v<T>)
T expect(const std::expected<T, E>& kept, std::string_view message) {
    std::expected<T, E> result = kept;
    if (!result) [[unlikely]] {
        stop_with(message, std::move(result.error()));
    }
    return std::move(*result);
}

template <class E>
void expect(const std::expected<void, E>& result, std::string_view message) {
    if (!result) [[unlikely]] {
        stop_at(message, result.error());
    }
}

// Waits for the fence without a time-out. A wait that ends unsignalled
// anyway (VK_TIMEOUT) leaves the work running, so it stops the program as a
// failure does: the fence must not be reset while still in use.
void wait_for_fence(const core::sync::fence::Fence& fence) {
    if (!expect(fence.wait(), "Could not wait for fence")) [[unlikely]] {
        stop_with("Could not wait for fence", VK_TIMEOUT);
    }
}

// Lets go of the program's owner now; the object goes when it was the last.
template <class T>
void release(T& owner) {
    [[maybe_unused]] T released = std::move(owner);
}

// Lets go of a list of owners, in list order.
template <class T>
void release(std::vector<T>& owners) {
    for (T& owner : owners) release(owner);
    owners.clear();
}

// The names among enumerated extension properties.
template <class Offered>
std::vector<std::string_view> extension_names(const Offered& offered) {
    std::vector<std::string_view> names;
    for (const auto& extension : offered) {
        if (extension) names.push_back(extension->extension_name.text());
    }
    return names;
}

// Start-up's portability choices, made in macOS builds only. Templates on
// what enumerates: a build that skips the enumeration then compiles none of
// it, where a discarded branch in a plain function would still instantiate
// every template it names.
template <class Entry>
void choose_portable_instance(const Entry& entry, std::span<const char* const> window_extensions,
                              portability::InstanceChoice& choice, std::span<const char* const>& extensions) {
    if constexpr (portability::ENUMERATE_PORTABILITY) {
        const auto offered = expect(entry.instance_extensions(), "Could not enumerate instance extensions");
        choice = portability::instance_choice(window_extensions, extension_names(offered));
        extensions = choice.extensions;
    }
}

template <class PhysicalDevice>
void choose_portable_device_extensions(const PhysicalDevice& physical_device, std::vector<const char*>& chosen,
                                       std::span<const char* const>& extensions) {
    if constexpr (portability::ENUMERATE_PORTABILITY) {
        const auto offered =
            expect(physical_device.extensions_properties(), "Could not enumerate device extensions");
        chosen = portability::device_extensions(settings::DEVICE_EXTENSIONS, extension_names(offered));
        extensions = chosen;
    }
}

using Allocator = core::memory::device::NaiveDeviceMemoryAllocator;

Shared<core::resource::buffer::Buffer> create_buffer(const Shared<core::device::Device>& device,
                                                      const core::queue::Queue& queue, Allocator& allocator,
                                                      const settings::BufferSettings& buffer, std::string_view message) {
    return expect(core::resource::buffer::Buffer::create(
                      device, expect(core::util::non_zero::NonZeroU64::from(buffer.size), message), buffer.usage,
                      core::queue::sharing_mode::SharingMode(queue),
                      core::resource::buffer::BufferAllocatorParams<Allocator>::Some(allocator,
                                                                                     buffer.memory_properties)),
                  message);
}

// Copies a mesh table into a host-coherent buffer: one map, copy and unmap.
template <class Table>
void upload_table(const core::resource::buffer::Buffer& buffer, const Table& table, std::string_view message) {
    const auto& memory = buffer.memory();
    if (!memory) {
        platform::fatal("A mesh buffer has no memory");
    }
    expect(memory->map_memory_with([&table](core::memory::device::mapped::DeviceMemoryMappingAccess& access) {
               access.write_slice(table, 0);
               return core::memory::device::mapped::MappingAccessResult::Unmap;
           }),
           message);
}

}  // namespace

[[gnu::cold]] Brindok::Brindok(Objects objects, VkExtent2D extent)
    : objects_(std::move(objects)) {
    const Objects& o = objects_;
    const auto& uniform_memory = o.uniform_buffer->memory();
    if (!uniform_memory) {
        platform::fatal("The uniform buffer has no memory");
    }
    frame_ = FrameState{
        .vk = &o.device->table(),
        .uniform_memory = &*uniform_memory,
        .command_buffer = o.command_buffer.get(),
        .descriptor_set = o.descriptor_set.get(),
        .queue = o.queue.get(),
        .render_finished = o.render_finished.semaphore().get(),
        .image_available = o.image_available.semaphore().get(),
        .fence = o.fence.get(),
        .target = nullptr,
        .target_count = 0,
        .scene = {.render_pass = o.render_pass->handle(),
                  .framebuffer = VK_NULL_HANDLE,
                  .extent = extent,
                  .clear_values = settings::CLEAR_VALUES,
                  .descriptor_set = VK_NULL_HANDLE,
                  .pipeline_layout = o.pipeline_layout->handle(),
                  .pipeline = o.pipeline->handle(),
                  .vertex_buffer = o.vertex_buffer->handle(),
                  .normal_buffer = o.normal_buffer->handle(),
                  .index_buffer = o.index_buffer->handle()},
        .targets = {},
    };
    // One framebuffer was made per colour view, so an index within the one
    // list is within the other.
    if (o.framebuffers.size() != o.color_views.size()) {
        platform::fatal("The framebuffers do not match the colour views");
    }
    // Each colour view shows its swapchain image for the whole run, so the
    // image behind the view at each index is looked up here and not per frame.
    for (std::size_t i = 0; i < o.color_views.size(); ++i) {
        const Shared<core::swapchain::image::SwapchainImage>* image =
            o.color_views[i]->image().try_swapchain_image();
        if (image == nullptr) {
            platform::fatal("A colour view does not show a swapchain image");
        }
        frame_.targets.push_back({.framebuffer = o.framebuffers[i]->handle(), .image = image->get()});
    }
    frame_.target_count = static_cast<std::uint32_t>(frame_.targets.size());
}

[[gnu::cold]] Brindok Brindok::bring_up(const platform::window::Window& window) noexcept {
    auto entry = expect(core::entry::Entry::create(), "Could not create entry");

    // Prepared so that a debugging session can switch it on; the benchmark
    // runs without layers.
    [[maybe_unused]] const char* const validation_layer = settings::VALIDATION_LAYER_NAME;

    const auto window_extensions = brindok_window::shell::required_extensions(window);
    std::span<const char* const> extensions = window_extensions;
    portability::InstanceChoice portable_instance;
    choose_portable_instance(entry, window_extensions, portable_instance, extensions);
    const core::instance::ApplicationInfo application_info{
        .application_name = std::string(APPLICATION_NAME),
        .engine_name = std::string(APPLICATION_NAME),
        .application_version = VkVersion::create(0, 1, 0),
        .engine_version = VkVersion::create(0, 1, 0),
        .api_version = VkVersion::create(1, 2, 0),
    };
    auto instance = expect(core::instance::Instance::create(std::move(entry), application_info, {}, extensions,
                                                            HostMemoryAllocator::Unspecified(),
                                                            core::instance::debug::DebugCallback::None(),
                                                            portable_instance.flags),
                           "Could not create instance");

    core::surface::Surface surface =
        expect(brindok_window::shell::create_surface(instance, window), "Could not create surface");

    auto physical_devices =
        expect(core::instance::Instance::physical_devices(instance), "Could not enumerate physical devices");
    if (physical_devices.empty()) {
        platform::fatal("No physical devices found");
    }
    const std::size_t device_index = data::physical_device_index();
    core::physical_device::PhysicalDevice physical_device =
        device_index < physical_devices.size() ? physical_devices[device_index] : physical_devices[0];
    physical_devices.clear();

    const auto families = physical_device.queue_family_properties();
    std::optional<std::uint32_t> queue_family;
    for (std::uint32_t index = 0; index < families.size(); ++index) {
        const bool supported = expect(surface.physical_device_surface_support(physical_device, index),
                                      "Could not query surface support");
        if (supported && (families[index].queueFlags & settings::QUEUE_FLAGS) == settings::QUEUE_FLAGS) {
            queue_family = index;
            break;
        }
    }
    if (!queue_family) {
        platform::fatal("Could not find fitting queue family");
    }

    const core::device::QueueCreateInfo queue_request{.queue_family_index = *queue_family,
                                                      .queue_priorities = {settings::QUEUE_PRIORITY}};
    std::span<const char* const> device_extensions = settings::DEVICE_EXTENSIONS;
    std::vector<const char*> portable_device_extensions;
    choose_portable_device_extensions(physical_device, portable_device_extensions, device_extensions);
    auto device_data = expect(core::device::Device::create(physical_device, std::span(&queue_request, 1),
                                                           device_extensions, settings::DEVICE_FEATURES),
                              "Could not create device");
    if (device_data.queues.empty()) {
        platform::fatal("The device came without a queue");
    }
    Shared<core::device::Device> device = std::move(device_data.device);
    Shared<core::queue::Queue> queue = std::move(device_data.queues.front());
    device_data.queues.clear();

    auto allocator = core::memory::device::NaiveDeviceMemoryAllocator::create(device);

    const auto formats =
        expect(surface.physical_device_surface_formats(device->physical_device()), "Could not query surface formats");
    if (formats.empty()) {
        platform::fatal("The surface reports no formats");
    }
    const VkSurfaceFormatKHR surface_format = formats[0];
    const VkSurfaceCapabilitiesKHR capabilities = expect(
        surface.physical_device_surface_capabilities(device->physical_device()), "Could not query surface capabilities");
    const std::uint32_t image_count = settings::swapchain_image_count(capabilities);
    const platform::window::WindowSize window_size = window.framebuffer_size();
    const VkExtent2D extent = settings::swapchain_extent(capabilities, {window_size.width, window_size.height});
    const auto width = core::util::non_zero::NonZeroU32::from(extent.width);
    const auto height = core::util::non_zero::NonZeroU32::from(extent.height);
    if (image_count == 0 || !width || !height) {
        platform::fatal(fmt::format("The surface allows {} images of {}x{}", image_count, extent.width, extent.height));
    }
    const auto size = core::resource::image::params::ImageSize::new_2d(
        *width, *height, settings::SWAPCHAIN_ARRAY_LAYERS,
        core::resource::image::params::MipmapLevels::One());

    const core::swapchain::SwapchainCreateInfo swapchain_info{
        .image_info = {.min_image_count = image_count,
                       .image_format = surface_format.format,
                       .image_color_space = surface_format.colorSpace,
                       .image_size = size,
                       .image_usage = settings::SWAPCHAIN_IMAGE_USAGE},
        .sharing_mode = core::queue::sharing_mode::SharingMode(*queue),
        .pre_transform = settings::swapchain_pre_transform(capabilities),
        .composite_alpha = settings::COMPOSITE_ALPHA,
        .present_mode = settings::PRESENT_MODE,
        .clipped = settings::SWAPCHAIN_CLIPPED == VK_TRUE,
    };
    // What every frame touches shares one page: the swapchain and its images,
    // the frame's synchronisation and command buffer, the uniform buffer with
    // its mapping state, and the descriptor set. The calls keep their order.
    core::util::ObjectArena frame_objects;
    auto placing_swapchain = frame_objects.place();
    auto swapchain_data =
        expect(core::swapchain::Swapchain::create(device, std::move(surface), swapchain_info),
               "Could not create swapchain");
    placing_swapchain.end();

    namespace image = core::resource::image;
    namespace view = core::resource::image::view;
    const auto single_level_2d = image::params::ImageViewRange::Type2D(0, 1, 0);
    std::vector<Shared<view::ImageView>> color_views;
    color_views.reserve(swapchain_data.images.size());
    for (Shared<core::swapchain::image::SwapchainImage>& swapchain_image : swapchain_data.images) {
        color_views.push_back(expect(view::ImageView::create(view::MixedDynImage(std::move(swapchain_image)), single_level_2d,
                                                             std::nullopt, settings::COLOR_VIEW_COMPONENTS,
                                                             VK_IMAGE_ASPECT_COLOR_BIT),
                                     "Could not create present image view"));
    }
    swapchain_data.images.clear();

    auto depth_image = expect(
        image::Image::create(device, settings::DEPTH_FORMAT, image::params::ImageSizeInfo::General(size),
                             image::params::ImageTilingAndLayout::OptimalUndefined(), settings::DEPTH_IMAGE_USAGE,
                             core::queue::sharing_mode::SharingMode(*queue),
                             image::ImageAllocatorParams<Allocator>::Some(
                                 allocator, settings::DEPTH_MEMORY_PROPERTIES)),
        "Could not create depth image");
    auto depth_view = expect(view::ImageView::create(view::MixedDynImage(std::move(depth_image)), single_level_2d,
                                                     std::nullopt, VkComponentMapping{}, VK_IMAGE_ASPECT_DEPTH_BIT),
                             "Could not create depth image view");

    auto placing_sync = frame_objects.place();
    auto fence = expect(core::sync::fence::Fence::create(device, settings::FENCE_FLAGS),
                        "Could not create fence");
    auto image_available = expect(core::sync::semaphore::Semaphore::binary(device),
                                  "Could not create sempahore");
    auto render_finished = expect(core::sync::semaphore::Semaphore::binary(device),
                                  "Could not create sempahore");
    auto command_pool = expect(core::command::pool::CommandPool::create(*queue, settings::COMMAND_POOL_FLAGS),
                               "Could not create command pool");
    auto command_buffer = expect(core::command::buffer::CommandBuffer::create(
                                     command_pool, settings::COMMAND_BUFFER_LEVEL),
                                 "Could not allocate command buffer");
    placing_sync.end();

    // ---- Scene resources and pipeline ----

    if (color_views.empty()) {
        platform::fatal("The swapchain has no images");
    }
    namespace rp = core::render_pass;
    // The attachments and the colour reference are the shared settings'.
    const auto raw_attachments = settings::render_pass_attachments(color_views[0]->format());
    const auto color_attachment = rp::params::AttachmentDescription::from_raw(raw_attachments[0]);
    const auto depth_attachment = rp::params::AttachmentDescription::from_raw(raw_attachments[1]);
    const std::array color_references{
        rp::params::AttachmentReference::from_raw(settings::COLOR_ATTACHMENT_REFERENCE)};
    const auto depth_layout = image::params::ImageLayoutAttachment::from(depth_attachment.raw().finalLayout);
    if (!depth_layout) {
        platform::fatal(fmt::format("Could not convert {}.final_layout into ImageLayoutAttachment: {}", "depth",
                                    depth_layout.error()));
    }
    const auto depth_reference =
        rp::params::AttachmentReference::create(settings::DEPTH_ATTACHMENT_REFERENCE.attachment, *depth_layout);
    const std::array subpasses{rp::params::SubpassDescription::create(
        std::nullopt, rp::params::ColorAttachments{color_references}, &depth_reference, std::nullopt)};
    const std::array attachments{color_attachment, depth_attachment};
    auto render_pass = expect(rp::RenderPass::create(device, attachments, subpasses,
                                                     std::span(&settings::SUBPASS_DEPENDENCY, 1)),
                              "Could not create render pass");

    std::vector<Shared<core::framebuffer::Framebuffer>> framebuffers;
    framebuffers.reserve(color_views.size());
    for (const Shared<view::ImageView>& color_view : color_views) {
        framebuffers.push_back(expect(
            core::framebuffer::Framebuffer::create(render_pass, {color_view, depth_view},
                                                   VkExtent2D{size->width(), size->height()}, size->array_layers()),
            "Could not create frame buffer"));
    }

    auto index_buffer = create_buffer(device, *queue, allocator, settings::INDEX_BUFFER, "Could not create index buffer");
    auto vertex_buffer =
        create_buffer(device, *queue, allocator, settings::VERTEX_BUFFER, "Could not create vertex buffer");
    auto normal_buffer =
        create_buffer(device, *queue, allocator, settings::NORMAL_BUFFER, "Could not create normal buffer");
    auto placing_uniform = frame_objects.place();
    auto uniform_buffer =
        create_buffer(device, *queue, allocator, settings::UNIFORM_BUFFER, "Could not create uniform buffer");
    placing_uniform.end();

    namespace descriptor = core::descriptor;
    const std::array pool_sizes{
        descriptor::pool::DescriptorPoolSize{settings::DESCRIPTOR_POOL_SIZE.type,
                                             settings::DESCRIPTOR_POOL_SIZE.descriptorCount}};
    auto descriptor_pool = expect(
        descriptor::pool::DescriptorPool::create(device, settings::DESCRIPTOR_POOL_FLAGS,
                                                 settings::DESCRIPTOR_POOL_MAX_SETS, pool_sizes, std::nullopt),
        "Could not create descriptor set pool");
    const std::array bindings{descriptor::layout::params::DescriptorSetLayoutBinding(
        descriptor::layout::params::DescriptorSetLayoutBinding::Generic{
            descriptor::layout::params::DescriptorSetLayoutBindingGenericType::UNIFORM_BUFFER,
            settings::UNIFORM_BINDING.descriptorCount, settings::UNIFORM_BINDING.stageFlags})};
    auto set_layout = expect(descriptor::layout::DescriptorSetLayout::create(
                                 device, settings::DESCRIPTOR_SET_LAYOUT_FLAGS, bindings),
                             "Could not create descriptor set layout");
    auto placing_set = frame_objects.place();
    auto descriptor_set = expect(descriptor::set::DescriptorSet::create(descriptor_pool, set_layout),
                                 "Could not allocate descriptor set");
    placing_set.end();

    auto vertex_shader = expect(core::shader::ShaderModule::create(device, data::vertex_shader()),
                                "Could not create vertex shader");
    auto fragment_shader = expect(core::shader::ShaderModule::create(device, data::fragment_shader()),
                                  "Could not create fragment shader module");

    // The pipeline layout is the last user of the program's own layout owner.
    const std::array push_constant_ranges{core::pipeline::layout::PushConstantRange{
        .stage_flags = settings::PUSH_CONSTANT_RANGE.stageFlags,
        .offset_div_four = settings::PUSH_CONSTANT_RANGE.offset / 4,
        .size_div_four = settings::PUSH_CONSTANT_RANGE.size / 4}};
    auto pipeline_layout = expect(core::pipeline::layout::PipelineLayout::create(
                                      device, {std::move(set_layout)}, push_constant_ranges),
                                  "Could not create pipeline layout");

    const settings::ScenePipelineState pipeline_state(vertex_shader->handle(), fragment_shader->handle(),
                                                      pipeline_layout->handle(), render_pass->handle(), extent);
    auto pipeline = expect(core::pipeline::graphics::GraphicsPipeline::from_create_info(
                               device, pipeline_state.create_info()),
                           "Could not create graphics pipeline");

    return Brindok(Objects{
                       .instance = std::move(instance),
                       .device = std::move(device),
                       .queue = std::move(queue),
                       .allocator = std::move(allocator),
                       .swapchain = std::move(swapchain_data.swapchain),
                       .color_views = std::move(color_views),
                       .depth_view = std::move(depth_view),
                       .fence = std::move(fence),
                       .image_available = std::move(image_available),
                       .render_finished = std::move(render_finished),
                       .command_pool = std::move(command_pool),
                       .command_buffer = std::move(command_buffer),
                       .render_pass = std::move(render_pass),
                       .framebuffers = std::move(framebuffers),
                       .index_buffer = std::move(index_buffer),
                       .vertex_buffer = std::move(vertex_buffer),
                       .normal_buffer = std::move(normal_buffer),
                       .uniform_buffer = std::move(uniform_buffer),
                       .descriptor_pool = std::move(descriptor_pool),
                       .descriptor_set = std::move(descriptor_set),
                       .vertex_shader = std::move(vertex_shader),
                       .fragment_shader = std::move(fragment_shader),
                       .pipeline_layout = std::move(pipeline_layout),
                       .pipeline = std::move(pipeline),
                   },
                   extent);
}

[[gnu::cold]] void Brindok::upload() noexcept {
    const Objects& o = objects_;
    {
        const auto command_buffer = o.command_buffer->lock_handle();
        record::record_depth_transition(*frame_.vk, *command_buffer, (*o.depth_view->image()).handle());
    }
    expect(core::queue::submit_one_fence_only(*o.queue, *o.command_buffer, o.fence.get()),
           "Could not submit depth image layout transition");
    wait_for_fence(*o.fence);
    expect(o.fence->reset(), "Could not reset fence");

    upload_table(*o.index_buffer, data::MESH_INDICES, "Could not map index buffer memory");
    upload_table(*o.vertex_buffer, data::MESH_POSITIONS, "Could not map vertex buffer memory");
    upload_table(*o.normal_buffer, data::MESH_NORMALS, "Could not map normal buffer memory");

    namespace update = core::descriptor::set::update;
    const auto descriptor_set = o.descriptor_set->lock_handle();
    const std::array buffer_infos{
        update::DescriptorBufferInfo::create(*o.uniform_buffer, settings::UNIFORM_WRITE_OFFSET, o.uniform_buffer->size())};
    const std::array writes{update::DescriptorSetWrite::create(
        *descriptor_set, settings::UNIFORM_BINDING.binding, settings::UNIFORM_WRITE_ARRAY_ELEMENT,
        update::DescriptorSetWriteData::Buffer{update::DescriptorTypeBuffer::UNIFORM_BUFFER, buffer_infos})};
    o.descriptor_set->update(writes, std::span<const update::DescriptorSetCopy>{});
}

namespace {

// The frame phases check a result where it lies: `expect` takes it by value
// and hands the value back as a copy, and that round trip keeps small results
// in memory on every frame. Same stop, same message.
template <class T, class E>
[[gnu::always_inline]] inline const T& frame_expect(const std::expected<T, E>& result, std::string_view message) {
    if (!result) [[unlikely]] {
        stop_with(message, result.error());
    }
    return *result;
}

template <class E>
[[gnu::always_inline]] inline void frame_expect(const std::expected<void, E>& result, std::string_view message) {
    if (!result) [[unlikely]] {
        stop_with(message, result.error());
    }
}

// The stop of an acquired index beyond the images, out of line. The count
// comes by reference, kept so by `noipa`: the check then compares with it in
// memory instead of loading it into the stop's argument register first.
[[noreturn, gnu::cold, gnu::noipa]] void stop_index_beyond(std::uint32_t index, const std::uint32_t& framebuffers) {
    platform::fatal(fmt::format("Acquired image index {} is beyond the {} framebuffers", index, framebuffers));
}

// The stop of a failed fence wait or reset, with the message of that call.
[[noreturn, gnu::cold, gnu::noinline]] void stop_fence(core::sync::fence::error::FenceWaitResetError error) {
    if (error.step() == core::sync::fence::error::FenceWaitResetError::Step::Wait) {
        stop_with("Could not wait for fence", error.error());
    }
    stop_with("Could not reset fence", error.error());
}

// Whether the fence was signalled and reset, or the stop of the call that
// failed; checked where the result lies, as `frame_expect` does.
[[gnu::always_inline]] inline bool fence_reset(
    const std::expected<bool, core::sync::fence::error::FenceWaitResetError>& done) {
    if (!done) [[unlikely]] {
        stop_fence(done.error());
    }
    return *done;
}

}  // namespace

void Brindok::acquire() noexcept {
    const Objects& o = objects_;
    FrameState& f = frame_;
    const auto acquired =
        o.swapchain->acquire_next(core::util::WaitTimeout::Forever(),
                                  core::swapchain::AcquireSynchronization::Semaphore(o.image_available));
    const std::uint32_t index = expect(acquired, "Could not acquire next image").index();
    // One framebuffer and one image per swapchain image: the present uses
    // the target checked here, and the record its framebuffer, set in the
    // scene here while the target is in a register.
    if (index >= f.target_count) [[unlikely]] {
        stop_index_beyond(index, f.target_count);
    }
    f.target = f.targets.data() + index;
    f.scene.framebuffer = f.target->framebuffer;
}

void Brindok::write_uniform(const data::UniformData& uniform) noexcept {
    namespace mapped = core::memory::device::mapped;
    // The first frame maps the memory; it stays mapped until the buffer goes.
    // A failed flush stops inside the callable: the stop releases nothing, so
    // the held mapping lock does not matter.
    frame_expect(frame_.uniform_memory->map_memory_with([&](mapped::DeviceMemoryMappingAccess& access) {
        access.write_slice(std::span(&uniform, 1), 0);
        frame_expect(access.flush(), "Could not flush uniform data memory");
        return mapped::MappingAccessResult::Continue;
    }),
                 "Could not map uniform data memory");
}

void Brindok::record(float t) noexcept {
    FrameState& f = frame_;
    // The program records on these handles itself, so it locks them as the
    // library would (a held lock stops the run): command buffer first, then
    // the set; released in reverse order.
    const auto command_buffer = f.command_buffer->lock_handle();
    // Read before the set's lock: one register fewer is held across it.
    const VkCommandBuffer handle = *command_buffer;
    const auto descriptor_set = f.descriptor_set->lock_handle();
    // The scene is recorded from where it lies: the acquisition has set its
    // framebuffer, and the set's handle is the one locked here.
    f.scene.descriptor_set = *descriptor_set;
    record::record_scene(*f.vk, handle, f.scene, t, draws_);
}

void Brindok::submit() noexcept {
    const FrameState& f = frame_;
    // Start-up made the fence; saying so spares the submission its branch
    // for a submit without one.
    if (f.fence == nullptr) std::unreachable();
    frame_expect(core::queue::submit_one(*f.queue, *f.image_available, settings::SUBMIT_WAIT_STAGE, *f.command_buffer,
                                         *f.render_finished, f.fence),
                 "Could not submit frame");
}

void Brindok::present() noexcept {
    const FrameState& f = frame_;
    frame_expect(core::queue::present_one_overall(*f.queue, *f.render_finished, *f.target->image),
                 "Could not present");
}

void Brindok::wait() noexcept {
    // The wait and the reset under one hold of the fence's lock. A wait that
    // ends unsignalled anyway (VK_TIMEOUT) leaves the work running and the
    // fence not reset, so it stops as a failure does.
    if (!fence_reset(frame_.fence->wait_then_reset(core::util::WaitTimeout::Forever()))) [[unlikely]] {
        stop_with("Could not wait for fence", VK_TIMEOUT);
    }
}

[[gnu::cold]] void Brindok::clean_up() noexcept {
    Objects& o = objects_;
    expect(o.device->wait_idle(), "Could not wait for device");
    frame_ = FrameState{};

    release(o.pipeline);
    release(o.pipeline_layout);
    release(o.fragment_shader);
    release(o.vertex_shader);
    release(o.descriptor_set);
    release(o.descriptor_pool);
    release(o.uniform_buffer);
    release(o.normal_buffer);
    release(o.vertex_buffer);
    release(o.index_buffer);
    release(o.framebuffers);
    release(o.render_pass);
    release(o.command_buffer);
    release(o.command_pool);
    release(o.render_finished);
    release(o.image_available);
    release(o.fence);
    release(o.depth_view);
    release(o.color_views);
    release(o.swapchain);
    release(o.allocator);
    release(o.queue);
    release(o.device);
    release(o.instance);
}

}  // namespace brindok
