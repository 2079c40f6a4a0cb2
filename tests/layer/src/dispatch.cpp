/*
 * Keeps the function pointers of the next element in the layer chain, one table per created
 * instance or device, and hands out the layer's wrappers to whoever asks for a command. The two
 * create functions take the next lookup functions from the loader's link structure, call down and
 * fill a table; the destroy functions drop it. Between the two, the tables are found by the
 * dispatch pointer stored in the handle, so a queue or command buffer leads to its device's table.
 * The maps are shared by all threads under one mutex, which is not held while the driver runs.
 */
#include "tests/layer/src/dispatch.hpp"

#include "tests/layer/src/commands.hpp"
#include "tests/layer/src/control.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace gorlet::test::layer {

namespace {

// Every dispatchable object starts with the loader's dispatch pointer, which
// is shared by an instance and its physical devices, and by a device and its
// queues and command buffers.
void* key_of(const void* dispatchable) { return *static_cast<void* const*>(dispatchable); }

// What the layer remembers of one instance, from a successful creation down the chain until its
// destruction.
struct InstanceData {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr next_get_instance_proc_addr = nullptr;
    // Indexed by the slot of an instance-level command; null where the chain below does not know
    // the name.
    std::array<PFN_vkVoidFunction, instance_slot_count> commands{};
};

struct DeviceData {
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr next_get_device_proc_addr = nullptr;
    // Indexed by the slot of a device-level command. Slots are separate from those of
    // InstanceData, so a command must be looked up in the table of its own level.
    std::array<PFN_vkVoidFunction, device_slot_count> commands{};
    // Read past the layer's own wrapper, so it holds the real types even while made-up ones are
    // being reported.
    VkPhysicalDeviceMemoryProperties memory{};
};

// The mutex guards the maps, not the entries. Entries are held by unique_ptr, so their addresses
// survive a rehash and a pointer from find_instance or find_device stays usable after the lock is
// released, until the object is destroyed.
struct Tables {
    std::mutex mutex;
    std::unordered_map<void*, std::unique_ptr<InstanceData>> instances;
    std::unordered_map<void*, std::unique_ptr<DeviceData>> devices;
};

Tables& tables() {
    static Tables* t = new Tables();  // never destroyed: calls may come during exit
    return *t;
}

[[noreturn]] void broken_chain(std::string_view what) {
    fmt::print(stderr, "{}: {}\n", layer_name, what);
    std::fflush(stderr);
    std::abort();
}

// Also takes a physical device, which carries its instance's key. The handle must not be null,
// because the key is read through it.
InstanceData* find_instance(const void* dispatchable) {
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    const auto it = t.instances.find(key_of(dispatchable));
    return it == t.instances.end() ? nullptr : it->second.get();
}

// Also takes a queue or command buffer of the device; null is not allowed here either.
DeviceData* find_device(const void* dispatchable) {
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    const auto it = t.devices.find(key_of(dispatchable));
    return it == t.devices.end() ? nullptr : it->second.get();
}

int32_t slot_of(Command command) { return command_infos[static_cast<size_t>(command)].slot; }

// The result is null if the chain below lacks the command; nothing is checked here.
template <class Pfn>
Pfn next_instance_command(const InstanceData& data, Command command) {
    return reinterpret_cast<Pfn>(data.commands[static_cast<size_t>(slot_of(command))]);
}

template <class Pfn>
Pfn next_device_command(const DeviceData& data, Command command) {
    return reinterpret_cast<Pfn>(data.commands[static_cast<size_t>(slot_of(command))]);
}

// The loader's link structure for this layer in a create info's pNext chain.
template <class LinkInfo>
LinkInfo* find_link(const void* next, VkStructureType type) {
    // The chain mixes structure types, but all begin with sType and pNext, so walking it through
    // LinkInfo works. The function member is read only once sType has matched. Both tests are
    // needed: the loader also chains structures of the same sType that carry something other than
    // link info. The const is cast away because the caller advances the link in place.
    auto* link = static_cast<LinkInfo*>(const_cast<void*>(next));
    while (link != nullptr && !(link->sType == type && link->function == VK_LAYER_LINK_INFO))
        link = static_cast<LinkInfo*>(const_cast<void*>(link->pNext));
    return link;
}

}  // namespace

// The array is indexed by slot and belongs to the instance's entry, so the pointer must not be
// kept past vkDestroyInstance.
const PFN_vkVoidFunction* instance_commands(const void* dispatchable) {
    InstanceData* data = find_instance(dispatchable);
    if (data == nullptr) broken_chain("a call for an instance this layer did not see created");
    return data->commands.data();
}

const PFN_vkVoidFunction* device_commands(const void* dispatchable) {
    DeviceData* data = find_device(dispatchable);
    if (data == nullptr) broken_chain("a call for a device this layer did not see created");
    return data->commands.data();
}

