/*
 * Renders a benchmark scene through Vulkan, from start-up to an ordered teardown. The bring-up
 * runs a chain of creation steps, each fed by the results of earlier ones, and moves the owners
 * into one object that the later phases share. The upload then prepares the depth image, the mesh
 * buffers and the descriptor set, and has to finish before the first frame. A frame runs as
 * acquire, uniform write, record, submit, present and wait, tied together by the stored image
 * index, two semaphores and one fence. Failures are not handed back to the caller: the checks end
 * the program with a message naming the step.
 */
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
#include "brindok_core/fmt/vulkan.hpp"
#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/render_pass/params.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/resource/image/params/layout.hpp"
#include "brindok_core/resource/image/params/params.hpp"
#include "brindok_core/submit/submit.hpp"
#include "brindok_core/surface/surface.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/non_zero.hpp"
#include "brindok_core/util/vk_result.hpp"
#include "brindok_core/util/wait_timeout.hpp"
#include "brindok_window/create_surface.hpp"
#include "brindok_window/shell.hpp"
#include "gorlet_benches/src/portability.hpp"
#include "gorlet_benches/src/settings.hpp"
#include "platform/fatal/fatal.hpp"

namespace brindok {

namespace core = brindok_core;
namespace data = gorlet_benches::data;
namespace portability = gorlet_benches::portability;
namespace settings = gorlet_benches::settings;

using core::memory::host::HostMemoryAllocator;
using core::util::fmt::VkVersion;

namespace {

// Given to the instance as both the application name and the engine name.
constexpr std::string_view APPLICATION_NAME = "Gorlet - brindok";

// The stop of a failed `expect`, with the error rendered where it lies.
template <class E>
[[noreturn]] void stop_at(std::string_view message, const E& error) {
    // An error enumeration renders as its variant does, so the program's many
    // enumerations share that one rendering instead of compiling one each.
    if constexpr (core::util::error::ErrorEnum<E>) {
        platform::fatal_debug(message, error.info());
    } else {
        platform::fatal_debug(message, error);
    }
}

// The stop of a failed check on the frame path, with the error by value.
template <class E>
[[noreturn]] void stop_with(std::string_view message, E error) {
    stop_at(message, error);
}

// The value of a result, or a stop with "<message>: <error's debug rendering>".
template <class T, class E>
    requires(!std::is_void_v<T>)
T expect(std::expected<T, E>&& result, std::string_view message) {
    if (!result) [[unlikely]] {
        stop_at(message, result.error());
    }
    // The value leaves by move, so owners that cannot be copied pass through, and the caller gets
    // an object of its own instead of a reference into a result that is about to end.
    return std::move(*result);
}

// A result without a value would match the template above with T = void; the requires clause there
// rules that out, so such results come here.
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
    // Two outcomes are told apart here: an error stops inside `expect`, while the bool it returns
    // says whether the fence was signalled, and false leads to the VK_TIMEOUT stop.
    if (!expect(fence.wait(), "Could not wait for fence")) [[unlikely]] {
        stop_with("Could not wait for fence", VK_TIMEOUT);
    }
}

// Lets go of the program's owner now; the object goes when it was the last.
template <class T>
void release(T& owner) {
    // The local takes over what the owner held and is destroyed at the closing brace, so the owner
    // stays behind moved-from. This works for shared owners and for plain members such as the
    // allocator and the semaphores.
    [[maybe_unused]] T released = std::move(owner);
}

// Lets go of a list of owners, in list order.
template <class T>
void release(std::vector<T>& owners) {
    // One element at a time, because the standard leaves open in which order clear() destroys
    // elements.
    for (T& owner : owners) release(owner);
    owners.clear();
}

// The names among enumerated extension properties.
template <class Offered>
std::vector<std::string_view> extension_names(const Offered& offered) {
    // The views hold no text of their own, so the enumeration they were taken from has to outlive
    // every use of them.
    std::vector<std::string_view> names;
    for (const auto& extension : offered) {
        // An entry that tests false carries no extension to read and is left out, so the list can
        // be shorter than the enumeration.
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
    // Where the constant is false, both output arguments stay as the caller set them up: the
    // extension list remains the window's own.
    if constexpr (portability::ENUMERATE_PORTABILITY) {
        const auto offered = expect(entry.instance_extensions(), "Could not enumerate instance extensions");
        choice = portability::instance_choice(window_extensions, extension_names(offered));
        // From here on the caller's span refers to the list in choice, which is why choice belongs
        // to the caller and not to this function.
        extensions = choice.extensions;
    }
}

// The device's counterpart of the choice above: it starts from the shared settings' device
// extensions instead of the window's, and without the enumeration it leaves the span on those
// settings.
template <class PhysicalDevice>
void choose_portable_device_extensions(const PhysicalDevice& physical_device, std::vector<const char*>& chosen,
                                       std::span<const char* const>& extensions) {
    if constexpr (portability::ENUMERATE_PORTABILITY) {
        const auto offered =
            expect(physical_device.extensions_properties(), "Could not enumerate device extensions");
        // The enumeration ends with this block while chosen lives on, so the pointers kept in
        // chosen must not lead into the enumeration's text.
        chosen = portability::device_extensions(settings::DEVICE_EXTENSIONS, extension_names(offered));
        // The span views the caller's vector; growing or destroying that vector before the device
        // is created would leave the span dangling.
        extensions = chosen;
    }
}

using Allocator = core::memory::device::NaiveDeviceMemoryAllocator;

// Creates one buffer with memory taken from the allocator. A size of zero has no NonZeroU64 and
// stops with the same message as a failed creation; only the error rendered after it tells the two
// apart.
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
    // A buffer may exist without memory. Those from create_buffer ask for it through the allocator
    // parameter, so the stop below guards against a buffer made in some other way.
    const auto& memory = buffer.memory();
    if (!memory) {
        platform::fatal("A mesh buffer has no memory");
    }
    // The callable does the copy while the memory is mapped, and its return value decides what
    // becomes of the mapping: Unmap ends it, as a table is written once. No flush follows, so the
    // buffer's memory properties must include host coherence; write_uniform flushes instead.
    expect(memory->map_memory_with([&table](core::memory::device::mapped::DeviceMemoryMappingAccess& access) {
               access.write_slice(table, 0);
               return core::memory::device::mapped::MappingAccessResult::Unmap;
           }),
           message);
}

// ---- Start-up steps, in their order; each stops the program on failure ----
// Cold, as the bring-up that calls them: they run once.

namespace image = core::resource::image;
namespace view = core::resource::image::view;

// The loader and the instance, which keeps the loader alive.
Shared<core::instance::Instance> create_instance(const platform::window::Window& window) {
    // A local for now, because the portability choice still has to enumerate extensions through
    // it; the instance takes it over afterwards.
    auto entry = expect(core::entry::Entry::create(), "Could not create entry");

    // Prepared so that a debugging session can switch it on; the benchmark
    // runs without layers.
    [[maybe_unused]] const char* const validation_layer = settings::VALIDATION_LAYER_NAME;

    const auto window_extensions = brindok_window::shell::required_extensions(window);
    std::span<const char* const> extensions = window_extensions;
    // Has to live until the instance is created, since the extension span may refer into it. Its
    // flags are passed on in every build; where the choice is skipped they are as constructed.
    portability::InstanceChoice portable_instance;
    choose_portable_instance(entry, window_extensions, portable_instance, extensions);
    const core::instance::ApplicationInfo application_info{
        .application_name = std::string(APPLICATION_NAME),
        .engine_name = std::string(APPLICATION_NAME),
        .application_version = VkVersion::create(0, 1, 0),
        .engine_version = VkVersion::create(0, 1, 0),
        .api_version = VkVersion::create(1, 2, 0),
    };
    // The move of the entry has to come last, after its final use for enumeration. The instance
    // then owns the loader, so no separate owner needs to be stored.
    return expect(core::instance::Instance::create(std::move(entry), application_info, {}, extensions,
                                                   HostMemoryAllocator::Unspecified(),
                                                   core::instance::debug::DebugCallback::None(),
                                                   portable_instance.flags),
                  "Could not create instance");
}

// Made before the device, because create_device tests queue families against this surface.
core::surface::Surface create_surface(const Shared<core::instance::Instance>& instance,
                                      const platform::window::Window& window) {
    return expect(brindok_window::shell::create_surface(instance, window), "Could not create surface");
}

// The device with its first queue, and the allocator of every resource's
// memory.
struct DeviceObjects {
    Shared<core::device::Device> device;
    Shared<core::queue::Queue> queue;
    Allocator allocator;
};

// The physical device, its queue family, the device and its queue.
DeviceObjects create_device(const Shared<core::instance::Instance>& instance, const core::surface::Surface& surface) {
    auto physical_devices =
        expect(core::instance::Instance::physical_devices(instance), "Could not enumerate physical devices");
    // The fallback below reads element 0, so the list must not be empty.
    if (physical_devices.empty()) {
        platform::fatal("No physical devices found");
    }
    const std::size_t device_index = data::physical_device_index();
    // An index past the end falls back to the first device. With two devices, index 1 picks the
    // second, while 2 or 7 picks the first without any message.
    core::physical_device::PhysicalDevice physical_device =
        device_index < physical_devices.size() ? physical_devices[device_index] : physical_devices[0];
    // The choice above is a copy, so the list's entries can go before the device is made.
    physical_devices.clear();

    const auto families = physical_device.queue_family_properties();
    // Empty means that no family fitted; 0 could not say so, as it is a valid family index.
    std::optional<std::uint32_t> queue_family;
    for (std::uint32_t index = 0; index < families.size(); ++index) {
        const bool supported = expect(surface.physical_device_surface_support(physical_device, index),
                                      "Could not query surface support");
        // All the requested bits must be present, not just one of them: for a mask of 0b11, flags
        // 0b111 pass and 0b01 fail. The first family that also supports the surface wins, so the
        // search stops there.
        if (supported && (families[index].queueFlags & settings::QUEUE_FLAGS) == settings::QUEUE_FLAGS) {
            queue_family = index;
            break;
        }
    }
    if (!queue_family) {
        platform::fatal("Could not find fitting queue family");
    }

    // One family is enough for the whole program, since frames are submitted and presented on the
    // same queue; the surface test above is what makes presenting on it possible.
    const core::device::QueueCreateInfo queue_request{.queue_family_index = *queue_family,
                                                      .queue_priorities = {settings::QUEUE_PRIORITY}};
    std::span<const char* const> device_extensions = settings::DEVICE_EXTENSIONS;
    // Storage for a list that the span above may come to view, so it is declared here, where it
    // outlives the creation call.
    std::vector<const char*> portable_device_extensions;
    choose_portable_device_extensions(physical_device, portable_device_extensions, device_extensions);
    auto device_data = expect(core::device::Device::create(physical_device, std::span(&queue_request, 1),
                                                           device_extensions, settings::DEVICE_FEATURES),
                              "Could not create device");
    // Calling front() on an empty vector is undefined behaviour, so this is checked before the
    // queue is taken.
    if (device_data.queues.empty()) {
        platform::fatal("The device came without a queue");
    }
    Shared<core::device::Device> device = std::move(device_data.device);
    Shared<core::queue::Queue> queue = std::move(device_data.queues.front());
    device_data.queues.clear();

    // Needs the device, so it is created before the return statement moves that owner away.
    auto allocator = core::memory::device::NaiveDeviceMemoryAllocator::create(device);
    return {.device = std::move(device), .queue = std::move(queue), .allocator = std::move(allocator)};
}

// The swapchain with a colour view per image, in image order, and the size
// of its images.
struct SwapchainObjects {
    Shared<core::swapchain::Swapchain> swapchain;
    std::vector<Shared<view::ImageView>> color_views;
    // Holds the same width and height as the extent, plus the array layers and mipmap levels; the
    // depth image and the framebuffers are sized from it.
    image::params::ImageSize2D size;
    // The plain Vulkan form, for the pipeline state and for the render area of each recording.
    VkExtent2D extent;
};

// The swapchain for the window's extent; the surface goes into it.
SwapchainObjects create_swapchain(const Shared<core::device::Device>& device, const core::queue::Queue& queue,
                                  core::surface::Surface surface, const platform::window::Window& window) {
    const auto formats =
        expect(surface.physical_device_surface_formats(device->physical_device()), "Could not query surface formats");
    if (formats.empty()) {
        platform::fatal("The surface reports no formats");
    }
    // The first reported format is taken without a preference. The image views, and through them
    // the render pass, follow whatever it is.
    const VkSurfaceFormatKHR surface_format = formats[0];
    const VkSurfaceCapabilitiesKHR capabilities = expect(
        surface.physical_device_surface_capabilities(device->physical_device()), "Could not query surface capabilities");
    const std::uint32_t image_count = settings::swapchain_image_count(capabilities);
    const platform::window::WindowSize window_size = window.framebuffer_size();
    // The framebuffer size is counted in pixels, which can differ from the window's size in screen
    // coordinates on scaled displays.
    const VkExtent2D extent = settings::swapchain_extent(capabilities, {window_size.width, window_size.height});
    const auto width = core::util::non_zero::NonZeroU32::from(extent.width);
    const auto height = core::util::non_zero::NonZeroU32::from(extent.height);
    // Vulkan accepts no swapchain with a zero width or height, and a minimised window can report
    // one. An extent of 0x720 leaves width empty and stops here, before the dereferences below;
    // with three images the text ends in "3 images of 0x720".
    if (image_count == 0 || !width || !height) {
        platform::fatal(fmt::format("The surface allows {} images of {}x{}", image_count, extent.width, extent.height));
    }
    const auto size = image::params::ImageSize::new_2d(*width, *height, settings::SWAPCHAIN_ARRAY_LAYERS,
                                                       image::params::MipmapLevels::One());

    const core::swapchain::SwapchainCreateInfo swapchain_info{
        .image_info = {.min_image_count = image_count,
                       .image_format = surface_format.format,
                       .image_color_space = surface_format.colorSpace,
                       .image_size = size,
                       .image_usage = settings::SWAPCHAIN_IMAGE_USAGE},
        .sharing_mode = core::queue::sharing_mode::SharingMode(queue),
        .pre_transform = settings::swapchain_pre_transform(capabilities),
        .composite_alpha = settings::COMPOSITE_ALPHA,
        .present_mode = settings::PRESENT_MODE,
        .clipped = settings::SWAPCHAIN_CLIPPED == VK_TRUE,
    };
    // The surface is given away here, so the queries for formats and capabilities had to come
    // first. From now on it lives as long as the swapchain needs it.
    auto swapchain_data =
        expect(core::swapchain::Swapchain::create(device, std::move(surface), swapchain_info),
               "Could not create swapchain");

    const auto single_level_2d = image::params::ImageViewRange::Type2D(0, 1, 0);
    std::vector<Shared<view::ImageView>> color_views;
    // Sized by the images that exist, not by the number asked for: Vulkan treats that as a
    // minimum, so a request for 3 may yield 4 images and then 4 views.
    color_views.reserve(swapchain_data.images.size());
    for (Shared<core::swapchain::image::SwapchainImage>& swapchain_image : swapchain_data.images) {
        // Each view takes over its image. The order must stay that of the swapchain, because the
        // index from acquire() later selects the framebuffer built from the view at the same
        // position.
        color_views.push_back(expect(view::ImageView::create(view::MixedDynImage(std::move(swapchain_image)), single_level_2d,
                                                             std::nullopt, settings::COLOR_VIEW_COMPONENTS,
                                                             VK_IMAGE_ASPECT_COLOR_BIT),
                                     "Could not create present image view"));
    }
    swapchain_data.images.clear();
    return {.swapchain = std::move(swapchain_data.swapchain),
            .color_views = std::move(color_views),
            .size = size,
            .extent = extent};
}

// The depth image, with its memory, in the view that is its last owner.
Shared<view::ImageView> create_depth_buffer(const Shared<core::device::Device>& device, const core::queue::Queue& queue,
                                            Allocator& allocator, const image::params::ImageSize2D& size) {
    // It has the size of the swapchain images, as it shares framebuffers with them. Its contents
    // and layout start undefined; the barrier in upload() brings it into the layout for use.
    auto depth_image = expect(
        image::Image::create(device, settings::DEPTH_FORMAT, image::params::ImageSizeInfo::General(size),
                             image::params::ImageTilingAndLayout::OptimalUndefined(), settings::DEPTH_IMAGE_USAGE,
                             core::queue::sharing_mode::SharingMode(queue),
                             image::ImageAllocatorParams<Allocator>::Some(
                                 allocator, settings::DEPTH_MEMORY_PROPERTIES)),
        "Could not create depth image");
    const auto single_level_2d = image::params::ImageViewRange::Type2D(0, 1, 0);
    // The image moves into the view, so later code reaches it through the view, as upload() does
    // for its barrier.
    return expect(view::ImageView::create(view::MixedDynImage(std::move(depth_image)), single_level_2d, std::nullopt,
                                          VkComponentMapping{}, VK_IMAGE_ASPECT_DEPTH_BIT),
                  "Could not create depth image view");
}

// What one frame in flight uses: its fence and semaphores, the command pool
// and the command buffer.
struct FrameObjects {
    // Signalled when a submission has finished on the device. The upload uses it once, and after
    // that each frame does, with a reset between any two uses.
    Shared<core::sync::fence::Fence> fence;
    // Signalled once the acquired image is ready; the frame's submission waits for it.
    core::sync::semaphore::BinarySemaphore image_available;
    // Signalled by the frame's submission; presentation waits for it.
    core::sync::semaphore::BinarySemaphore render_finished;
    Shared<core::command::pool::CommandPool> command_pool;
    Shared<core::command::buffer::CommandBuffer> command_buffer;
};

// Creates a single set, so one frame is in flight at a time: its work must be finished before
// these objects serve the next one.
FrameObjects create_frame_objects(const Shared<core::device::Device>& device, const core::queue::Queue& queue) {
    // The first use is a submission in upload(), and Vulkan wants a fence unsignalled when it is
    // submitted, so the flags must not request a signalled start.
    auto fence = expect(core::sync::fence::Fence::create(device, settings::FENCE_FLAGS),
                        "Could not create fence");
    auto image_available = expect(core::sync::semaphore::Semaphore::binary(device),
                                  "Could not create sempahore");
    auto render_finished = expect(core::sync::semaphore::Semaphore::binary(device),
                                  "Could not create sempahore");
    // Made for the queue that later runs its buffers, because Vulkan ties a pool's command buffers
    // to one queue family.
    auto command_pool = expect(core::command::pool::CommandPool::create(queue, settings::COMMAND_POOL_FLAGS),
                               "Could not create command pool");
    auto command_buffer = expect(core::command::buffer::CommandBuffer::create(
                                     command_pool, settings::COMMAND_BUFFER_LEVEL),
                                 "Could not allocate command buffer");
    return {.fence = std::move(fence),
            .image_available = std::move(image_available),
            .render_finished = std::move(render_finished),
            .command_pool = std::move(command_pool),
            .command_buffer = std::move(command_buffer)};
}

// The render pass and a framebuffer per colour view, in view order.
struct RenderPassObjects {
    Shared<core::render_pass::RenderPass> render_pass;
    // Indexed by the acquired image index, which record() checks against this list's size.
    std::vector<Shared<core::framebuffer::Framebuffer>> framebuffers;
};

RenderPassObjects create_render_pass(const Shared<core::device::Device>& device,
                                     const std::vector<Shared<view::ImageView>>& color_views,
                                     const Shared<view::ImageView>& depth_view, const image::params::ImageSize2D& size) {
    // The format of the first view describes the colour attachment for all of them, so there has
    // to be a first view.
    if (color_views.empty()) {
        platform::fatal("The swapchain has no images");
    }
    namespace rp = core::render_pass;
    // The attachments and the colour reference are the shared settings'.
    const auto raw_attachments = settings::render_pass_attachments(color_views[0]->format());
    // Position is meaning here: colour is attachment 0 and depth is 1. The array given to the
    // render pass, the view list of each framebuffer, the attachment references and the clear
    // values all have to keep that order.
    const auto color_attachment = rp::params::AttachmentDescription::from_raw(raw_attachments[0]);
    const auto depth_attachment = rp::params::AttachmentDescription::from_raw(raw_attachments[1]);
    const std::array color_references{
        rp::params::AttachmentReference::from_raw(settings::COLOR_ATTACHMENT_REFERENCE)};
    // The subpass uses the depth image in the layout the attachment ends in. Not every image
    // layout is valid in an attachment reference, so the conversion can fail, and then the program
    // stops.
    const auto depth_layout = image::params::ImageLayoutAttachment::from(depth_attachment.raw().finalLayout);
    if (!depth_layout) {
        platform::fatal(fmt::format("Could not convert {}.final_layout into ImageLayoutAttachment: {}", "depth",
                                    depth_layout.error()));
    }
    const auto depth_reference =
        rp::params::AttachmentReference::create(settings::DEPTH_ATTACHMENT_REFERENCE.attachment, *depth_layout);
    // The depth reference is passed by address; keep that local in scope until the render pass has
    // been created.
    const std::array subpasses{rp::params::SubpassDescription::create(
        std::nullopt, rp::params::ColorAttachments{color_references}, &depth_reference, std::nullopt)};
    const std::array attachments{color_attachment, depth_attachment};
    auto render_pass = expect(rp::RenderPass::create(device, attachments, subpasses,
                                                     std::span(&settings::SUBPASS_DEPENDENCY, 1)),
                              "Could not create render pass");

    std::vector<Shared<core::framebuffer::Framebuffer>> framebuffers;
    framebuffers.reserve(color_views.size());
    // All framebuffers share the one depth view. That works because wait() lets a frame finish
    // before the next is submitted; with several frames in flight, they would write the same depth
    // image at once.
    for (const Shared<view::ImageView>& color_view : color_views) {
        framebuffers.push_back(expect(
            core::framebuffer::Framebuffer::create(render_pass, {color_view, depth_view},
                                                   VkExtent2D{size->width(), size->height()}, size->array_layers()),
            "Could not create frame buffer"));
    }
    return {.render_pass = std::move(render_pass), .framebuffers = std::move(framebuffers)};
}

// The index, vertex, normal and uniform buffers, each with its own memory.
struct SceneBuffers {
    Shared<core::resource::buffer::Buffer> index_buffer;
    Shared<core::resource::buffer::Buffer> vertex_buffer;
    Shared<core::resource::buffer::Buffer> normal_buffer;
    Shared<core::resource::buffer::Buffer> uniform_buffer;
};

// Creates the buffers without contents: upload() fills the three mesh buffers, and write_uniform()
// fills the uniform buffer.
SceneBuffers create_buffers(const Shared<core::device::Device>& device, const core::queue::Queue& queue,
                            Allocator& allocator) {
    auto index_buffer = create_buffer(device, queue, allocator, settings::INDEX_BUFFER, "Could not create index buffer");
    auto vertex_buffer =
        create_buffer(device, queue, allocator, settings::VERTEX_BUFFER, "Could not create vertex buffer");
    auto normal_buffer =
        create_buffer(device, queue, allocator, settings::NORMAL_BUFFER, "Could not create normal buffer");
    auto uniform_buffer =
        create_buffer(device, queue, allocator, settings::UNIFORM_BUFFER, "Could not create uniform buffer");
    return {.index_buffer = std::move(index_buffer),
            .vertex_buffer = std::move(vertex_buffer),
            .normal_buffer = std::move(normal_buffer),
            .uniform_buffer = std::move(uniform_buffer)};
}

// The descriptor pool, the set layout and the set.
struct Descriptors {
    Shared<core::descriptor::pool::DescriptorPool> pool;
    // Only passes through: the bring-up moves it into create_pipeline, so the finished object
    // keeps no owner of its own for it.
    Shared<core::descriptor::layout::DescriptorSetLayout> set_layout;
    Shared<core::descriptor::set::DescriptorSet> set;
};

Descriptors create_descriptors(const Shared<core::device::Device>& device) {
    namespace descriptor = core::descriptor;
    // The pool holds descriptors of one type only, so a further binding of another type needs its
    // own entry here as well as in the layout.
    const std::array pool_sizes{
        descriptor::pool::DescriptorPoolSize{settings::DESCRIPTOR_POOL_SIZE.type,
                                             settings::DESCRIPTOR_POOL_SIZE.descriptorCount}};
    auto descriptor_pool = expect(
        descriptor::pool::DescriptorPool::create(device, settings::DESCRIPTOR_POOL_FLAGS,
                                                 settings::DESCRIPTOR_POOL_MAX_SETS, pool_sizes, std::nullopt),
        "Could not create descriptor set pool");
    // No binding number is passed here, while upload() writes to the number in the shared
    // settings, so the two must refer to the same binding.
    const std::array bindings{descriptor::layout::params::DescriptorSetLayoutBinding(
        descriptor::layout::params::DescriptorSetLayoutBinding::Generic{
            descriptor::layout::params::DescriptorSetLayoutBindingGenericType::UNIFORM_BUFFER,
            settings::UNIFORM_BINDING.descriptorCount, settings::UNIFORM_BINDING.stageFlags})};
    auto set_layout = expect(descriptor::layout::DescriptorSetLayout::create(
                                 device, settings::DESCRIPTOR_SET_LAYOUT_FLAGS, bindings),
                             "Could not create descriptor set layout");
    auto descriptor_set = expect(descriptor::set::DescriptorSet::create(descriptor_pool, set_layout),
                                 "Could not allocate descriptor set");
    return {.pool = std::move(descriptor_pool), .set_layout = std::move(set_layout), .set = std::move(descriptor_set)};
}

// The shader modules, the pipeline layout with the push constants' place,
// and the pipeline.
struct PipelineObjects {
    // Vulkan needs shader modules only while a pipeline is being created; the program nevertheless
    // keeps both until clean_up().
    Shared<core::shader::ShaderModule> vertex_shader;
    Shared<core::shader::ShaderModule> fragment_shader;
    Shared<core::pipeline::layout::PipelineLayout> pipeline_layout;
    // Ties the type of the pushed data to a place in the pipeline layout, so record() only has to
    // supply the values.
    core::pipeline::layout::PushConstantSlot<data::PushData> push_constants;
    Shared<core::pipeline::graphics::GraphicsPipeline> pipeline;
};

// The layout becomes the last user of the program's own set layout owner.
PipelineObjects create_pipeline(const Shared<core::device::Device>& device,
                                Shared<core::descriptor::layout::DescriptorSetLayout> set_layout,
                                const core::render_pass::RenderPass& render_pass, VkExtent2D extent) {
    auto vertex_shader = expect(core::shader::ShaderModule::create(device, data::vertex_shader()),
                                "Could not create vertex shader");
    auto fragment_shader = expect(core::shader::ShaderModule::create(device, data::fragment_shader()),
                                  "Could not create fragment shader module");

    // The library counts in units of four bytes: an offset of 0 and a size of 64 become 0 and 16.
    // The division would drop a remainder, so both settings must be multiples of four, which
    // Vulkan demands as well.
    const std::array push_constant_ranges{core::pipeline::layout::PushConstantRange{
        .stage_flags = settings::PUSH_CONSTANT_RANGE.stageFlags,
        .offset_div_four = settings::PUSH_CONSTANT_RANGE.offset / 4,
        .size_div_four = settings::PUSH_CONSTANT_RANGE.size / 4}};
    auto pipeline_layout = expect(core::pipeline::layout::PipelineLayout::create(
                                      device, {std::move(set_layout)}, push_constant_ranges),
                                  "Could not create pipeline layout");
    // Unlike the range above, the slot takes its offset in bytes. Stage flags and offset come from
    // the same setting as the range, so the pushed data stays within what the layout declares.
    auto push_constants = expect(core::pipeline::layout::PushConstantSlot<data::PushData>::create(
                                     pipeline_layout, settings::PUSH_CONSTANT_RANGE.stageFlags,
                                     settings::PUSH_CONSTANT_RANGE.offset),
                                 "Could not place the push constants");

    // The state receives raw handles, which keep nothing alive. The modules, the layout and the
    // render pass must therefore exist until the pipeline has been created.
    const settings::ScenePipelineState pipeline_state(vertex_shader->handle(), fragment_shader->handle(),
                                                      pipeline_layout->handle(), render_pass.handle(), extent);
    auto pipeline = expect(core::pipeline::graphics::GraphicsPipeline::from_create_info(
                               device, pipeline_state.create_info()),
                           "Could not create graphics pipeline");
    return {.vertex_shader = std::move(vertex_shader),
            .fragment_shader = std::move(fragment_shader),
            .pipeline_layout = std::move(pipeline_layout),
            .push_constants = std::move(push_constants),
            .pipeline = std::move(pipeline)};
}

}  // namespace

