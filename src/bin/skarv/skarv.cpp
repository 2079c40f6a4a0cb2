/*
 * Draws the benchmark scene with direct Vulkan calls on plain handles held as members of one
 * object. Start-up builds those handles parent first, from the loader to the pipeline, and
 * `upload` then fills the mesh buffers, moves the depth image to its layout and points the
 * descriptor set at the uniform buffer. A frame runs acquire, write_uniform, record, submit,
 * present and wait; `image_index_` carries the acquired image through it, two semaphores order the
 * queue work and one fence tells the host when it is done. One command buffer and one uniform
 * mapping serve every frame, so a frame must be waited for before the next one writes to them.
 * Failures end the program through `platform::fatal`, and `clean_up` destroys the handles once the
 * device is idle.
 */
#include "src/bin/skarv/skarv.hpp"

#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "brindok_window/native_handle.hpp"
#include "brindok_window/shell_handle.hpp"
#include "gorlet_benches/src/portability.hpp"
#include "gorlet_benches/src/record.hpp"
#include "gorlet_benches/src/settings.hpp"
#include "gorlet_benches/src/vk_result.hpp"
#include "platform/fatal/fatal.hpp"
#include "src/bin/skarv/memory_type.hpp"

namespace skarv {

namespace data = gorlet_benches::data;
namespace portability = gorlet_benches::portability;
namespace record = gorlet_benches::record;
namespace settings = gorlet_benches::settings;
namespace vk_result = gorlet_benches::vk_result;

namespace {

constexpr const char* APPLICATION_NAME = "Gorlet - skarv";

// Stops with "<message>: <result name>" unless the call succeeded.
void check(VkResult result, std::string_view message) {
    // Only VK_SUCCESS passes. Positive codes such as VK_TIMEOUT and VK_SUBOPTIMAL_KHR count as
    // failures here, which is why `acquire` and `present` test their results themselves.
    if (result != VK_SUCCESS) {
        // The message goes out as it stands and the result name is looked up only on this path, so
        // a successful call costs one comparison.
        platform::fatal(message, vk_result::name(result));
    }
}

// Vulkan's two-call listing, `call(&count, array)`: asked again while either
// call reports VK_INCOMPLETE (the list grew after it was counted; the
// loader's count of physical devices passes on its own listing's); any other
// failure stops with `message`.
template <class T, class Call>
std::vector<T> list_of(Call call, std::string_view message) {
    std::vector<T> list;
    // Starting from VK_INCOMPLETE lets the loop run its first round without a separate first call.
    VkResult result = VK_INCOMPLETE;
    while (result == VK_INCOMPLETE) {
        std::uint32_t count = 0;
        result = call(&count, nullptr);
        // `continue` goes back to the loop condition, which still sees VK_INCOMPLETE and asks for
        // the count again.
        if (result == VK_INCOMPLETE) continue;
        check(result, message);
        list.resize(count);
        result = call(&count, list.data());
        // The second call rewrites `count` with the number of entries it filled in. If 3 were
        // counted and only 2 are left, the list shrinks to 2, so no value-initialised entry stays
        // at its end.
        list.resize(count);
    }
    // Catches a failure of the second call: any result but VK_INCOMPLETE leaves the loop, errors
    // included. A failed count has already stopped inside the loop.
    check(result, message);
    return list;
}

}  // namespace

// The order of the steps follows what each one reads. The surface comes before the device because
// the queue family must be able to present to it; the swapchain sets `extent_` and
// `surface_format_` for the depth buffer, render pass and pipeline; the framebuffers need both the
// colour and the depth views; and the pipeline needs the render pass and the descriptor set
// layout.
Skarv Skarv::bring_up(const platform::window::Window& window) {
    Skarv s;
    s.create_instance(window);
    s.create_surface(window);
    s.create_device();
    s.create_swapchain(window);
    s.create_depth_buffer();
    s.create_frame_objects();
    s.create_render_pass();
    s.create_buffers();
    s.create_descriptors();
    s.create_pipeline();
    s.clear_values_ = settings::CLEAR_VALUES;
    return s;
}

// Function tables are loaded in stages, each needing the one before: the loader gives the global
// functions, those create the instance, and the instance gives its own functions and the surface
// functions.
void Skarv::create_instance(const platform::window::Window& window) {
    loader_ = Loader::open();
    global_ = GlobalFunctions::load(loader_);

    VkApplicationInfo application_info{};
    application_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application_info.pApplicationName = APPLICATION_NAME;
    application_info.applicationVersion = 0;
    application_info.pEngineName = APPLICATION_NAME;
    application_info.engineVersion = 0;
    application_info.apiVersion = settings::API_VERSION;

    // Prepared so that a debugging session can switch it on; the benchmark
    // runs without layers.
    [[maybe_unused]] const char* const validation_layer = settings::VALIDATION_LAYER_NAME;

    const auto window_extensions =
        brindok_window::native_handle::required_extensions(brindok_window::shell::window_handle(window));
    std::span<const char* const> instance_extensions = window_extensions;
    // Declared outside the `if constexpr` block because `instance_extensions` may end up viewing
    // the list it holds, and that view is read when the instance is created. Without portability
    // enumeration it stays default-constructed, and only its flags are used.
    portability::InstanceChoice portable_instance;
    if constexpr (portability::ENUMERATE_PORTABILITY) {
        // With a null instance, vkGetInstanceProcAddr resolves only the global commands, and this
        // enumeration is one of them, so it can be called before there is an instance.
        const auto enumerate = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
            loader_.vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"));
        const auto offered = list_of<VkExtensionProperties>(
            [&](std::uint32_t* count, VkExtensionProperties* list) { return enumerate(nullptr, count, list); },
            "Could not enumerate instance extensions");
        // The names are views into the `extensionName` arrays inside `offered`, so `offered` has
        // to stay alive and unchanged while they are in use.
        std::vector<std::string_view> names;
        for (const VkExtensionProperties& extension : offered) names.emplace_back(extension.extensionName);
        portable_instance = portability::instance_choice(window_extensions, names);
        instance_extensions = portable_instance.extensions;
    }
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.flags = portable_instance.flags;
    instance_info.pApplicationInfo = &application_info;
    instance_info.enabledLayerCount = 0;
    instance_info.ppEnabledLayerNames = nullptr;
    instance_info.enabledExtensionCount = static_cast<std::uint32_t>(instance_extensions.size());
    instance_info.ppEnabledExtensionNames = instance_extensions.data();
    // Everything `instance_info` points to, including the application info and the extension
    // array, only has to live until this call returns, so locals are enough.
    check(global_.vkCreateInstance(&instance_info, nullptr, &instance_), "Could not create Instance");
    vk_instance_ = InstanceFunctions::load(loader_, instance_);
    vk_surface_ = SurfaceFunctions::load(loader_, instance_);
}

// The window library makes the surface through the loader's vkGetInstanceProcAddr, so it uses the
// same Vulkan loader as the instance. The result is either a surface or the error code that is
// printed.
void Skarv::create_surface(const platform::window::Window& window) {
    const auto surface =
        brindok_window::native_handle::create_surface_raw(brindok_window::shell::window_handle(window),
                                                          loader_.vkGetInstanceProcAddr,
                                                          instance_, nullptr);
    if (!surface) {
        platform::fatal("Could not create surface", vk_result::name(surface.error()));
    }
    surface_ = *surface;
}

// Picks the physical device, then a queue family on it, creates the logical device with one queue,
// and loads the device functions that nearly every later step calls through `vk_`.
void Skarv::create_device() {
    const auto physical_devices = list_of<VkPhysicalDevice>(
        [&](std::uint32_t* count, VkPhysicalDevice* devices) {
            return vk_instance_.vkEnumeratePhysicalDevices(instance_, count, devices);
        },
        "Could not enumerate physical devices");
    if (physical_devices.empty()) {
        platform::fatal("No physical devices found");
    }
    const std::size_t device_index = data::physical_device_index();
    // An index beyond the list falls back to the first device: with 2 devices, index 1 picks the
    // second and index 5 picks device 0. The list is known not to be empty at this point.
    physical_device_ = device_index < physical_devices.size() ? physical_devices[device_index] : physical_devices[0];

    std::uint32_t family_count = 0;
    // This query returns no VkResult, so it cannot go through `list_of`, and the two calls are
    // written out.
    vk_instance_.vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vk_instance_.vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &family_count, families.data());
    std::optional<std::uint32_t> queue_family;
    for (std::uint32_t index = 0; index < family_count; ++index) {
        VkBool32 supported = VK_FALSE;
        check(vk_surface_.vkGetPhysicalDeviceSurfaceSupportKHR(physical_device_, index, surface_, &supported),
              "Could not query surface support");
        // One family has to do everything, because the same queue takes the submits and the
        // presents. Masking before comparing accepts families with extra capabilities: for a
        // request of 0b001, a family with 0b111 fits and one with 0b110 does not.
        if (supported == VK_TRUE && (families[index].queueFlags & settings::QUEUE_FLAGS) == settings::QUEUE_FLAGS) {
            queue_family = index;
            // The first fitting family wins, so if families 1 and 2 both fit, 1 is used.
            break;
        }
    }
    if (!queue_family) {
        platform::fatal("Could not find fitting queue family");
    }
    queue_family_index_ = *queue_family;