const VkPhysicalDeviceMemoryProperties& device_memory_properties(const void* dispatchable) {
    DeviceData* data = find_device(dispatchable);
    if (data == nullptr) broken_chain("a call for a device this layer did not see created");
    return data->memory;
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateInstance(const VkInstanceCreateInfo* pCreateInfo,
                                                      const VkAllocationCallbacks* pAllocator, VkInstance* pInstance) {
    // Must come before decide(), so that injections from the environment already apply to the
    // first vkCreateInstance.
    configure_from_environment();
    auto* link = find_link<VkLayerInstanceCreateInfo>(pCreateInfo->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (link == nullptr || link->u.pLayerInfo == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    // Read before the link is advanced below; afterwards pLayerInfo describes the next layer's
    // successor.
    const PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;

    const Decision decision = decide(Command::vkCreateInstance);
    VkResult driver = VK_SUCCESS;
    // Stands when the call stops here: with an injected VK_ERROR_INITIALIZATION_FAILED nothing is
    // called, driver stays VK_SUCCESS and this code is returned.
    VkResult result = decision.code;
    if (decision.call_down) {
        // The instance is null because none exists yet; vkCreateInstance is one of the commands
        // that can be queried that way.
        const auto next_create = reinterpret_cast<PFN_vkCreateInstance>(next_gipa(VK_NULL_HANDLE, "vkCreateInstance"));
        if (next_create == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
        // The next layer searches the same chain and takes the front entry as its own. Without
        // this step it would find this layer's entry and call itself.
        link->u.pLayerInfo = link->u.pLayerInfo->pNext;
        driver = next_create(pCreateInfo, pAllocator, pInstance);
        // With VK_INCOMPLETE (5) injected, a driver result of 0 becomes 5, while a driver result
        // of -3 stays -3.
        result = decision.replace(driver);
        // Tests the driver's result, not the returned one: an object that exists below needs a
        // table.
        if (driver >= 0) {
            auto data = std::make_unique<InstanceData>();
            data->instance = *pInstance;
            data->next_get_instance_proc_addr = next_gipa;
            for (size_t i = 0; i < instance_slot_count; ++i) {
                // The copy supplies the terminating null that a string_view does not promise.
                const std::string name(instance_slot_names[i]);
                data->commands[i] = next_gipa(*pInstance, name.c_str());
            }
            Tables& t = tables();
            std::lock_guard lock(t.mutex);
            t.instances[key_of(*pInstance)] = std::move(data);
        }
    } else {
        *pInstance = VK_NULL_HANDLE;
    }
    if (recording()) record_vkCreateInstance(decision, driver, result, pCreateInfo, pAllocator, pInstance);
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* pAllocator) {
    // Destroying null is legal in Vulkan and does nothing; it is neither counted nor recorded.
    if (instance == VK_NULL_HANDLE) return;
    count_call(Command::vkDestroyInstance);
    InstanceData* data = find_instance(instance);
    if (data == nullptr) broken_chain("vkDestroyInstance for an instance this layer did not see created");
    // The key is read first: the object holding it is freed by the call.
    void* const key = key_of(instance);
    next_instance_command<PFN_vkDestroyInstance>(*data, Command::vkDestroyInstance)(instance, pAllocator);
    {
        Tables& t = tables();
        std::lock_guard lock(t.mutex);
        t.instances.erase(key);
    }
    if (recording()) record_vkDestroyInstance(instance, pAllocator);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* pCreateInfo,
                                                    const VkAllocationCallbacks* pAllocator, VkDevice* pDevice) {
    auto* link = find_link<VkLayerDeviceCreateInfo>(pCreateInfo->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (link == nullptr || link->u.pLayerInfo == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr next_gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    // The physical device shares its instance's key, which leads to the handle needed for the
    // query below.
    InstanceData* instance = find_instance(physicalDevice);
    if (instance == nullptr) broken_chain("vkCreateDevice for a physical device of an unknown instance");

    const Decision decision = decide(Command::vkCreateDevice);
    VkResult driver = VK_SUCCESS;
    VkResult result = decision.code;
    if (decision.call_down) {
        const auto next_create = reinterpret_cast<PFN_vkCreateDevice>(next_gipa(instance->instance, "vkCreateDevice"));
        if (next_create == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
        link->u.pLayerInfo = link->u.pLayerInfo->pNext;
        driver = next_create(physicalDevice, pCreateInfo, pAllocator, pDevice);
        result = decision.replace(driver);
        if (driver >= 0) {
            auto data = std::make_unique<DeviceData>();
            data->device = *pDevice;
            data->next_get_device_proc_addr = next_gdpa;
            // Commands of extensions that are not enabled come back null, and
            // layer_vkGetDeviceProcAddr relies on those nulls later.
            for (size_t i = 0; i < device_slot_count; ++i) {
                const std::string name(device_slot_names[i]);
                data->commands[i] = next_gdpa(*pDevice, name.c_str());
            }
            // The driver's own memory types, for translating made-up ones.
            next_instance_command<PFN_vkGetPhysicalDeviceMemoryProperties>(
                *instance, Command::vkGetPhysicalDeviceMemoryProperties)(physicalDevice, &data->memory);
            Tables& t = tables();
            std::lock_guard lock(t.mutex);
            t.devices[key_of(*pDevice)] = std::move(data);
        }
    } else {
        *pDevice = VK_NULL_HANDLE;
    }
    if (recording()) record_vkCreateDevice(decision, driver, result, physicalDevice, pCreateInfo, pAllocator, pDevice);
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* pAllocator) {
    if (device == VK_NULL_HANDLE) return;
    count_call(Command::vkDestroyDevice);
    DeviceData* data = find_device(device);
    if (data == nullptr) broken_chain("vkDestroyDevice for a device this layer did not see created");
    // The key is read first: the object holding it is freed by the call.
    void* const key = key_of(device);
    next_device_command<PFN_vkDestroyDevice>(*data, Command::vkDestroyDevice)(device, pAllocator);
    {
        Tables& t = tables();
        std::lock_guard lock(t.mutex);
        t.devices.erase(key);
    }
    if (recording()) record_vkDestroyDevice(device, pAllocator);
}

// A wrapped command is handed out only when the chain below provides it, so
// that a command of an extension that is not enabled stays null.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_vkGetInstanceProcAddr(VkInstance instance, const char* pName) {
    const std::string_view name(pName);
    const CommandInfo* info = find_command(name);
    // These need no instance, so they are answered before the null check and without asking the
    // chain.
    if (info != nullptr && (info->level == Level::global || name == "vkGetInstanceProcAddr")) return info->wrapper;
    if (instance == VK_NULL_HANDLE) return nullptr;
    InstanceData* data = find_instance(instance);
    if (data == nullptr) return nullptr;
    const PFN_vkVoidFunction next = data->next_get_instance_proc_addr(instance, pName);
    // A command the layer does not wrap gets the chain's own pointer, so its calls bypass the
    // layer.
    if (info == nullptr) return next;
    return next != nullptr ? info->wrapper : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_vkGetDeviceProcAddr(VkDevice device, const char* pName) {
    const std::string_view name(pName);
    if (name == "vkGetDeviceProcAddr")
        return reinterpret_cast<PFN_vkVoidFunction>(&layer_vkGetDeviceProcAddr);
    if (device == VK_NULL_HANDLE) return nullptr;
    DeviceData* data = find_device(device);
    if (data == nullptr) return nullptr;
    const CommandInfo* info = find_command(name);
    // Answered from the table filled at creation. Names that are not wrapped device-level commands
    // go to the next element instead.
    if (info != nullptr && info->level == Level::device)
        return data->commands[static_cast<size_t>(info->slot)] != nullptr ? info->wrapper : nullptr;
    return data->next_get_device_proc_addr(device, pName);
}

}  // namespace gorlet::test::layer

extern "C" {

__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* pVersionStruct) {
    if (pVersionStruct == nullptr || pVersionStruct->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT)
        return VK_ERROR_INITIALIZATION_FAILED;
    gorlet::test::layer::configure_from_environment();
    // Settles on the lower of the two versions: a newer loader is brought down to this one, an
    // older one keeps its own.
    if (pVersionStruct->loaderLayerInterfaceVersion > CURRENT_LOADER_LAYER_INTERFACE_VERSION)
        pVersionStruct->loaderLayerInterfaceVersion = CURRENT_LOADER_LAYER_INTERFACE_VERSION;
    // The structure's function pointers are used from interface version 2 on; below that the
    // loader relies on the exported names.
    if (pVersionStruct->loaderLayerInterfaceVersion >= 2) {
        pVersionStruct->pfnGetInstanceProcAddr = &gorlet::test::layer::layer_vkGetInstanceProcAddr;
        pVersionStruct->pfnGetDeviceProcAddr = &gorlet::test::layer::layer_vkGetDeviceProcAddr;
        // Null tells the loader that the layer offers no lookup for physical device commands.
        pVersionStruct->pfnGetPhysicalDeviceProcAddr = nullptr;
    }
    return VK_SUCCESS;
}

// Loaders older than interface version 2 look these up by name.
__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance instance, const char* pName) {
    return gorlet::test::layer::layer_vkGetInstanceProcAddr(instance, pName);
}

__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vkGetDeviceProcAddr(VkDevice device, const char* pName) {
    return gorlet::test::layer::layer_vkGetDeviceProcAddr(device, pName);
}

}  // extern "C"
