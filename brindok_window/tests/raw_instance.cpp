/*
 * Sets up a Vulkan instance with nothing but the loader and holds the function pointers the
 * surface tests need. `create` works in a fixed order: open the library, get
 * vkGetInstanceProcAddr, make the instance, load functions through it, then pick a device and
 * count its queue families for the later queries. An early return leaves the cleanup to the
 * destructor. The allocation callbacks at the end count allocations and frees in a
 * `CountingAllocator`, so that the two can be compared.
 */
#include "brindok_window/tests/raw_instance.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brindok_window::test {

std::expected<RawInstance, std::string> RawInstance::create(
    std::initializer_list<const char*> extensions) {
    RawInstance raw;
    raw.library_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (raw.library_ == nullptr) {
        return std::unexpected(fmt::format("cannot open libvulkan.so.1: {}", dlerror()));
    }
    raw.get_instance_proc_addr_ =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(raw.library_, "vkGetInstanceProcAddr"));
    if (raw.get_instance_proc_addr_ == nullptr) {
        return std::unexpected(std::string("the loader has no vkGetInstanceProcAddr"));
    }
    const auto gipa = raw.get_instance_proc_addr_;
    // vkCreateInstance can be looked up without an instance; the functions loaded further down
    // need one.
    const auto create_instance =
        reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));

    const VkApplicationInfo application{
        .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
        .pNext = nullptr,
        .pApplicationName = "brindok_window tests",
        .applicationVersion = 0,
        .pEngineName = nullptr,
        .engineVersion = 0,
        .apiVersion = VK_API_VERSION_1_1,
    };
    const VkInstanceCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .pApplicationInfo = &application,
        .enabledLayerCount = 0,
        .ppEnabledLayerNames = nullptr,
        .enabledExtensionCount = static_cast<std::uint32_t>(extensions.size()),
        .ppEnabledExtensionNames = extensions.begin(),
    };
    if (const VkResult result = create_instance(&create_info, nullptr, &raw.instance_);
        result != VK_SUCCESS) {
        // The handle's value is not to be relied on after a failed create; null keeps the
        // destructor from destroying it.
        raw.instance_ = VK_NULL_HANDLE;
        return std::unexpected(fmt::format("vkCreateInstance failed: {}", static_cast<int>(result)));
    }

    const auto load = [&](const char* name) { return gipa(raw.instance_, name); };
    // Loaded ahead of the device search, so that a failure there still destroys the instance.
    raw.destroy_instance_ = reinterpret_cast<PFN_vkDestroyInstance>(load("vkDestroyInstance"));
    raw.destroy_surface_ = reinterpret_cast<PFN_vkDestroySurfaceKHR>(load("vkDestroySurfaceKHR"));
    raw.surface_support_ = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
        load("vkGetPhysicalDeviceSurfaceSupportKHR"));
    raw.surface_capabilities_ = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
        load("vkGetPhysicalDeviceSurfaceCapabilitiesKHR"));
    raw.surface_formats_ = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
        load("vkGetPhysicalDeviceSurfaceFormatsKHR"));

    const auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        load("vkEnumeratePhysicalDevices"));
    // Room for one device: with several present, the call gives the first and VK_INCOMPLETE, which
    // is accepted below.
    std::uint32_t count = 1;
    const VkResult enumerated = enumerate(raw.instance_, &count, &raw.physical_device_);
    if ((enumerated != VK_SUCCESS && enumerated != VK_INCOMPLETE) || count == 0) {
        return std::unexpected(std::string("no physical device (is lavapipe installed?)"));
    }
    const auto queue_families = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        load("vkGetPhysicalDeviceQueueFamilyProperties"));
    queue_families(raw.physical_device_, &raw.queue_family_count_, nullptr);
    return raw;
}