    // A named local, because the queue info stores the address of the priority and it is read when
    // the device is created.
    const float queue_priority = settings::QUEUE_PRIORITY;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = queue_family_index_;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &queue_priority;
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    std::span<const char* const> device_extensions = settings::DEVICE_EXTENSIONS;
    // Outlives the block below for the same reason as the instance's choice: `device_extensions`
    // may view it until the device is created.
    std::vector<const char*> portable_device_extensions;
    if constexpr (portability::ENUMERATE_PORTABILITY) {
        // Resolved through the real instance this time, since listing a device's extensions is an
        // instance-level command and not a global one.
        const auto enumerate = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
            loader_.vkGetInstanceProcAddr(instance_, "vkEnumerateDeviceExtensionProperties"));
        const auto offered = list_of<VkExtensionProperties>(
            [&](std::uint32_t* count, VkExtensionProperties* list) {
                return enumerate(physical_device_, nullptr, count, list);
            },
            "Could not enumerate device extensions");
        std::vector<std::string_view> names;
        for (const VkExtensionProperties& extension : offered) names.emplace_back(extension.extensionName);
        portable_device_extensions = portability::device_extensions(settings::DEVICE_EXTENSIONS, names);
        device_extensions = portable_device_extensions;
    }
    device_info.enabledExtensionCount = static_cast<std::uint32_t>(device_extensions.size());
    device_info.ppEnabledExtensionNames = device_extensions.data();
    device_info.pEnabledFeatures = &settings::DEVICE_FEATURES;
    check(vk_instance_.vkCreateDevice(physical_device_, &device_info, nullptr, &device_),
          "Could not create device");
    vk_ = DeviceFunctions::load(vk_instance_, device_);
    // The device is created with a single queue in this family, so the only index that names an
    // existing queue is 0.
    vk_.vkGetDeviceQueue(device_, queue_family_index_, settings::QUEUE_INDEX, &queue_);

    // Kept as a member so that the depth image and all four buffers can choose their memory types
    // without asking the device again.
    vk_instance_.vkGetPhysicalDeviceMemoryProperties(physical_device_, &memory_properties_);
}

