/*
 * Opens the Vulkan loader library at run time and fills the function tables from it. Control runs
 * one way: an open `Loader` gives the lookup for the global, instance and surface tables, and the
 * loaded instance table in turn gives the lookup for the device and swapchain tables. The pointers
 * lead into loaded code, so the `Loader` must outlive their use.
 */
#include "src/bin/skarv/vulkan_functions.hpp"

#include <dlfcn.h>

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/fatal/fatal.hpp"

namespace skarv {

namespace {

// Turns a null lookup into a stop that names the entry point, so a filled table holds no null
// pointers.
template <class Function>
Function checked(PFN_vkVoidFunction function, std::string_view name) {
    if (function == nullptr) {
        platform::fatal("Unable to load", name);
    }
    return reinterpret_cast<Function>(function);
}

}  // namespace

Loader Loader::open() {
    dlerror();  // an older failure must not be reported as this one's
    void* library = dlopen(LOADER_NAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // The first name's failure is the one reported.
        const char* error = dlerror();
        // Copied into a string now, because a later dlopen or dlerror call may overwrite the text
        // that `error` points to.
        std::string message =
            error != nullptr ? fmt::format("{}", error) : fmt::format("{} cannot be opened", LOADER_NAME);
        // Starts at 1 because name 0 has just failed; with a single name in the list the body
        // never runs.
        for (std::size_t i = 1; i < LOADER_NAMES.size() && library == nullptr; ++i) {
            library = dlopen(LOADER_NAMES[i], RTLD_NOW | RTLD_LOCAL);
        }
        if (library == nullptr) platform::fatal("Could not create entry", message);
    }
    auto* get_instance_proc_addr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    if (get_instance_proc_addr == nullptr) {
        platform::fatal("Could not create entry", std::string_view("vkGetInstanceProcAddr not found in the loader"));
    }
    Loader loader;
    loader.library_ = library;
    loader.vkGetInstanceProcAddr = get_instance_proc_addr;
    return loader;
}

// The source is left null, so its destructor does not close the library that moved here.
Loader::Loader(Loader&& other) noexcept
    : vkGetInstanceProcAddr(std::exchange(other.vkGetInstanceProcAddr, nullptr)),
      library_(std::exchange(other.library_, nullptr)) {}

Loader& Loader::operator=(Loader&& other) noexcept {
    // Without this check a self-move would close the library and keep its dead handle.
    if (this != &other) {
        if (library_ != nullptr) dlclose(library_);
        vkGetInstanceProcAddr = std::exchange(other.vkGetInstanceProcAddr, nullptr);
        library_ = std::exchange(other.library_, nullptr);
    }
    return *this;
}

Loader::~Loader() {
    if (library_ != nullptr) dlclose(library_);
}

// Both macros rely on the caller's local names: `functions`, `instance`, and `loader` or `device`.
// For example, vkCreateDevice fills `functions.vkCreateDevice`, cast to PFN_vkCreateDevice.
#define SKARV_LOAD_INSTANCE_LEVEL(name) \
    functions.name = checked<PFN_##name>(loader.vkGetInstanceProcAddr(instance, #name), #name);
#define SKARV_LOAD_DEVICE_LEVEL(name) \
    functions.name = checked<PFN_##name>(instance.vkGetDeviceProcAddr(device, #name), #name);

GlobalFunctions GlobalFunctions::load(const Loader& loader) {
    GlobalFunctions functions;
    const VkInstance instance = VK_NULL_HANDLE;
    SKARV_GLOBAL_FUNCTIONS(SKARV_LOAD_INSTANCE_LEVEL)
    return functions;
}

InstanceFunctions InstanceFunctions::load(const Loader& loader, VkInstance instance) {
    InstanceFunctions functions;
    SKARV_INSTANCE_FUNCTIONS(SKARV_LOAD_INSTANCE_LEVEL)
    return functions;
}

SurfaceFunctions SurfaceFunctions::load(const Loader& loader, VkInstance instance) {
    SurfaceFunctions functions;
    SKARV_SURFACE_FUNCTIONS(SKARV_LOAD_INSTANCE_LEVEL)
    return functions;
}

// Here `instance` is the function table, not the handle; it must be loaded first, since its
// vkGetDeviceProcAddr starts out null.
DeviceFunctions DeviceFunctions::load(const InstanceFunctions& instance, VkDevice device) {
    DeviceFunctions functions;
    SKARV_DEVICE_FUNCTIONS(SKARV_LOAD_DEVICE_LEVEL)
    return functions;
}

SwapchainFunctions SwapchainFunctions::load(const InstanceFunctions& instance, VkDevice device) {
    SwapchainFunctions functions;
    SKARV_SWAPCHAIN_FUNCTIONS(SKARV_LOAD_DEVICE_LEVEL)
    return functions;
}

}  // namespace skarv
