/*
 * Creates and destroys Vulkan samplers and prints them for debugging. `create` turns the
 * parameters into a Vulkan structure, asks the device for a sampler and hands device, handle and
 * allocator to a shared wrapper; `destroy` gives a handle back through the same device's function
 * table.
 */
#include "brindok_core/descriptor/sampler/sampler.hpp"

namespace brindok_core::descriptor::sampler {

std::expected<util::Shared<Sampler>, error::SamplerError> Sampler::create(
    util::Shared<device::Device> device, const params::SamplerCreateInfo& create_info,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    const VkSamplerCreateInfo info = create_info.to_vk();
    VkSampler sampler = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreateSampler(device->handle(), &info,
                                                            host_memory_allocator.as_ref(), &sampler);
    // On failure no wrapper has been made, so there is no handle left to release.
    if (result != VK_SUCCESS) return std::unexpected(error::SamplerError::from(result));
    // The allocator travels with the handle because Vulkan wants callbacks at destruction that are
    // compatible with those used at creation.
    return util::Shared<Sampler>::make(std::move(device), sampler, host_memory_allocator);
}

void Sampler::destroy(const device::Device& device, VkSampler handle,
    const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroySampler(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::descriptor::sampler

fmt::format_context::iterator fmt::formatter<brindok_core::descriptor::sampler::Sampler>::format(
    const brindok_core::descriptor::sampler::Sampler& sampler, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "Sampler")
        .field("device", sampler.device())
        .field("sampler", sampler.handle())
        .field("host_memory_allocator", sampler.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::descriptor::sampler::Sampler);