void Brindok::log_library_info() noexcept { core::util::fmt::log_brindok_debug_info(); }

// The order follows the dependencies: the surface helps to pick the queue family, the swapchain
// fixes the size of the depth image, and the pipeline needs the render pass and the set layout. As
// a failed step stops the program, there is no partly built object to handle.
Brindok Brindok::bring_up(const platform::window::Window& window) noexcept {
    auto instance = create_instance(window);
    core::surface::Surface surface = create_surface(instance, window);
    auto [device, queue, allocator] = create_device(instance, surface);
    // The surface is moved away here, after create_device has made its last use of it.
    auto swapchain = create_swapchain(device, *queue, std::move(surface), window);
    auto depth_view = create_depth_buffer(device, *queue, allocator, swapchain.size);
    auto frame = create_frame_objects(device, *queue);
    auto render_pass = create_render_pass(device, swapchain.color_views, depth_view, swapchain.size);
    auto buffers = create_buffers(device, *queue, allocator);
    auto descriptors = create_descriptors(device);
    // Only the set layout leaves the descriptors; the pool and the set stay behind for the return
    // below.
    auto pipeline = create_pipeline(device, std::move(descriptors.set_layout), *render_pass.render_pass,
                                    swapchain.extent);

    // Designated initialisers must follow the declaration order of the members, so a new member
    // needs the same place in both. The draw count is read once here and stays fixed for the run.
    return Brindok(Objects{
                       .instance = std::move(instance),
                       .device = std::move(device),
                       .queue = std::move(queue),
                       .allocator = std::move(allocator),
                       .swapchain = std::move(swapchain.swapchain),
                       .color_views = std::move(swapchain.color_views),
                       .depth_view = std::move(depth_view),
                       .fence = std::move(frame.fence),
                       .image_available = std::move(frame.image_available),
                       .render_finished = std::move(frame.render_finished),
                       .command_pool = std::move(frame.command_pool),
                       .command_buffer = std::move(frame.command_buffer),
                       .render_pass = std::move(render_pass.render_pass),
                       .framebuffers = std::move(render_pass.framebuffers),
                       .index_buffer = std::move(buffers.index_buffer),
                       .vertex_buffer = std::move(buffers.vertex_buffer),
                       .normal_buffer = std::move(buffers.normal_buffer),
                       .uniform_buffer = std::move(buffers.uniform_buffer),
                       .descriptor_pool = std::move(descriptors.pool),
                       .descriptor_set = std::move(descriptors.set),
                       .vertex_shader = std::move(pipeline.vertex_shader),
                       .fragment_shader = std::move(pipeline.fragment_shader),
                       .pipeline_layout = std::move(pipeline.pipeline_layout),
                       .push_constants = std::move(pipeline.push_constants),
                       .pipeline = std::move(pipeline.pipeline),
                   },
                   swapchain.extent, data::draw_count());
}