// Creates the swapchain and one colour view for each of its images. It also settles the surface
// format and the extent that the later steps build on.
void Skarv::create_swapchain(const platform::window::Window& window) {
    const auto formats = list_of<VkSurfaceFormatKHR>(
        [&](std::uint32_t* count, VkSurfaceFormatKHR* list) {
            return vk_surface_.vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device_, surface_, count, list);
        },
        "Could not query surface formats");
    if (formats.empty()) {
        platform::fatal("The surface reports no formats");
    }
    // The first reported format is taken without any preference. The swapchain, its views and the
    // render pass all use this one value, and they have to agree.
    surface_format_ = formats[0];
    VkSurfaceCapabilitiesKHR capabilities{};
    check(vk_surface_.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device_, surface_, &capabilities),
          "Could not query surface capabilities");
    const platform::window::WindowSize window_size = window.framebuffer_size();
    extent_ = settings::swapchain_extent(capabilities, {window_size.width, window_size.height});
    // Vulkan does not allow a swapchain with a zero width or height, so an extent such as 0x600
    // stops here with a readable message instead of reaching the create call.
    if (extent_.width == 0 || extent_.height == 0) {
        platform::fatal(fmt::format("The surface's minimum extent {}x{} is empty", extent_.width, extent_.height));
    }

    vk_swapchain_ = SwapchainFunctions::load(vk_instance_, device_);
    VkSwapchainCreateInfoKHR swapchain_info{};
    swapchain_info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    swapchain_info.surface = surface_;
    swapchain_info.minImageCount = settings::swapchain_image_count(capabilities);
    swapchain_info.imageFormat = surface_format_.format;
    swapchain_info.imageColorSpace = surface_format_.colorSpace;
    swapchain_info.imageExtent = extent_;
    swapchain_info.imageArrayLayers = settings::SWAPCHAIN_ARRAY_LAYERS;
    swapchain_info.imageUsage = settings::SWAPCHAIN_IMAGE_USAGE;
    swapchain_info.imageSharingMode = settings::SHARING_MODE;
    swapchain_info.preTransform = settings::swapchain_pre_transform(capabilities);
    swapchain_info.compositeAlpha = settings::COMPOSITE_ALPHA;
    swapchain_info.presentMode = settings::PRESENT_MODE;
    swapchain_info.clipped = settings::SWAPCHAIN_CLIPPED;
    // There is no earlier swapchain to hand over: this is the only place one is created, and a
    // resized surface does not lead to a new one.
    swapchain_info.oldSwapchain = VK_NULL_HANDLE;
    check(vk_swapchain_.vkCreateSwapchainKHR(device_, &swapchain_info, nullptr, &swapchain_),
          "Could not create swapchain");
    // The count asked for is only a minimum and the driver may create more images, say 4 for a
    // request of 3. Views and framebuffers are therefore counted from this list and not from the
    // request.
    const auto images = list_of<VkImage>(
        [&](std::uint32_t* count, VkImage* list) {
            return vk_swapchain_.vkGetSwapchainImagesKHR(device_, swapchain_, count, list);
        },
        "Could not get swapchain images");
    const auto image_count = static_cast<std::uint32_t>(images.size());

    present_images_.reserve(image_count);
    for (std::uint32_t index = 0; index < image_count; ++index) {
        VkImageViewCreateInfo view_info{};
        view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view_info.image = images[index];
        view_info.viewType = settings::COLOR_VIEW_TYPE;
        view_info.format = surface_format_.format;
        view_info.components = settings::COLOR_VIEW_COMPONENTS;
        view_info.subresourceRange = settings::COLOR_SUBRESOURCE_RANGE;
        VkImageView view = VK_NULL_HANDLE;
        check(vk_.vkCreateImageView(device_, &view_info, nullptr, &view), "Could not create present image view");
        // Pushed in image order, so entry i belongs to the image that an acquired index i names.
        // The image handle belongs to the swapchain; only the view is this program's to destroy.
        present_images_.push_back({images[index], view});
    }
}

