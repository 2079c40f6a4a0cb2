/*
 * Turns a list of binding descriptions into a Vulkan descriptor set layout and hands it out in a
 * shared owner. `create` numbers and converts the bindings, calls Vulkan through the device's
 * function table, and wraps the handle with the device and the allocator. `destroy` is the
 * matching release, and the formatter prints those same three values.
 */
#include "brindok_core/descriptor/layout/layout.hpp"

#include <cstdint>
#include <vector>

namespace brindok_core::descriptor::layout {

std::expected<util::Shared<DescriptorSetLayout>, error::DescriptorSetLayoutError> DescriptorSetLayout::create(
    util::Shared<device::Device> device, VkDescriptorSetLayoutCreateFlags flags,
    std::span<const params::DescriptorSetLayoutBinding> bindings,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    std::vector<VkDescriptorSetLayoutBinding> raw_bindings;
    raw_bindings.reserve(bindings.size());
    // The number goes up for `Reserved` entries too, so the third element becomes binding 2
    // whatever the first two hold.
    for (std::uint32_t number = 0; const auto& binding : bindings) {
        raw_bindings.push_back(binding.to_vk(number++));
    }
    // `pBindings` points into `raw_bindings`, whose immutable sampler pointers lead on into
    // `bindings`; both must stay unchanged until the call returns.
    const VkDescriptorSetLayoutCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
        .pNext = nullptr,
        .flags = flags,
        .bindingCount = static_cast<std::uint32_t>(raw_bindings.size()),
        .pBindings = raw_bindings.data(),
    };
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreateDescriptorSetLayout(
        device->handle(), &info, host_memory_allocator.as_ref(), &layout);
    if (result != VK_SUCCESS) return std::unexpected(error::DescriptorSetLayoutError::from(result));
    // `device` is moved only here, after its last use for the call above.
    return util::Shared<DescriptorSetLayout>::make(std::move(device), layout, host_memory_allocator);
}

void DescriptorSetLayout::destroy(const device::Device& device, VkDescriptorSetLayout handle,
    const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyDescriptorSetLayout(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::descriptor::layout

fmt::format_context::iterator fmt::formatter<brindok_core::descriptor::layout::DescriptorSetLayout>::format(
    const brindok_core::descriptor::layout::DescriptorSetLayout& layout, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "DescriptorSetLayout")
        .field("device", layout.device())
        .field("layout", layout.handle())
        .field("host_memory_allocator", layout.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::descriptor::layout::DescriptorSetLayout);