// Borrows the frame's command buffer and fence for one submission of its own, so it must run after
// the bring-up and before the first frame, never while a frame is in flight.
void Brindok::upload() noexcept {
    const Objects& o = objects_;
    // The null handle is only a placeholder: the image itself is supplied separately when the
    // barrier is recorded.
    const auto depth_barrier =
        core::command::buffer::recording::ImageBarrier::from_raw(settings::depth_upload_barrier(VK_NULL_HANDLE));
    if (!depth_barrier) {
        platform::fatal(fmt::format("Could not make the depth image's barrier: {}", depth_barrier.error()));
    }
    {
        // The enclosing block ends the hold on the command buffer before that same buffer is
        // submitted.
        auto recording = o.command_buffer->lock_recording();
        expect(recording.begin(settings::COMMAND_BUFFER_BEGIN_FLAGS), "Could not begin upload command buffer");
        recording.image_barrier(settings::UPLOAD_BARRIER_SRC_STAGE, settings::UPLOAD_BARRIER_DST_STAGE,
                                settings::UPLOAD_BARRIER_DEPENDENCY_FLAGS, o.depth_view->image(), *depth_barrier);
        expect(recording.end(), "Could not end upload command buffer");
    }
    // No semaphores take part, since nothing else runs on the queue yet; the fence alone reports
    // the end of the work.
    expect(core::queue::submit_one_fence_only(*o.queue, *o.command_buffer, o.fence.get()),
           "Could not submit depth image layout transition");
    wait_for_fence(*o.fence);
    // The first frame submits with this same fence and must find it unsignalled.
    expect(o.fence->reset(), "Could not reset fence");

    // The copies start at offset 0 and the buffer sizes come from the settings, so each table has
    // to fit the size set for its buffer.
    upload_table(*o.index_buffer, data::MESH_INDICES, "Could not map index buffer memory");
    upload_table(*o.vertex_buffer, data::MESH_POSITIONS, "Could not map vertex buffer memory");
    upload_table(*o.normal_buffer, data::MESH_NORMALS, "Could not map normal buffer memory");

    namespace update = core::descriptor::set::update;
    // Held to the end of the function, so the raw handle named in the write stays locked through
    // the update call.
    const auto descriptor_set = o.descriptor_set->lock_handle();
    // The length is that of the whole buffer, so the offset has to be 0: with a size of 64, an
    // offset of 16 would reach to byte 80.
    const std::array buffer_infos{
        update::DescriptorBufferInfo::create(*o.uniform_buffer, settings::UNIFORM_WRITE_OFFSET, o.uniform_buffer->size())};
    const std::array writes{update::DescriptorSetWrite::create(
        *descriptor_set, settings::UNIFORM_BINDING.binding, settings::UNIFORM_WRITE_ARRAY_ELEMENT,
        update::DescriptorSetWriteData::Buffer{update::DescriptorTypeBuffer::UNIFORM_BUFFER, buffer_infos})};
    // The set is written this once. Later frames change the bytes in the uniform buffer, not the
    // descriptor that points to it, so no set is updated while the device reads it.
    o.descriptor_set->update(writes, std::span<const update::DescriptorSetCopy>{});
}