// Follows Vulkan's fixed order for an image: create it, ask what memory it needs, allocate and
// bind that memory, and only then create the view, which requires a bound image. The image is not
// yet in its working layout; `upload` takes care of that.
void Skarv::create_depth_buffer() {
    const VkImageCreateInfo depth_info = settings::depth_image_create_info(extent_);
    check(vk_.vkCreateImage(device_, &depth_info, nullptr, &depth_image_), "Could not create depth image");
    VkMemoryRequirements depth_requirements{};
    vk_.vkGetImageMemoryRequirements(device_, depth_image_, &depth_requirements);
    const auto depth_type =
        find_memory_type(memory_properties_, depth_requirements.memoryTypeBits, settings::DEPTH_MEMORY_PROPERTIES);
    if (!depth_type) {
        platform::fatal("Unable to find suitable memory type for depth image.");
    }
    VkMemoryAllocateInfo depth_allocation{};
    depth_allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The size comes from the requirements and not from the extent, because alignment and tiling
    // can make the image take more than its plain pixel data.
    depth_allocation.allocationSize = depth_requirements.size;
    depth_allocation.memoryTypeIndex = *depth_type;
    check(vk_.vkAllocateMemory(device_, &depth_allocation, nullptr, &depth_memory_),
          "Could not allocate device memory for depth image");
    check(vk_.vkBindImageMemory(device_, depth_image_, depth_memory_, settings::DEPTH_MEMORY_OFFSET),
          "Could not bind memory to depth image");
    VkImageViewCreateInfo depth_view_info{};
    depth_view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    depth_view_info.image = depth_image_;
    depth_view_info.viewType = settings::DEPTH_VIEW_TYPE;
    depth_view_info.format = settings::DEPTH_FORMAT;
    depth_view_info.subresourceRange = settings::DEPTH_SUBRESOURCE_RANGE;
    check(vk_.vkCreateImageView(device_, &depth_view_info, nullptr, &depth_view_),
          "Could not create depth image view");
}

// One of each is enough because only one frame is in flight at a time. The fence lets the host
// wait for the queue, while the semaphores order the acquire, the draw and the present among
// themselves.
void Skarv::create_frame_objects() {
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    fence_info.flags = settings::FENCE_FLAGS;
    check(vk_.vkCreateFence(device_, &fence_info, nullptr, &fence_), "Could not create fence");
    VkSemaphoreCreateInfo semaphore_info{};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    check(vk_.vkCreateSemaphore(device_, &semaphore_info, nullptr, &image_available_),
          "Could not create sempahore");
    check(vk_.vkCreateSemaphore(device_, &semaphore_info, nullptr, &render_finished_),
          "Could not create semaphore");

    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.flags = settings::COMMAND_POOL_FLAGS;
    // Command buffers from a pool may only be submitted to queues of the pool's family, so this
    // must be the family `queue_` came from.
    pool_info.queueFamilyIndex = queue_family_index_;
    check(vk_.vkCreateCommandPool(device_, &pool_info, nullptr, &command_pool_), "Could not create command pool");
    VkCommandBufferAllocateInfo command_buffer_info{};
    command_buffer_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    command_buffer_info.commandPool = command_pool_;
    command_buffer_info.level = settings::COMMAND_BUFFER_LEVEL;
    command_buffer_info.commandBufferCount = settings::COMMAND_BUFFER_COUNT;
    // `command_buffer_` has room for a single handle, so the configured count has to be 1; a
    // larger one would write past it.
    check(vk_.vkAllocateCommandBuffers(device_, &command_buffer_info, &command_buffer_),
          "Could not allocate command buffer");
}

