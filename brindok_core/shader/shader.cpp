/*
 * Creates a VkShaderModule from SPIR-V words and wraps it in a shared owner, and supplies the
 * matching destroy call and the debug text. Creation and destruction both go through the device's
 * function table, so the device must still exist when a module is destroyed.
 */
#include "brindok_core/shader/shader.hpp"

namespace brindok_core::shader {

std::expected<util::Shared<ShaderModule>, error::ShaderError> ShaderModule::create(
    util::Shared<device::Device> device, std::vector<std::uint32_t> code,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // Vulkan takes the code size in bytes, so 5 words give 20. `code` lives until this function
    // returns, which covers the call that reads it.
    const VkShaderModuleCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .codeSize = code.size() * sizeof(std::uint32_t),
        .pCode = code.data(),
    };
    VkShaderModule module = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreateShaderModule(
        device->handle(), &info, host_memory_allocator.as_ref(), &module);
    if (result != VK_SUCCESS) return std::unexpected(error::ShaderError::from(result));
    // The device is moved only now, after its last use, and the allocator goes along because
    // Vulkan wants compatible callbacks at destruction.
    return util::Shared<ShaderModule>::make(std::move(device), module, host_memory_allocator);
}

void ShaderModule::destroy(const device::Device& device, VkShaderModule handle,
    const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyShaderModule(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::shader

fmt::format_context::iterator fmt::formatter<brindok_core::shader::ShaderModule>::format(
    const brindok_core::shader::ShaderModule& module, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "ShaderModule")
        .field("device", module.device())
        .field("module", module.handle())
        .field("host_memory_allocator", module.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::shader::ShaderModule);