namespace {

// The frame phases check a result where it lies. Same stop, same message as
// `expect`.
template <class T, class E>
const T& frame_expect(const std::expected<T, E>& result, std::string_view message) {
    if (!result) [[unlikely]] {
        stop_with(message, result.error());
    }
    // A reference into the result itself. When the argument is a temporary, it is valid only until
    // the end of the full expression, so callers have to copy the value in the same statement.
    return *result;
}

// Takes the results without a value. The template above drops out for them by itself, because a
// reference to void cannot be formed.
template <class E>
void frame_expect(const std::expected<void, E>& result, std::string_view message) {
    if (!result) [[unlikely]] {
        stop_with(message, result.error());
    }
}

// The index type of the scene's index buffer, as the library restricts it.
constexpr core::command::buffer::recording::IndexType INDEX_TYPE =
    core::command::buffer::recording::IndexType::UINT16;
// The recording uses the library's enumeration while the pipeline and the mesh follow the
// settings; changing only one of them fails to compile. Sixteen bits address vertices 0 to 65535.
static_assert(VkIndexType{INDEX_TYPE} == settings::INDEX_TYPE);

[[noreturn]] void stop_index_beyond(std::size_t index, std::size_t framebuffers) {
    platform::fatal(fmt::format("Acquired image index {} is beyond the {} framebuffers", index, framebuffers));
}

// The stop of a failed fence wait or reset, with the message of that call.
[[noreturn]] void stop_fence(core::sync::fence::error::FenceWaitResetError error) {
    if (error.step() == core::sync::fence::error::FenceWaitResetError::Step::Wait) {
        stop_with("Could not wait for fence", error.error());
    }
    // Reached only for a failed reset, as the stop above does not return.
    stop_with("Could not reset fence", error.error());
}

// Whether the fence was signalled and reset, or the stop of the call that
// failed; checked where the result lies, as `frame_expect` does.
bool fence_reset(
    const std::expected<bool, core::sync::fence::error::FenceWaitResetError>& done) {
    if (!done) [[unlikely]] {
        stop_fence(done.error());
    }
    // False is no error: the wait ended with the fence unsignalled, and the caller decides what
    // that means.
    return *done;
}

}  // namespace