// Creates the render pass, then the framebuffers, which name both the pass and the views they draw
// to.
void Skarv::create_render_pass() {
    // The colour attachment has to have the format of the swapchain views, which is known only at
    // run time, so the attachment list is built here.
    const auto attachments = settings::render_pass_attachments(surface_format_.format);
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = settings::PIPELINE_BIND_POINT;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &settings::COLOR_ATTACHMENT_REFERENCE;
    subpass.pDepthStencilAttachment = &settings::DEPTH_ATTACHMENT_REFERENCE;
    VkRenderPassCreateInfo render_pass_info{};
    render_pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    render_pass_info.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    render_pass_info.pAttachments = attachments.data();
    render_pass_info.subpassCount = 1;
    render_pass_info.pSubpasses = &subpass;
    render_pass_info.dependencyCount = 1;
    render_pass_info.pDependencies = &settings::SUBPASS_DEPENDENCY;
    check(vk_.vkCreateRenderPass(device_, &render_pass_info, nullptr, &render_pass_),
          "Could not create render pass");

    framebuffers_.reserve(present_images_.size());
    for (const PresentImage& present_image : present_images_) {
        // The positions matter: the render pass refers to attachments by index, so the views must
        // come in the order of its attachment list. The one depth view is shared by all
        // framebuffers, which works because frames do not overlap.
        const std::array<VkImageView, 2> views{present_image.view, depth_view_};
        VkFramebufferCreateInfo framebuffer_info{};
        framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        framebuffer_info.renderPass = render_pass_;
        framebuffer_info.attachmentCount = static_cast<std::uint32_t>(views.size());
        framebuffer_info.pAttachments = views.data();
        framebuffer_info.width = extent_.width;
        framebuffer_info.height = extent_.height;
        framebuffer_info.layers = settings::FRAMEBUFFER_LAYERS;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        check(vk_.vkCreateFramebuffer(device_, &framebuffer_info, nullptr, &framebuffer),
              "Could not create framebuffer");
        // Added in the order of `present_images_`, which is what lets `record` pick a framebuffer
        // directly by the acquired image index.
        framebuffers_.push_back(framebuffer);
    }
}

// Each of the four buffers gets its own memory allocation. The mesh buffers are left empty for
// `upload` to fill, and the uniform buffer is mapped once at the end for the whole run.
void Skarv::create_buffers() {
    // A buffer's failures stop with "Could not <step> <name> buffer…"; the
    // texts for a missing memory type follow no pattern and come whole.
    const auto create_buffer = [this](const settings::BufferSettings& buffer, std::string_view name,
                                    std::string_view no_memory_type) {
        // Takes a format string with one placeholder, checked at compile time, and builds the text
        // only on failure: "Could not bind {} buffer memory" with the name "index" gives "Could
        // not bind index buffer memory".
        const auto check_step = [name](VkResult result, fmt::format_string<std::string_view> message) {
            if (result != VK_SUCCESS) {
                platform::fatal(fmt::format(message, std::string_view(name)), vk_result::name(result));
            }
        };
        BoundBuffer bound;
        VkBufferCreateInfo buffer_info{};
        buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        buffer_info.flags = 0;
        buffer_info.size = buffer.size;
        buffer_info.usage = buffer.usage;
        buffer_info.sharingMode = settings::SHARING_MODE;
        check_step(vk_.vkCreateBuffer(device_, &buffer_info, nullptr, &bound.buffer), "Could not create {} buffer");
        VkMemoryRequirements requirements{};
        vk_.vkGetBufferMemoryRequirements(device_, bound.buffer, &requirements);
        // `memoryTypeBits` has one bit per memory type: 0b101 allows types 0 and 2. Among those,
        // an exact match of the property flags wins over a type that merely contains them.
        const auto type = find_memory_type(memory_properties_, requirements.memoryTypeBits, buffer.memory_properties);
        if (!type) {
            platform::fatal(no_memory_type);
        }
        VkMemoryAllocateInfo allocation{};
        allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        // The required size can be larger than `buffer.size` because of alignment, so allocating
        // just the buffer's own size could be too little to bind.
        allocation.allocationSize = requirements.size;
        allocation.memoryTypeIndex = *type;
        check_step(vk_.vkAllocateMemory(device_, &allocation, nullptr, &bound.memory),
                   "Could not allocate {} buffer memory");
        check_step(vk_.vkBindBufferMemory(device_, bound.buffer, bound.memory, settings::BUFFER_MEMORY_OFFSET),
                   "Could not bind {} buffer memory");
        return bound;
    };
    index_buffer_ =
        create_buffer(settings::INDEX_BUFFER, "index", "Unable to find suitable memory type for the index buffer.");
    vertex_buffer_ =
        create_buffer(settings::VERTEX_BUFFER, "vertex", "No suitable memory type for the vertex buffer");
    normal_buffer_ =
        create_buffer(settings::NORMAL_BUFFER, "normal", "No suitable memory type for the normal buffer");
    uniform_buffer_ =
        create_buffer(settings::UNIFORM_BUFFER, "uniform", "Unable to find suitable memory type for uniform buffer.");

    // The mapping stays in place until `clean_up`, so a frame only copies through `uniform_data_`
    // and never maps or unmaps.
    check(vk_.vkMapMemory(device_, uniform_buffer_.memory, 0, settings::UNIFORM_BUFFER.size, 0, &uniform_data_),
          "Could not map uniform buffer memory");
}

