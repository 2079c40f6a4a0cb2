/*
 * Renders the benchmark scene with Vulkan-Hpp's RAII handles and reports a failed step by name.
 * The constructor builds every Vulkan object into `objects_`, from instance to pipeline, and later
 * steps read what earlier ones left in the members. `upload` must run once before the first frame:
 * it prepares the depth image, the mesh buffers and the descriptor set. A frame then goes acquire,
 * `write_uniform` and `record`, submit, present, wait, sharing `image_index_`, one command buffer
 * and one fence. Fallible calls go through `step`, whose `StepFailed` travels up to `run`, where
 * it is turned into a message.
 */
#include "src/bin/vkhpp/vkhpp.hpp"

#include <array>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "brindok_window/native_handle.hpp"
#include "brindok_window/shell_handle.hpp"
#include "gorlet_benches/src/lib.hpp"
#include "gorlet_benches/src/settings.hpp"
#include "gorlet_benches/src/vk_result.hpp"
#include "platform/fatal/fatal.hpp"
#include "src/bin/skarv/memory_type.hpp"
#include "src/bin/vkhpp/run.hpp"

namespace vkhpp {

namespace data = gorlet_benches::data;
namespace settings = gorlet_benches::settings;

namespace {

// Serves as the application name, the engine name and the title handed to the harness.
constexpr const char* APPLICATION_NAME = "Gorlet - vkhpp";

// A step of the run that failed: its message. The exception that ended it
// (a `vk::SystemError` for a failed call) is nested inside; a step that
// failed on its own, such as finding no memory type, nests nothing.
class StepFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `action` as the step `message`: what it throws comes out nested in a
// `StepFailed`. The try costs nothing while nothing is thrown.
template <class Action>
decltype(auto) step(std::string_view message, Action&& action) {
    // `decltype(auto)` hands on exactly what the action returns, so the same helper serves void
    // calls and move-only RAII handles. The message stays a view until something is thrown; only
    // then is it copied into a string.
    try {
        return std::forward<Action>(action)();
    } catch (...) {
        // `throw_with_nested` throws an object that is both a `StepFailed` and a
        // `std::nested_exception` holding the current error. It never returns, so this path needs
        // no return value.
        std::throw_with_nested(StepFailed(std::string(message)));
    }
}

// "<step>: <result name>" for a failed call, "<step>: <what>" for any other
// nested error, the step alone when nothing is nested.
std::string describe(const StepFailed& failure) {
    // `rethrow_if_nested` finds the nested error through the dynamic type, so the failure has to
    // arrive by reference; a copy would be sliced down to a plain `StepFailed` and lose the cause.
    // Only one level is unwrapped.
    try {
        std::rethrow_if_nested(failure);
    } catch (const vk::SystemError& error) {
        // `vk::SystemError` is also a `std::exception`, so its handler has to stand first; in the
        // other order the result code would never be turned into its name.
        return fmt::format("{}: {}", failure.what(),
                           gorlet_benches::vk_result::name(static_cast<VkResult>(error.code().value())));
    } catch (const std::exception& error) {
        return fmt::format("{}: {}", failure.what(), error.what());
    }
    // Reached only when nothing was nested, as for "No physical devices found", whose message is
    // already complete.
    return failure.what();
}

// The settings header holds the C API's values; Vulkan-Hpp's flags and
// enumerations carry the same bits.
template <class Flags, class Raw>
constexpr Flags flags(Raw raw) {
    // Flag sets have no implicit conversion from a raw mask, so the constructor is called
    // explicitly.
    return Flags(raw);
}

// The counterpart of `flags` for single enumerators: `as<vk::Result>(-4)` is
// `vk::Result::eErrorDeviceLost`, because both APIs number their values alike. No check is made
// that the value names an enumerator.
template <class Enum, class Raw>
constexpr Enum as(Raw raw) {
    return static_cast<Enum>(raw);
}

// The baseline's memory type rule, so that both allocate alike.
std::uint32_t memory_type(const vk::PhysicalDeviceMemoryProperties& memory_properties,
                          const vk::MemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
                          std::string_view none) {
    // Bit i of `memoryTypeBits` is set when memory type i may back the resource: 0b0110 allows
    // types 1 and 2. The type found is an index into the device's memory types, which is what an
    // allocation expects.
    const auto type = skarv::find_memory_type(memory_properties, requirements.memoryTypeBits, wanted);
    if (!type) {
        // Thrown outside any `step`, so nothing is nested and `none` becomes the whole message.
        throw StepFailed(std::string(none));
    }
    return *type;
}

}  // namespace

// The returned temporary is constructed directly in the caller's object, so no move of the handles
// takes place.
Vkhpp Vkhpp::bring_up(const platform::window::Window& window) { return Vkhpp(window); }

Vkhpp::Objects::Objects() noexcept = default;

// Keeps a pointer to the memory handle for the unmap, so that handle must outlive the mapping and
// stay at the same address. If `mapMemory` throws, the object never comes to exist and its
// destructor does not unmap.
Vkhpp::Mapping::Mapping(const vk::raii::DeviceMemory& memory, vk::DeviceSize size)
    : memory_(&memory), data_(memory.mapMemory(0, size)) {}

// Unmaps through the stored pointer, so the mapping has to be destroyed before the memory it
// refers to.
Vkhpp::Mapping::~Mapping() { memory_->unmapMemory(); }

// Creating the context loads the Vulkan library, which is the first thing that can fail. Should a
// later step throw, `~Vkhpp` does not run, but members already built are destroyed, and the RAII
// handles release what was created up to then.
Vkhpp::Vkhpp(const platform::window::Window& window)
    : context_(step("Could not create entry", [] { return vk::raii::Context(); })) {
    // The order below follows the dependencies: the device is chosen by what the surface supports,
    // the swapchain sets `extent_` and `surface_format_`, the depth buffer needs that extent, the
    // framebuffers need both kinds of view, and the pipeline needs the render pass and the set
    // layout. Moving a step up would have it read null handles or unset members.
    objects_.emplace();
    create_instance(window);
    create_surface(window);
    create_device();
    create_swapchain(window);
    create_depth_buffer();
    create_frame_objects();
    create_render_pass();
    create_buffers();
    create_descriptors();
    create_pipeline();
}

void Vkhpp::create_instance(const platform::window::Window& window) {
    Objects& o = *objects_;
    const vk::ApplicationInfo application_info(APPLICATION_NAME, 0, APPLICATION_NAME, 0, settings::API_VERSION);
    // Prepared so that a debugging session can switch it on; the benchmark
    // runs without layers.
    [[maybe_unused]] const char* const validation_layer = settings::VALIDATION_LAYER_NAME;
    // Which surface extensions the instance needs depends on the window system behind the handle,
    // so the window is asked before the instance exists. `create_surface` relies on them being
    // enabled.
    const auto instance_extensions =
        brindok_window::native_handle::required_extensions(brindok_window::shell::window_handle(window));
    // The empty third argument is the layer list.
    const vk::InstanceCreateInfo instance_info({}, &application_info, {}, instance_extensions);
    o.instance = step("Could not create instance", [&] { return vk::raii::Instance(context_, instance_info); });
}

void Vkhpp::create_surface(const platform::window::Window& window) {
    Objects& o = *objects_;
    o.surface = step("Could not create surface", [&] {
        // The surface is made by a C-style helper that gets its entry points through the loader's
        // `vkGetInstanceProcAddr` and returns either a raw handle or a result code.
        const auto surface = brindok_window::native_handle::create_surface_raw(
            brindok_window::shell::window_handle(window), context_.getDispatcher()->vkGetInstanceProcAddr, *o.instance,
            nullptr);
        if (!surface) {
            // Rethrown as the exception Vulkan-Hpp itself uses, so that `describe` prints the
            // result's name as it does for any other failed call.
            throw vk::SystemError(vk::make_error_code(as<vk::Result>(surface.error())), "create_surface_raw");
        }
        // From here the wrapper owns the raw surface and destroys it through the instance, which
        // therefore has to live longer.
        return vk::raii::SurfaceKHR(o.instance, *surface);
    });
}

void Vkhpp::create_device() {
    Objects& o = *objects_;
    vk::raii::PhysicalDevices physical_devices =
        step("Could not enumerate physical devices", [&] { return vk::raii::PhysicalDevices(o.instance); });
    // This check is what makes the fallback to element 0 below valid.
    if (physical_devices.empty()) {
        throw StepFailed("No physical devices found");
    }
    const std::size_t device_index = data::physical_device_index();
    // An index past the end falls back to the first device: with two devices, index 1 takes the
    // second and index 5 takes device 0.
    o.physical_device = std::move(physical_devices[device_index < physical_devices.size() ? device_index : 0]);

    const std::vector<vk::QueueFamilyProperties> families = o.physical_device.getQueueFamilyProperties();
    // One family has to serve both drawing and presenting, since a single queue does both. The
    // first that fits wins.
    std::optional<std::uint32_t> queue_family;
    for (std::uint32_t index = 0; index < families.size(); ++index) {
        const vk::Bool32 supported = step("Could not query surface support", [&] {
            return o.physical_device.getSurfaceSupportKHR(index, *o.surface);
        });
        const auto wanted = flags<vk::QueueFlags>(settings::QUEUE_FLAGS);
        // The comparison with `wanted` demands all of its bits: for a mask of 0b011, a family with
        // 0b111 passes and one with 0b001 does not, though their intersection is non-zero.
        if (supported == VK_TRUE && (families[index].queueFlags & wanted) == wanted) {
            queue_family = index;
            break;
        }
    }
    if (!queue_family) {
        throw StepFailed("Could not find fitting queue family");
    }

    // The create infos below store pointers, not copies, so the priority, the queue info and the
    // features are named locals that live until the device is created.
    const float queue_priority = settings::QUEUE_PRIORITY;
    const vk::DeviceQueueCreateInfo queue_info({}, *queue_family, 1, &queue_priority);
    const vk::PhysicalDeviceFeatures features(settings::DEVICE_FEATURES);
    const vk::DeviceCreateInfo device_info({}, queue_info, {}, settings::DEVICE_EXTENSIONS, &features);
    o.device = step("Could not create device", [&] { return vk::raii::Device(o.physical_device, device_info); });
    // Kept because the command pool has to be made for the same family as the queue that will run
    // its buffers.
    queue_family_index_ = *queue_family;
    // The queue comes into being with the device and is only looked up here; it has no destruction
    // of its own.
    o.queue = vk::raii::Queue(o.device, queue_family_index_, settings::QUEUE_INDEX);

    // Queried once and reused for the depth image and all four buffers.
    memory_properties_ = o.physical_device.getMemoryProperties();
}

void Vkhpp::create_swapchain(const platform::window::Window& window) {
    Objects& o = *objects_;
    const std::vector<vk::SurfaceFormatKHR> formats =
        step("Could not query surface formats", [&] { return o.physical_device.getSurfaceFormatsKHR(*o.surface); });
    if (formats.empty()) {
        throw StepFailed("The surface reports no formats");
    }
    // The first format reported is taken without preference. The swapchain, its views and the
    // render pass all read this member, and their formats have to agree.
    surface_format_ = formats[0];
    // Stored as the C struct because the settings helpers take the C API's types.
    const VkSurfaceCapabilitiesKHR capabilities = step("Could not query surface capabilities", [&] {
        return o.physical_device.getSurfaceCapabilitiesKHR(*o.surface);
    });
    // Vulkan measures the swapchain in pixels, hence the framebuffer size rather than a size in
    // window units.
    const platform::window::WindowSize window_size = window.framebuffer_size();
    extent_ = settings::swapchain_extent(capabilities, {window_size.width, window_size.height});
    // Vulkan does not allow a swapchain with a zero side, so an extent such as 0x600 ends the run
    // here with its numbers in the message.
    if (extent_.width == 0 || extent_.height == 0) {
        throw StepFailed(fmt::format("The surface's minimum extent {}x{} is empty", extent_.width, extent_.height));
    }

    const vk::SwapchainCreateInfoKHR swapchain_info(
        {}, *o.surface, settings::swapchain_image_count(capabilities), surface_format_.format,
        surface_format_.colorSpace, vk::Extent2D(extent_), settings::SWAPCHAIN_ARRAY_LAYERS,
        flags<vk::ImageUsageFlags>(settings::SWAPCHAIN_IMAGE_USAGE), as<vk::SharingMode>(settings::SHARING_MODE), {},
        as<vk::SurfaceTransformFlagBitsKHR>(settings::swapchain_pre_transform(capabilities)),
        as<vk::CompositeAlphaFlagBitsKHR>(settings::COMPOSITE_ALPHA), as<vk::PresentModeKHR>(settings::PRESENT_MODE),
        settings::SWAPCHAIN_CLIPPED);
    o.swapchain = step("Could not create swapchain", [&] { return vk::raii::SwapchainKHR(o.device, swapchain_info); });
    // The images belong to the swapchain and are held as plain handles; only the views made below
    // are owned and destroyed by this class.
    const std::vector<vk::Image> images = step("Could not get swapchain images", [&] { return o.swapchain.getImages(); });

    // Views are pushed in image order, and `create_render_pass` keeps that order for the
    // framebuffers. This is why an acquired image index can be used directly to pick a
    // framebuffer.
    o.color_views.reserve(images.size());
    for (const vk::Image image : images) {
        const vk::ImageViewCreateInfo view_info({}, image, as<vk::ImageViewType>(settings::COLOR_VIEW_TYPE),
                                                surface_format_.format,
                                                vk::ComponentMapping(settings::COLOR_VIEW_COMPONENTS),
                                                vk::ImageSubresourceRange(settings::COLOR_SUBRESOURCE_RANGE));
        o.color_views.push_back(
            step("Could not create present image view", [&] { return vk::raii::ImageView(o.device, view_info); }));
    }
}

// The order is fixed by Vulkan: memory requirements can be asked only of an existing image, and a
// view can be made only once memory is bound. The image takes `extent_`, so it covers the same
// area as the swapchain images.
void Vkhpp::create_depth_buffer() {
    Objects& o = *objects_;
    const vk::ImageCreateInfo depth_info(settings::depth_image_create_info(extent_));
    o.depth_image = step("Could not create depth image", [&] { return vk::raii::Image(o.device, depth_info); });
    const vk::MemoryRequirements depth_requirements = o.depth_image.getMemoryRequirements();
    // The size comes from the driver, which may ask for more than width times height times texel
    // size because of alignment or tiling.
    const vk::MemoryAllocateInfo depth_allocation(
        depth_requirements.size, memory_type(memory_properties_, depth_requirements, settings::DEPTH_MEMORY_PROPERTIES,
                                             "No suitable memory type for the depth image"));
    o.depth_memory = step("Could not allocate device memory for depth image",
                          [&] { return vk::raii::DeviceMemory(o.device, depth_allocation); });
    step("Could not bind memory to depth image",
         [&] { o.depth_image.bindMemory(*o.depth_memory, settings::DEPTH_MEMORY_OFFSET); });
    const vk::ImageViewCreateInfo depth_view_info({}, *o.depth_image, as<vk::ImageViewType>(settings::DEPTH_VIEW_TYPE),
                                                  as<vk::Format>(settings::DEPTH_FORMAT), {},
                                                  vk::ImageSubresourceRange(settings::DEPTH_SUBRESOURCE_RANGE));
    o.depth_view =
        step("Could not create depth image view", [&] { return vk::raii::ImageView(o.device, depth_view_info); });
}

// There is one fence, one pair of semaphores and one command buffer, so only one frame can be in
// flight. The image-available semaphore orders acquire before rendering, the render-finished one
// orders rendering before present, and the fence tells the CPU that the GPU is done.
void Vkhpp::create_frame_objects() {
    Objects& o = *objects_;
    const vk::FenceCreateInfo fence_info(flags<vk::FenceCreateFlags>(settings::FENCE_FLAGS));
    // `upload` submits with this fence without resetting it first, so it has to be created
    // unsignaled.
    o.fence = step("Could not create fence", [&] { return vk::raii::Fence(o.device, fence_info); });
    const vk::SemaphoreCreateInfo semaphore_info;
    o.image_available = step("Could not create image-available semaphore",
                             [&] { return vk::raii::Semaphore(o.device, semaphore_info); });
    o.render_finished = step("Could not create render-finished semaphore",
                             [&] { return vk::raii::Semaphore(o.device, semaphore_info); });

    const vk::CommandPoolCreateInfo pool_info(flags<vk::CommandPoolCreateFlags>(settings::COMMAND_POOL_FLAGS),
                                              queue_family_index_);
    o.command_pool = step("Could not create command pool", [&] { return vk::raii::CommandPool(o.device, pool_info); });
    const vk::CommandBufferAllocateInfo command_buffer_info(
        *o.command_pool, as<vk::CommandBufferLevel>(settings::COMMAND_BUFFER_LEVEL), settings::COMMAND_BUFFER_COUNT);
    o.command_buffer = step("Could not allocate command buffer", [&] {
        // Allocation yields a vector of owning handles. The first is moved out to be kept; the
        // moved-from element no longer owns anything when the vector is destroyed.
        vk::raii::CommandBuffers buffers(o.device, command_buffer_info);
        return std::move(buffers.front());
    });
}

// Attachment 0 is the swapchain image and attachment 1 the depth image. The descriptions, the
// references, the framebuffer views and the clear values in `record` all have to keep to this
// numbering.
void Vkhpp::create_render_pass() {
    Objects& o = *objects_;
    const auto attachments = settings::render_pass_attachments(static_cast<VkFormat>(surface_format_.format));
    const std::array<vk::AttachmentDescription, 2> attachment_descriptions{
        vk::AttachmentDescription(attachments[0]), vk::AttachmentDescription(attachments[1])};
    const vk::AttachmentReference color_reference(settings::COLOR_ATTACHMENT_REFERENCE);
    const vk::AttachmentReference depth_reference(settings::DEPTH_ATTACHMENT_REFERENCE);
    const vk::SubpassDescription subpass({}, as<vk::PipelineBindPoint>(settings::PIPELINE_BIND_POINT), {},
                                         color_reference, {}, &depth_reference);
    const vk::SubpassDependency dependency(settings::SUBPASS_DEPENDENCY);
    const vk::RenderPassCreateInfo render_pass_info({}, attachment_descriptions, subpass, dependency);
    o.render_pass =
        step("Could not create render pass", [&] { return vk::raii::RenderPass(o.device, render_pass_info); });

    o.framebuffers.reserve(o.color_views.size());
    for (const vk::raii::ImageView& view : o.color_views) {
        // All framebuffers share the one depth view, which works as long as no two frames render
        // at the same time.
        const std::array<vk::ImageView, 2> views{*view, *o.depth_view};
        const vk::FramebufferCreateInfo framebuffer_info({}, *o.render_pass, views, extent_.width, extent_.height,
                                                         settings::FRAMEBUFFER_LAYERS);
        o.framebuffers.push_back(
            step("Could not create framebuffer", [&] { return vk::raii::Framebuffer(o.device, framebuffer_info); }));
    }
}

void Vkhpp::create_buffers() {
    Objects& o = *objects_;
    // Creates, sizes, allocates and binds one buffer. `name` only goes into the messages: "index"
    // gives "Could not create index buffer". The formatted strings are temporaries, which live
    // until the end of the full expression and so outlast the views passed down.
    const auto create_buffer = [&](BoundBuffer& bound, const settings::BufferSettings& buffer, std::string_view name) {
        const vk::BufferCreateInfo buffer_info({}, buffer.size, flags<vk::BufferUsageFlags>(buffer.usage),
                                               as<vk::SharingMode>(settings::SHARING_MODE));
        bound.buffer = step(fmt::format("Could not create {} buffer", name),
                            [&] { return vk::raii::Buffer(o.device, buffer_info); });
        const vk::MemoryRequirements requirements = bound.buffer.getMemoryRequirements();
        const vk::MemoryAllocateInfo allocation(
            requirements.size, memory_type(memory_properties_, requirements, buffer.memory_properties,
                                           fmt::format("No suitable memory type for the {} buffer", name)));
        bound.memory = step(fmt::format("Could not allocate {} buffer memory", name),
                            [&] { return vk::raii::DeviceMemory(o.device, allocation); });
        step(fmt::format("Could not bind {} buffer memory", name),
             [&] { bound.buffer.bindMemory(*bound.memory, settings::BUFFER_MEMORY_OFFSET); });
    };
    create_buffer(o.index_buffer, settings::INDEX_BUFFER, "index");
    create_buffer(o.vertex_buffer, settings::VERTEX_BUFFER, "vertex");
    create_buffer(o.normal_buffer, settings::NORMAL_BUFFER, "normal");
    create_buffer(o.uniform_buffer, settings::UNIFORM_BUFFER, "uniform");

    // The uniform memory is mapped once and stays mapped, so a frame's update is a plain copy
    // without a map call. The mapping points at `uniform_buffer.memory`, so that handle must not
    // be moved or replaced from now on.
    step("Could not map uniform buffer memory",
         [&] { o.uniform_mapping.emplace(o.uniform_buffer.memory, settings::UNIFORM_BUFFER.size); });
}

void Vkhpp::create_descriptors() {
    Objects& o = *objects_;
    const vk::DescriptorPoolSize pool_size(settings::DESCRIPTOR_POOL_SIZE);
    const vk::DescriptorPoolCreateInfo descriptor_pool_info(
        flags<vk::DescriptorPoolCreateFlags>(settings::DESCRIPTOR_POOL_FLAGS), settings::DESCRIPTOR_POOL_MAX_SETS,
        pool_size);
    o.descriptor_pool = step("Could not create descriptor pool",
                             [&] { return vk::raii::DescriptorPool(o.device, descriptor_pool_info); });
    const vk::DescriptorSetLayoutBinding uniform_binding(settings::UNIFORM_BINDING);
    const vk::DescriptorSetLayoutCreateInfo set_layout_info(
        flags<vk::DescriptorSetLayoutCreateFlags>(settings::DESCRIPTOR_SET_LAYOUT_FLAGS), uniform_binding);
    o.descriptor_set_layout = step("Could not create descriptor set layout",
                                   [&] { return vk::raii::DescriptorSetLayout(o.device, set_layout_info); });
    // The allocate info keeps a pointer to the layout handle, so the handle needs a named variable
    // rather than a temporary.
    const vk::DescriptorSetLayout set_layout = *o.descriptor_set_layout;
    const vk::DescriptorSetAllocateInfo set_info(*o.descriptor_pool, set_layout);
    o.descriptor_set = step("Could not allocate descriptor set", [&] {
        vk::raii::DescriptorSets sets(o.device, set_info);
        // The pool is made without the free flag: the set goes with it.
        return vk::DescriptorSet(sets.front().release());
    });
}

void Vkhpp::create_pipeline() {
    Objects& o = *objects_;
    // The words are 32-bit, and Vulkan-Hpp derives the byte size Vulkan expects from their count:
    // 100 words become a code size of 400. The vector has to live only through this call, so a
    // temporary will do.
    const auto create_shader_module = [&](const std::vector<std::uint32_t>& words, std::string_view message) {
        const vk::ShaderModuleCreateInfo module_info({}, words);
        return step(message, [&] { return vk::raii::ShaderModule(o.device, module_info); });
    };
    o.vertex_shader = create_shader_module(data::vertex_shader(), "Could not create vertex shader module");
    o.fragment_shader = create_shader_module(data::fragment_shader(), "Could not create fragment shader module");

    const vk::PushConstantRange push_constant_range(settings::PUSH_CONSTANT_RANGE);
    const vk::DescriptorSetLayout set_layout = *o.descriptor_set_layout;
    // The layout declares the uniform set and the push constant range. `record` binds the set and
    // pushes constants through this same layout, so a change here has to be matched there.
    const vk::PipelineLayoutCreateInfo layout_info({}, set_layout, push_constant_range);
    o.pipeline_layout =
        step("Could not create pipeline layout", [&] { return vk::raii::PipelineLayout(o.device, layout_info); });

    // The create info is made of pointers to state structs, so the state is a local that stays
    // alive until the pipeline has been created.
    const settings::ScenePipelineState pipeline_state(*o.vertex_shader, *o.fragment_shader, *o.pipeline_layout,
                                                      *o.render_pass, extent_);
    const vk::GraphicsPipelineCreateInfo pipeline_info(pipeline_state.create_info());
    // The null argument means that no pipeline cache is used.
    o.pipeline = step("Could not create graphics pipeline",
                      [&] { return vk::raii::Pipeline(o.device, nullptr, pipeline_info); });
}

// Handles must not be destroyed while the GPU still uses them, so the device is drained first.
// After `clean_up` `objects_` is empty and nothing is done. The error is swallowed because an
// exception leaving a destructor would terminate the program.
Vkhpp::~Vkhpp() {
    if (objects_ && *objects_->device) {
        // A failed device reports it here once more; nothing is left to tell.
        try {
            objects_->device.waitIdle();
        } catch (const vk::SystemError&) {
        }
    }
}

// The one-time work before the first frame. It borrows the frames' command buffer and fence, so it
// has to finish with both free for reuse.
void Vkhpp::upload() {
    Objects& o = *objects_;
    const vk::CommandBufferBeginInfo begin_info(flags<vk::CommandBufferUsageFlags>(settings::COMMAND_BUFFER_BEGIN_FLAGS));
    step("Could not begin upload command buffer", [&] { o.command_buffer.begin(begin_info); });
    // Moves the depth image into the layout the render pass works with.
    const vk::ImageMemoryBarrier barrier(settings::depth_upload_barrier(*o.depth_image));
    o.command_buffer.pipelineBarrier(flags<vk::PipelineStageFlags>(settings::UPLOAD_BARRIER_SRC_STAGE),
                                     flags<vk::PipelineStageFlags>(settings::UPLOAD_BARRIER_DST_STAGE),
                                     flags<vk::DependencyFlags>(settings::UPLOAD_BARRIER_DEPENDENCY_FLAGS), {}, {},
                                     barrier);
    step("Could not end upload command buffer", [&] { o.command_buffer.end(); });

    const vk::CommandBuffer command_buffer = *o.command_buffer;
    const vk::SubmitInfo submit_info({}, {}, command_buffer);
    // The submission has no semaphores; the fence alone marks its end.
    step("Could not submit depth image layout transition", [&] { o.queue.submit(submit_info, *o.fence); });
    step("Could not wait for fence",
         [&] { (void)o.device.waitForFences(*o.fence, VK_TRUE, settings::FENCE_TIMEOUT); });
    // A fence stays signaled until it is reset, and the first frame's submit needs it unsignaled.
    step("Could not reset fence", [&] { o.device.resetFences(*o.fence); });

    // Copies straight into mapped buffer memory, with no staging buffer. `source` must hold at
    // least `size` bytes.
    const auto copy = [](const BoundBuffer& target, const void* source, vk::DeviceSize size, std::string_view what) {
        void* mapped = step(what, [&] { return target.memory.mapMemory(0, size); });
        std::memcpy(mapped, source, size);
        // Host-coherent memory: the unmap is all the copy needs.
        target.memory.unmapMemory();
    };
    copy(o.index_buffer, data::MESH_INDICES.data(), settings::INDEX_BUFFER.size, "Could not map index buffer memory");
    copy(o.vertex_buffer, data::MESH_POSITIONS.data(), settings::VERTEX_BUFFER.size,
         "Could not map vertex buffer memory");
    copy(o.normal_buffer, data::MESH_NORMALS.data(), settings::NORMAL_BUFFER.size,
         "Could not map normal buffer memory");

    const vk::DescriptorBufferInfo buffer_info(*o.uniform_buffer.buffer, settings::UNIFORM_WRITE_OFFSET,
                                               settings::UNIFORM_WRITE_RANGE);
    // Binding number, count and type come from the same constant as the set layout, so the two
    // cannot drift apart. The set is written once, before any frame binds it; later frames change
    // the buffer's contents, not the descriptor.
    const vk::WriteDescriptorSet write(o.descriptor_set, settings::UNIFORM_BINDING.binding,
                                       settings::UNIFORM_WRITE_ARRAY_ELEMENT, settings::UNIFORM_BINDING.descriptorCount,
                                       as<vk::DescriptorType>(settings::UNIFORM_BINDING.descriptorType), nullptr,
                                       &buffer_info);
    o.device.updateDescriptorSets(write, nullptr);
}

// Stores the index that `record` and `present` use, so it has to come first in a frame. The index
// may be returned before the image is ready to be drawn to; `image_available` signals that, and
// `submit` waits on it. Nothing here re-creates the swapchain.
void Vkhpp::acquire() {
    const Objects& o = *objects_;
    // A suboptimal swapchain is used as it is.
    image_index_ = step("Could not acquire next image", [&] {
        return o.swapchain.acquireNextImage(settings::ACQUIRE_TIMEOUT, *o.image_available).second;
    });
}

// Must run before the frame's submit and after the previous frame's `wait`, or the GPU could read
// the data while it changes.
void Vkhpp::write_uniform(const data::UniformData& uniform) {
    // Ties the struct to the mapped size, so the copy below fills the mapping exactly and cannot
    // run past it.
    static_assert(sizeof(data::UniformData) == settings::UNIFORM_BUFFER.size);
    const Objects& o = *objects_;
    std::memcpy(o.uniform_mapping->data(), &uniform, sizeof uniform);
    // The flush makes the write visible to the device even if the memory type is not
    // host-coherent.
    const vk::MappedMemoryRange range(*o.uniform_buffer.memory, 0, sizeof uniform);
    step("Could not flush uniform data memory", [&] { o.device.flushMappedMemoryRanges(range); });
}

void Vkhpp::record(float t) {
    const Objects& o = *objects_;
    // The index comes from the driver and is checked before it selects a framebuffer: with three
    // framebuffers 0 to 2 pass, and 3 ends the run with both numbers in the message.
    if (image_index_ >= o.framebuffers.size()) {
        throw StepFailed(fmt::format("Acquired image index {} is beyond the {} framebuffers", image_index_,
                                     o.framebuffers.size()));
    }
    const vk::raii::CommandBuffer& commands = o.command_buffer;
    // A command buffer may not be reset while the GPU is still executing it, so `wait` must have
    // returned for the previous frame.
    step("Could not reset command buffer",
         [&] { commands.reset(flags<vk::CommandBufferResetFlags>(settings::COMMAND_BUFFER_RESET_FLAGS)); });
    const vk::CommandBufferBeginInfo begin_info(flags<vk::CommandBufferUsageFlags>(settings::COMMAND_BUFFER_BEGIN_FLAGS));
    step("Could not begin command buffer", [&] { commands.begin(begin_info); });

    // Vulkan-Hpp's ClearValue is laid out as VkClearValue.
    const auto* clear_values = reinterpret_cast<const vk::ClearValue*>(settings::CLEAR_VALUES.data());
    const vk::RenderPassBeginInfo render_pass_begin(
        *o.render_pass, *o.framebuffers[image_index_], vk::Rect2D({0, 0}, vk::Extent2D(extent_)),
        vk::ArrayProxyNoTemporaries<const vk::ClearValue>(settings::CLEAR_VALUES.size(), clear_values));
    const auto bind_point = as<vk::PipelineBindPoint>(settings::PIPELINE_BIND_POINT);
    commands.beginRenderPass(render_pass_begin, as<vk::SubpassContents>(settings::SUBPASS_CONTENTS));
    // A descriptor set is bound against the pipeline layout, not against the bound pipeline, so it
    // may come before `bindPipeline`.
    commands.bindDescriptorSets(bind_point, *o.pipeline_layout, settings::FIRST_SET, o.descriptor_set, nullptr);
    commands.bindPipeline(bind_point, *o.pipeline);
    // The array order decides the binding: positions go to `FIRST_VERTEX_BINDING` and normals to
    // the one after it.
    const std::array<vk::Buffer, 2> vertex_buffers{*o.vertex_buffer.buffer, *o.normal_buffer.buffer};
    commands.bindVertexBuffers(settings::FIRST_VERTEX_BINDING, vertex_buffers, settings::VERTEX_BUFFER_OFFSETS);
    commands.bindIndexBuffer(*o.index_buffer.buffer, settings::INDEX_BUFFER_OFFSET,
                             as<vk::IndexType>(settings::INDEX_TYPE));
    const auto push_stages = flags<vk::ShaderStageFlags>(settings::PUSH_CONSTANT_RANGE.stageFlags);
    // Everything shared is bound once above; inside the loop only the push constants change. Their
    // values are recorded into the command buffer, so each draw keeps its own. With `draws_` at 3
    // the loop records three pushes and three draws, for objects 0, 1 and 2; at 0 the render pass
    // holds no draws.
    for (std::uint64_t object = 0; object < draws_; ++object) {
        const data::PushData push = data::PushData::for_object(object, t);
        commands.pushConstants<data::PushData>(*o.pipeline_layout, push_stages, settings::PUSH_CONSTANT_RANGE.offset,
                                               push);
        commands.drawIndexed(settings::INDEX_COUNT, settings::INSTANCE_COUNT, settings::FIRST_INDEX,
                             settings::VERTEX_OFFSET, settings::FIRST_INSTANCE);
    }
    commands.endRenderPass();
    step("Could not end command buffer", [&] { commands.end(); });
}

// Hands the recorded frame to the queue. It waits for the acquired image only at `wait_stage`, so
// earlier stages may already run, and on completion signals `render_finished` for `present` and
// the fence for `wait`.
void Vkhpp::submit() {
    const Objects& o = *objects_;
    const vk::PipelineStageFlags wait_stage(settings::SUBMIT_WAIT_STAGE);
    // The submit info stores pointers to these handles, hence the named copies of each.
    const vk::Semaphore wait_semaphore = *o.image_available;
    const vk::CommandBuffer command_buffer = *o.command_buffer;
    const vk::Semaphore signal_semaphore = *o.render_finished;
    const vk::SubmitInfo submit_info(wait_semaphore, wait_stage, command_buffer, signal_semaphore);
    step("Could not submit frame", [&] { o.queue.submit(submit_info, *o.fence); });
}

// Queues the image for display once `render_finished` is signaled, so `submit` has to come before
// it, and `image_index_` must still be the one from this frame's `acquire`.
void Vkhpp::present() {
    const Objects& o = *objects_;
    const vk::Semaphore wait_semaphore = *o.render_finished;
    const vk::SwapchainKHR swapchain = *o.swapchain;
    const vk::PresentInfoKHR present_info(wait_semaphore, swapchain, image_index_);
    // A suboptimal swapchain is used as it is.
    step("Could not present", [&] { (void)o.queue.presentKHR(present_info); });
}

// Blocks the CPU until the frame's commands have completed, then readies the fence for the next
// submit. After it the command buffer and the uniform memory may be touched again.
void Vkhpp::wait() {
    const Objects& o = *objects_;
    step("Could not wait for fence",
         [&] { (void)o.device.waitForFences(*o.fence, VK_TRUE, settings::FENCE_TIMEOUT); });
    step("Could not reset fence", [&] { o.device.resetFences(*o.fence); });
}

// Unlike the destructor, this reports a failed wait as a step. If the wait throws, `objects_`
// stays filled and the destructor tries again. On success all handles are destroyed, and no other
// method may be called afterwards, since they dereference `objects_` unchecked.
void Vkhpp::clean_up() {
    step("Could not wait for device", [&] { objects_->device.waitIdle(); });
    objects_.reset();
}

// What fails inside a `step` arrives as `StepFailed`, so the second handler sees only Vulkan-Hpp
// errors thrown by calls outside one. Exceptions of other types are not caught here.
int run() {
    try {
        return gorlet_benches::run_benchmark<Vkhpp>(APPLICATION_NAME);
    } catch (const StepFailed& failure) {
        platform::fatal(describe(failure));
    } catch (const vk::Error& error) {
        platform::fatal(fmt::format("Vulkan-Hpp: {}", error.what()));
    }
}

}  // namespace vkhpp