// Begins a frame by storing the image index that record() and present() use. Vulkan may hand out
// the index before the image is ready, so the semaphore carries the actual readiness over to
// submit().
void Brindok::acquire() noexcept {
    const Objects& o = objects_;
    // The image is drawn to and presented whether or not the swapchain is
    // suboptimal.
    image_index_ = frame_expect(o.swapchain->acquire_next_index(
                                    core::util::WaitTimeout::Forever(),
                                    core::swapchain::AcquireSynchronization::Semaphore(o.image_available)),
                                "Could not acquire next image");
}

// Must run while no submitted frame can still read the buffer, that is, after the previous wait()
// and before this frame's submit(), because every frame writes the same bytes.
void Brindok::write_uniform(const data::UniformData& uniform) noexcept {
    namespace mapped = core::memory::device::mapped;
    const auto& memory = objects_.uniform_buffer->memory();
    if (!memory) [[unlikely]] {
        platform::fatal("The uniform buffer has no memory");
    }
    // The first frame maps the memory; it stays mapped until the buffer goes.
    // A failed flush stops inside the callable: the stop releases nothing, so
    // the held mapping lock does not matter.
    frame_expect(memory->map_memory_with([&](mapped::DeviceMemoryMappingAccess& access) {
        // The one struct is passed as a span of length 1, so it takes the same route as the mesh
        // tables.
        access.write_slice(std::span(&uniform, 1), 0);
        // Makes the write visible to the device even where the memory is not host-coherent. It is
        // checked here because the callable can return only what to do with the mapping.
        frame_expect(access.flush(), "Could not flush uniform data memory");
        // Keeps the mapping for the next frame, where upload_table gives it up.
        return mapped::MappingAccessResult::Continue;
    }),
                 "Could not map uniform data memory");
}