// Creates the pool, the layout and one set from both. The set has no contents yet; `upload` writes
// them before any frame binds it. The layout is kept because the pipeline layout is built from it
// as well.
void Skarv::create_descriptors() {
    VkDescriptorPoolCreateInfo descriptor_pool_info{};
    descriptor_pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    descriptor_pool_info.flags = settings::DESCRIPTOR_POOL_FLAGS;
    descriptor_pool_info.maxSets = settings::DESCRIPTOR_POOL_MAX_SETS;
    descriptor_pool_info.poolSizeCount = 1;
    descriptor_pool_info.pPoolSizes = &settings::DESCRIPTOR_POOL_SIZE;
    check(vk_.vkCreateDescriptorPool(device_, &descriptor_pool_info, nullptr, &descriptor_pool_),
          "Could not create descriptor set pool");
    VkDescriptorSetLayoutCreateInfo set_layout_info{};
    set_layout_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_layout_info.flags = settings::DESCRIPTOR_SET_LAYOUT_FLAGS;
    set_layout_info.bindingCount = 1;
    set_layout_info.pBindings = &settings::UNIFORM_BINDING;
    check(vk_.vkCreateDescriptorSetLayout(device_, &set_layout_info, nullptr, &descriptor_set_layout_),
          "Could not create descriptor set layout");
    VkDescriptorSetAllocateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    set_info.descriptorPool = descriptor_pool_;
    set_info.descriptorSetCount = 1;
    set_info.pSetLayouts = &descriptor_set_layout_;
    check(vk_.vkAllocateDescriptorSets(device_, &set_info, &descriptor_set_),
          "Could not allocate descriptor set");
}

void Skarv::create_pipeline() {
    // Shared by both shader stages; the message is passed in because it is the only thing that
    // differs besides the code.
    const auto create_shader_module = [this](const std::vector<std::uint32_t>& words, std::string_view message) {
        VkShaderModuleCreateInfo module_info{};
        module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // Vulkan wants the code size in bytes while the vector counts 32-bit words, so 300 words
        // are passed as 1200.
        module_info.codeSize = words.size() * sizeof(std::uint32_t);
        module_info.pCode = words.data();
        VkShaderModule module = VK_NULL_HANDLE;
        check(vk_.vkCreateShaderModule(device_, &module_info, nullptr, &module), message);
        return module;
    };
    vertex_shader_ = create_shader_module(data::vertex_shader(), "Could not create vertex shader module");
    fragment_shader_ = create_shader_module(data::fragment_shader(), "Could not create fragment shader module");

    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &descriptor_set_layout_;
    layout_info.pushConstantRangeCount = 1;
    // The pipeline layout fixes both inputs of the shaders, the descriptor set and the push
    // constants. Commands that bind the set or push constants must use a layout compatible with
    // it.
    layout_info.pPushConstantRanges = &settings::PUSH_CONSTANT_RANGE;
    check(vk_.vkCreatePipelineLayout(device_, &layout_info, nullptr, &pipeline_layout_),
          "Could not create pipeline layout");

    // A named object, because the create info is taken from it by address and has to stay alive
    // during the create call.
    const settings::ScenePipelineState pipeline_state(vertex_shader_, fragment_shader_, pipeline_layout_,
                                                      render_pass_, extent_);
    // The null handle means that no pipeline cache is used, so nothing from an earlier run is
    // passed in here.
    check(vk_.vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &pipeline_state.create_info(), nullptr,
                                          &pipeline_),
          "Could not create graphics pipeline");
}