// The library and the instance are what this class owns, so these two are cleared in the source,
// whose destructor then has nothing to release. The other members are plain copies.
RawInstance::RawInstance(RawInstance&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      get_instance_proc_addr_(other.get_instance_proc_addr_),
      instance_(std::exchange(other.instance_, VK_NULL_HANDLE)),
      physical_device_(other.physical_device_),
      queue_family_count_(other.queue_family_count_),
      destroy_instance_(other.destroy_instance_),
      destroy_surface_(other.destroy_surface_),
      surface_support_(other.surface_support_),
      surface_capabilities_(other.surface_capabilities_),
      surface_formats_(other.surface_formats_) {}

RawInstance::~RawInstance() {
    // The instance goes first, since `destroy_instance_` may point into code that `dlclose`
    // unloads.
    if (instance_ != VK_NULL_HANDLE && destroy_instance_ != nullptr) {
        destroy_instance_(instance_, nullptr);
    }
    if (library_ != nullptr) {
        dlclose(library_);
    }
}

// One family that can present is enough. A failed query counts as no support, and the search goes
// on.
bool RawInstance::presents_to(VkSurfaceKHR surface) const {
    for (std::uint32_t family = 0; family < queue_family_count_; ++family) {
        VkBool32 supported = VK_FALSE;
        if (surface_support_(physical_device_, family, surface, &supported) == VK_SUCCESS &&
            supported == VK_TRUE) {
            return true;
        }
    }
    return false;
}

// For an X11 window the driver reports the window's current size here. A failed query gives an
// empty optional, distinct from a zero extent.
std::optional<VkExtent2D> RawInstance::current_extent(VkSurfaceKHR surface) const {
    VkSurfaceCapabilitiesKHR capabilities{};
    if (surface_capabilities_(physical_device_, surface, &capabilities) != VK_SUCCESS) {
        return std::nullopt;
    }
    return capabilities.currentExtent;
}

std::optional<std::uint32_t> RawInstance::format_count(VkSurfaceKHR surface) const {
    std::uint32_t count = 0;
    // A null array asks for the number alone. Zero formats and a failed call stay apart in the
    // result.
    if (surface_formats_(physical_device_, surface, &count, nullptr) != VK_SUCCESS) {
        return std::nullopt;
    }
    return count;
}

// Has to be called before this object is destroyed, as it uses both the instance and the loaded
// library.
void RawInstance::destroy_surface(VkSurfaceKHR surface,
                                  const VkAllocationCallbacks* allocation_callbacks) const {
    destroy_surface_(instance_, surface, allocation_callbacks);
}

namespace {

void counting_free(void* user, void* memory);

void* counting_allocate(void* user, std::size_t size, std::size_t alignment,
                        VkSystemAllocationScope) {
    static_cast<CountingAllocator*>(user)->allocations += 1;
    // `aligned_alloc` wants a multiple of the alignment, so the size is rounded up: 20 bytes at
    // alignment 16 give (20 + 15) / 16 * 16 = 32.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// Takes a new block rather than calling `realloc`, which would not keep a larger alignment. A null
// original acts as an allocation, and a size of 0 as a free.
void* counting_reallocate(void* user, void* original, std::size_t size, std::size_t alignment,
                          VkSystemAllocationScope scope) {
    if (original == nullptr) {
        return counting_allocate(user, size, alignment, scope);
    }
    if (size == 0) {
        counting_free(user, original);
        return nullptr;
    }
    void* moved = counting_allocate(user, size, alignment, scope);
    if (moved != nullptr) {
        // The old size is not passed in, so the allocator is asked for it. The smaller size limits
        // the copy: a block with 24 usable bytes copies 24 when grown to 64, and 16 when shrunk to
        // 16.
        std::memcpy(moved, original, std::min(size, malloc_usable_size(original)));
    }
    // A successful move counts as one allocation and one free, so the difference between the
    // counters does not change.
    static_cast<CountingAllocator*>(user)->frees += 1;
    std::free(original);
    return moved;
}

void counting_free(void* user, void* memory) {
    // Freeing null is allowed and must not be counted, or the frees would outnumber the
    // allocations.
    if (memory != nullptr) {
        static_cast<CountingAllocator*>(user)->frees += 1;
        std::free(memory);
    }
}

}  // namespace

// The callbacks reach the counters through `this`, so the object must stay at its address for as
// long as Vulkan may use them.
VkAllocationCallbacks CountingAllocator::callbacks() {
    return VkAllocationCallbacks{
        .pUserData = this,
        .pfnAllocation = counting_allocate,
        .pfnReallocation = counting_reallocate,
        .pfnFree = counting_free,
        .pfnInternalAllocation = nullptr,
        .pfnInternalFree = nullptr,
    };
}

}  // namespace brindok_window::test