// Recorded anew for each frame, since the framebuffer depends on the acquired image and the pushed
// data on t.
void Brindok::record(float t) noexcept {
    const Objects& o = objects_;
    // Valid indices run from 0 to size minus 1: with three framebuffers, 2 passes and 3 stops.
    // Without the check, the lookup below would read past the end of the vector.
    if (image_index_ >= o.framebuffers.size()) [[unlikely]] {
        stop_index_beyond(image_index_, o.framebuffers.size());
    }
    // The command buffer keeps what the commands name until it is recorded
    // again; a held lock stops the run.
    auto recording = o.command_buffer->lock_recording();
    // Allowed only once the device has finished with the buffer, which the previous wait()
    // established. Resetting a single buffer also requires a pool created with the flag for it.
    frame_expect(recording.reset(settings::COMMAND_BUFFER_RESET_FLAGS), "Could not reset command buffer");
    frame_expect(recording.begin(settings::COMMAND_BUFFER_BEGIN_FLAGS), "Could not begin command buffer");
    // The scissor rectangle doubles as the render area, so clearing and drawing cover the same
    // part of the image.
    recording.begin_render_pass(o.render_pass, o.framebuffers[image_index_], settings::scissor(extent_),
                                settings::CLEAR_VALUES, settings::SUBPASS_CONTENTS);
    recording.bind_descriptor_set(settings::PIPELINE_BIND_POINT, o.pipeline_layout, settings::FIRST_SET,
                                  o.descriptor_set);
    recording.bind_pipeline(o.pipeline);
    // The buffers take consecutive bindings from the first one on, positions and then normals. The
    // pipeline's vertex input has to list them in the same order.
    recording.bind_vertex_buffers(settings::FIRST_VERTEX_BINDING, settings::VERTEX_BUFFER_OFFSETS, o.vertex_buffer,
                                  o.normal_buffer);
    recording.bind_index_buffer(o.index_buffer, settings::INDEX_BUFFER_OFFSET, INDEX_TYPE);
    const auto push = recording.push_constants(o.push_constants);
    // Push constants apply to the draws recorded after them, so each object needs its push
    // directly before its draw. A count of 2 gives push 0, draw, push 1, draw; a count of 0 leaves
    // a pass that only clears.
    for (std::uint32_t object = 0; object < draw_count_; ++object) {
        push(data::PushData::for_object(object, t));
        recording.draw_indexed(settings::INDEX_COUNT, settings::INSTANCE_COUNT, settings::FIRST_INDEX,
                               settings::VERTEX_OFFSET, settings::FIRST_INSTANCE);
    }
    recording.end_render_pass();
    frame_expect(recording.end(), "Could not end command buffer");
}