// Runs once, after start-up and before the first frame. It borrows the frame's command buffer and
// fence for the layout transition, so it has to hand both back idle.
void Skarv::upload() {
    record::record_depth_transition(vk_, command_buffer_, depth_image_);
    VkSubmitInfo submit_info{};
    submit_info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit_info.commandBufferCount = 1;
    submit_info.pCommandBuffers = &command_buffer_;
    check(vk_.vkQueueSubmit(queue_, 1, &submit_info, fence_), "Could not submit depth image layout transition");
    // The command buffer must not be recorded again while the queue still runs it. Waiting here,
    // and resetting the fence afterwards, leaves both ready for the first frame.
    check(vk_.vkWaitForFences(device_, 1, &fence_, VK_TRUE, settings::FENCE_TIMEOUT), "Could not wait for fence");
    check(vk_.vkResetFences(device_, 1, &fence_), "Could not reset fence");

    // Maps, copies and unmaps a whole buffer. `size` bytes are read from `source`, so the mesh
    // array has to hold at least as many bytes as the settings give for its buffer.
    const auto copy = [this](const BoundBuffer& target, const void* source, VkDeviceSize size, std::string_view what) {
        void* mapped = nullptr;
        check(vk_.vkMapMemory(device_, target.memory, 0, size, 0, &mapped), what);
        std::memcpy(mapped, source, size);
        // Host-coherent memory: the unmap is all the copy needs.
        vk_.vkUnmapMemory(device_, target.memory);
    };
    copy(index_buffer_, data::MESH_INDICES.data(), settings::INDEX_BUFFER.size, "Could not map index buffer memory");
    copy(vertex_buffer_, data::MESH_POSITIONS.data(), settings::VERTEX_BUFFER.size,
         "Could not map vertex buffer memory");
    copy(normal_buffer_, data::MESH_NORMALS.data(), settings::NORMAL_BUFFER.size, "Could not map normal buffer memory");

    // Connects the shader's uniform binding to the uniform buffer. The set then refers to the
    // buffer and not to its contents, so new values written in each frame need no further
    // descriptor update.
    VkDescriptorBufferInfo buffer_info{};
    buffer_info.buffer = uniform_buffer_.buffer;
    buffer_info.offset = settings::UNIFORM_WRITE_OFFSET;
    buffer_info.range = settings::UNIFORM_WRITE_RANGE;
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = descriptor_set_;
    // Binding number, count and type are taken from the same constant that created the set layout,
    // so the write cannot drift away from the layout.
    write.dstBinding = settings::UNIFORM_BINDING.binding;
    write.dstArrayElement = settings::UNIFORM_WRITE_ARRAY_ELEMENT;
    write.descriptorCount = settings::UNIFORM_BINDING.descriptorCount;
    write.descriptorType = settings::UNIFORM_BINDING.descriptorType;
    write.pBufferInfo = &buffer_info;
    vk_.vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
}

// Starts a frame by storing the index of the next image in `image_index_`. The call can return
// before the image is ready to be drawn to; `image_available_` is signalled when it is, and
// `submit` makes the queue wait for that.
void Skarv::acquire() {
    const VkResult result = vk_swapchain_.vkAcquireNextImageKHR(device_, swapchain_, settings::ACQUIRE_TIMEOUT,
                                                                image_available_, VK_NULL_HANDLE, &image_index_);
    // VK_SUBOPTIMAL_KHR still delivers an image and signals the semaphore, so the frame goes on.
    // Any other result stops, including VK_ERROR_OUT_OF_DATE_KHR, since the swapchain is not
    // rebuilt.
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        platform::fatal("Could not acquire next image", vk_result::name(result));
    }
}

// Overwrites the one uniform buffer in place. The previous frame must have been waited for, or the
// queue could still be reading the old values.
void Skarv::write_uniform(const data::UniformData& uniform) {
    // Keeps the copy below from running past the mapped range: if the struct grows without the
    // buffer setting, the build fails.
    static_assert(sizeof(data::UniformData) == settings::UNIFORM_BUFFER.size);
    std::memcpy(uniform_data_, &uniform, sizeof uniform);
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = uniform_buffer_.memory;
    range.offset = 0;
    range.size = sizeof uniform;
    check(vk_.vkFlushMappedMemoryRanges(device_, 1, &range), "Could not flush uniform data memory");
}

// Records the whole frame anew, since the framebuffer depends on the image just acquired. It must
// come after `acquire` and before `submit`.
void Skarv::record(float t) {
    // Guards the indexing below: with 3 framebuffers the indices 0 to 2 pass and 3 stops the
    // program.
    if (image_index_ >= framebuffers_.size()) {
        platform::fatal(fmt::format("Acquired image index {} is beyond the {} framebuffers", image_index_,
                                    framebuffers_.size()));
    }
    record::record_scene(vk_, command_buffer_,
                         {.render_pass = render_pass_,
                          .framebuffer = framebuffers_[image_index_],
                          .extent = extent_,
                          .clear_values = clear_values_,
                          .descriptor_set = descriptor_set_,
                          .pipeline_layout = pipeline_layout_,
                          .pipeline = pipeline_,
                          .vertex_buffer = vertex_buffer_.buffer,
                          .normal_buffer = normal_buffer_.buffer,
                          .index_buffer = index_buffer_.buffer},
                         t, draws_);
}

// Hands the recorded commands to the queue and returns without waiting for them. The fence must be
// unsignalled at this point, which the reset in `upload` and in `wait` provides.
void Skarv::submit() {
    const VkPipelineStageFlags wait_stage = settings::SUBMIT_WAIT_STAGE;
    VkSubmitInfo submit_info{};
    submit_info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit_info.waitSemaphoreCount = 1;
    submit_info.pWaitSemaphores = &image_available_;
    // One stage mask belongs to each wait semaphore. Work before this stage may start while the
    // image is still on its way; only the stage itself and what follows are held back.
    submit_info.pWaitDstStageMask = &wait_stage;
    submit_info.commandBufferCount = 1;
    submit_info.pCommandBuffers = &command_buffer_;
    submit_info.signalSemaphoreCount = 1;
    submit_info.pSignalSemaphores = &render_finished_;
    check(vk_.vkQueueSubmit(queue_, 1, &submit_info, fence_), "Could not submit frame");
}