// The device holds the work back at the given wait stage until the image is available, then
// signals the second semaphore for present() and the fence for wait(). The fence must be
// unsignalled here, which the reset in upload() or in the previous wait() provides.
void Brindok::submit() noexcept {
    const Objects& o = objects_;
    frame_expect(core::queue::submit_one(*o.queue, *o.image_available.semaphore(), settings::SUBMIT_WAIT_STAGE,
                                         *o.command_buffer, *o.render_finished.semaphore(), *o.fence),
                 "Could not submit frame");
}

// Waits for the rendering on the device side, through the semaphore, so it can be called straight
// after submit(). The image index must still be the one that acquire() stored for this frame.
void Brindok::present() noexcept {
    const Objects& o = objects_;
    frame_expect(core::queue::present_one_overall(*o.queue, *o.render_finished.semaphore(), *o.swapchain, image_index_),
                 "Could not present");
}

// Ends the frame. Once it returns, the command buffer, the uniform buffer and the depth image are
// free for the next frame, and the fence is ready for its submission.
void Brindok::wait() noexcept {
    // The wait and the reset under one hold of the fence's lock. A wait that
    // ends unsignalled anyway (VK_TIMEOUT) leaves the work running and the
    // fence not reset, so it stops as a failure does.
    if (!fence_reset(objects_.fence->wait_then_reset(core::util::WaitTimeout::Forever()))) [[unlikely]] {
        stop_with("Could not wait for fence", VK_TIMEOUT);
    }
}

// Ends the run. Afterwards the members are moved-from, so none of the frame phases may be called
// again.
void Brindok::clean_up() noexcept {
    Objects& o = objects_;
    // Comes first, because Vulkan forbids destroying objects that submitted work still uses.
    expect(o.device->wait_idle(), "Could not wait for device");
    // The command buffer keeps what it recorded until it is reset; reset
    // now, the objects go in the order below.
    {
        // The block also ends the hold on the command buffer, which is itself released further
        // down.
        auto recording = o.command_buffer->lock_recording();
        expect(recording.reset(settings::COMMAND_BUFFER_RESET_FLAGS), "Could not reset command buffer");
    }

    // From here on, roughly the reverse of creation: what was made from another object goes before
    // it, as the pipeline goes before its layout.
    release(o.pipeline);
    release(o.push_constants);
    // The set layout goes with it if this was the last user, since the program kept no other
    // owner.
    release(o.pipeline_layout);
    release(o.fragment_shader);
    release(o.vertex_shader);
    // Before its pool, from which it was allocated.
    release(o.descriptor_set);
    release(o.descriptor_pool);
    release(o.uniform_buffer);
    release(o.normal_buffer);
    release(o.vertex_buffer);
    release(o.index_buffer);
    // They refer to the render pass and to the image views, so they go ahead of both.
    release(o.framebuffers);
    release(o.render_pass);
    release(o.command_buffer);
    release(o.command_pool);
    release(o.render_finished);
    release(o.image_available);
    release(o.fence);
    // This view is the last owner of the depth image, so the image and its memory go here, while
    // the allocator still exists.
    release(o.depth_view);
    // The views own the swapchain's images and therefore go before the swapchain.
    release(o.color_views);
    // The surface was moved into the swapchain, so it is let go here, ahead of the instance it was
    // created from.
    release(o.swapchain);
    // By now the buffers and the depth image, whose memory came from it, have been released.
    release(o.allocator);
    release(o.queue);
    release(o.device);
    // Last, as the other objects were created through it; it also holds the loader that their
    // calls go through.
    release(o.instance);
}

}  // namespace brindok