// Queues the image for display behind `render_finished_`, so it is not shown before the drawing in
// `submit` is complete. It relies on `image_index_` being unchanged since `acquire`.
void Skarv::present() {
    VkPresentInfoKHR present_info{};
    present_info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present_info.waitSemaphoreCount = 1;
    present_info.pWaitSemaphores = &render_finished_;
    present_info.swapchainCount = 1;
    present_info.pSwapchains = &swapchain_;
    present_info.pImageIndices = &image_index_;
    const VkResult result = vk_swapchain_.vkQueuePresentKHR(queue_, &present_info);
    // A suboptimal present has still been queued, so it counts as success, as it does in
    // `acquire`.
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        platform::fatal("Could not present", vk_result::name(result));
    }
}

// Ends the frame by blocking until the submitted commands are done. After that the command buffer
// and the uniform memory are free for the next frame. A timeout is not VK_SUCCESS and therefore
// stops the program.
void Skarv::wait() {
    check(vk_.vkWaitForFences(device_, 1, &fence_, VK_TRUE, settings::FENCE_TIMEOUT), "Could not wait for fence");
    // A fence stays signalled until it is reset. Without this, the next submit would be given a
    // signalled fence, which Vulkan forbids.
    check(vk_.vkResetFences(device_, 1, &fence_), "Could not reset fence");
}

// Destroys users before what they use, largely in reverse order of creation. The handles keep
// their old values afterwards, so this may run only once and no other phase may follow it.
void Skarv::clean_up() {
    // The fence covers only submitted commands, not the presents. Waiting for the whole device
    // makes sure that its queue has finished its work before the objects go.
    check(vk_.vkDeviceWaitIdle(device_), "Could not wait for device");

    vk_.vkDestroyPipeline(device_, pipeline_, nullptr);
    vk_.vkDestroyPipelineLayout(device_, pipeline_layout_, nullptr);
    vk_.vkDestroyShaderModule(device_, fragment_shader_, nullptr);
    vk_.vkDestroyShaderModule(device_, vertex_shader_, nullptr);
    // The set goes with its pool.
    vk_.vkDestroyDescriptorSetLayout(device_, descriptor_set_layout_, nullptr);
    vk_.vkDestroyDescriptorPool(device_, descriptor_pool_, nullptr);

    vk_.vkUnmapMemory(device_, uniform_buffer_.memory);
    // The mapped address is invalid after the unmap, so the pointer is cleared with it.
    uniform_data_ = nullptr;
    // Reverse order of creation. Each buffer has its own memory, so each pass releases one
    // complete pair; the memory may go first because no pending work uses the buffer any more.
    for (const BoundBuffer* bound : {&uniform_buffer_, &normal_buffer_, &vertex_buffer_, &index_buffer_}) {
        vk_.vkFreeMemory(device_, bound->memory, nullptr);
        vk_.vkDestroyBuffer(device_, bound->buffer, nullptr);
    }

    for (VkFramebuffer framebuffer : framebuffers_) {
        vk_.vkDestroyFramebuffer(device_, framebuffer, nullptr);
    }
    vk_.vkDestroyRenderPass(device_, render_pass_, nullptr);

    vk_.vkFreeCommandBuffers(device_, command_pool_, 1, &command_buffer_);
    vk_.vkDestroyCommandPool(device_, command_pool_, nullptr);

    vk_.vkDestroyFence(device_, fence_, nullptr);
    vk_.vkDestroySemaphore(device_, image_available_, nullptr);
    vk_.vkDestroySemaphore(device_, render_finished_, nullptr);

    vk_.vkDestroyImageView(device_, depth_view_, nullptr);
    vk_.vkFreeMemory(device_, depth_memory_, nullptr);
    vk_.vkDestroyImage(device_, depth_image_, nullptr);

    // Only the views are destroyed here. The images belong to the swapchain and go with it, so the
    // views have to be gone before that.
    for (const PresentImage& present_image : present_images_) {
        vk_.vkDestroyImageView(device_, present_image.view, nullptr);
    }

    // The swapchain is a child of the device and was made for the surface, so it has to go before
    // both.
    vk_swapchain_.vkDestroySwapchainKHR(device_, swapchain_, nullptr);
    vk_.vkDestroyDevice(device_, nullptr);
    // The surface belongs to the instance and not to the device, and its functions were loaded
    // from the instance, so it can still be destroyed after the device. The instance has to
    // outlive it and goes last.
    vk_surface_.vkDestroySurfaceKHR(instance_, surface_, nullptr);
    vk_instance_.vkDestroyInstance(instance_, nullptr);
}

}  // namespace skarv
