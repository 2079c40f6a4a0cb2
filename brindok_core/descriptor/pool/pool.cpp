/*
 * Creates descriptor pools, allocates raw descriptor sets from them and resets them. Both creation
 * functions end in `from_create_info`, and the allocation methods go through `detail::allocate`,
 * which takes the pool's lock around the Vulkan call. `reset` takes the same lock, so allocations
 * and resets on one pool run one after another. Ordinary failures come back as error values; only
 * a failing reset stops the program.
 */
#include "brindok_core/descriptor/pool/pool.hpp"

#include "platform/fatal/fatal.hpp"

namespace brindok_core::descriptor::pool {

using util::sync::inner::lock_or_stop;

namespace detail {

// `sets` must have room for `layouts.size()` handles, which Vulkan fills in the order of the
// layouts. An empty list succeeds without taking the lock or touching `sets`.
std::expected<void, error::DescriptorSetError> allocate(
    const device::Device& device, const util::sync::inner::Vutex<VkDescriptorPool>& pool,
    std::span<const VkDescriptorSetLayout> layouts, VkDescriptorSet* sets) {
    // Vulkan does not allow a call for no sets.
    if (layouts.empty()) return {};
    // Declared outside the block so that the lock is released before the result is examined and
    // turned into an error.
    VkResult result;
    {
        // The handle is reachable only through the lock, which has to last until the Vulkan call
        // returns, because allocation changes the pool's state.
        const auto locked = lock_or_stop(pool);
        const VkDescriptorSetAllocateInfo info{
            .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
            .pNext = nullptr,
            .descriptorPool = *locked,
            .descriptorSetCount = static_cast<std::uint32_t>(layouts.size()),
            .pSetLayouts = layouts.data(),
        };
        result = device.table().vkAllocateDescriptorSets(device.handle(), &info, sets);
    }
    if (result != VK_SUCCESS) return std::unexpected(error::DescriptorSetError::from(result));
    return {};
}

}  // namespace detail

std::expected<util::Shared<DescriptorPool>, error::DescriptorPoolError> DescriptorPool::create(
    util::Shared<device::Device> device, VkDescriptorPoolCreateFlags flags, std::uint32_t max_sets,
    std::span<const DescriptorPoolSize> pool_sizes,
    std::optional<std::uint32_t> inline_uniform_binding_count,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // Views the caller's list as Vulkan structs without copying it, which relies on the layout
    // assertions beside `DescriptorPoolSize`. The list must stay in place until the pool is
    // created.
    const auto raw_sizes = util::transparent::transmute_slice(pool_sizes);
    VkDescriptorPoolCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
        .pNext = nullptr,
        .flags = flags,
        .maxSets = max_sets,
        .poolSizeCount = static_cast<std::uint32_t>(raw_sizes.size()),
        .pPoolSizes = raw_sizes.data(),
    };
    // Lives at function scope, not inside the `if`, because `info.pNext` may point to it until
    // `from_create_info` returns.
    VkDescriptorPoolInlineUniformBlockCreateInfoEXT inline_info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO_EXT,
        .pNext = nullptr,
        .maxInlineUniformBlockBindings = inline_uniform_binding_count.value_or(0),
    };
    // A given count of 0 still chains the struct; only an absent count leaves the chain empty.
    if (inline_uniform_binding_count) info.pNext = &inline_info;
    return from_create_info(std::move(device), info, host_memory_allocator);
}

std::expected<util::Shared<DescriptorPool>, error::DescriptorPoolError> DescriptorPool::from_create_info(
    util::Shared<device::Device> device, const VkDescriptorPoolCreateInfo& create_info,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreateDescriptorPool(
        device->handle(), &create_info, host_memory_allocator.as_ref(), &pool);
    if (result != VK_SUCCESS) return std::unexpected(error::DescriptorPoolError::from(result));
    // Reached only with a valid handle. The new owner takes over the device reference and keeps
    // the allocator, since Vulkan wants compatible callbacks again at destruction.
    return util::Shared<DescriptorPool>::make(std::move(device), pool, host_memory_allocator);
}

void DescriptorPool::destroy(const device::Device& device, VkDescriptorPool handle,
    const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyDescriptorPool(device.handle(), handle, callbacks);
}

std::expected<VkDescriptorSet, error::DescriptorSetError> DescriptorPool::allocate_descriptor_set(
    const layout::DescriptorSetLayout& layout) const {
    // A local copy gives the handle an address, so the single layout can be passed as a span of
    // one element.
    const VkDescriptorSetLayout raw_layout = layout.handle();
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (auto done = detail::allocate(*parent(), vutex(), std::span(&raw_layout, 1), &set); !done) {
        return std::unexpected(done.error());
    }
    return set;
}

std::expected<std::vector<VkDescriptorSet>, error::DescriptorSetError> DescriptorPool::allocate_descriptor_sets(
    std::span<const util::Shared<layout::DescriptorSetLayout>> layouts) const {
    std::vector<VkDescriptorSetLayout> raw_layouts;
    raw_layouts.reserve(layouts.size());
    // Each element is dereferenced, so none may be null. The same layout may appear several times
    // and yields a separate set each time.
    for (const auto& layout : layouts) raw_layouts.push_back(layout->handle());
    std::vector<VkDescriptorSet> sets(layouts.size(), VK_NULL_HANDLE);
    // The allocation is all or nothing: when one set cannot be made, Vulkan keeps none of the
    // others, so dropping `sets` on failure leaks nothing.
    if (auto done = detail::allocate(*parent(), vutex(), raw_layouts, sets.data()); !done) {
        return std::unexpected(done.error());
    }
    return sets;
}

void DescriptorPool::reset() const {
    VkResult result;
    {
        // Resetting while another thread allocates from the pool would break Vulkan's
        // synchronisation rule, so this waits for the same lock. The sets must also no longer be
        // in use by the GPU, which is not checked here.
        const auto pool = lock_or_stop(vutex());
        result = parent()->table().vkResetDescriptorPool(parent()->handle(), *pool, 0);
    }
    // Vulkan defines no failure for this call.
    if (result != VK_SUCCESS) [[unlikely]] {
        platform::fatal("internal error: entered unreachable code: vkResetDescriptorPool",
                        util::fmt::VkValue<VkResult>{result});
    }
}

}  // namespace brindok_core::descriptor::pool

fmt::format_context::iterator fmt::formatter<brindok_core::descriptor::pool::DescriptorPoolSize>::format(
    const brindok_core::descriptor::pool::DescriptorPoolSize& size, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "DescriptorPoolSize")
        .field("descriptor_type", size.descriptor_type)
        .field("count", size.count)
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::descriptor::pool::DescriptorPool>::format(
    const brindok_core::descriptor::pool::DescriptorPool& pool, fmt::format_context& ctx) const {
    // Passes the vutex itself rather than a handle read from it, leaving access to the handle to
    // the vutex's own formatter.
    return brindok_core::util::fmt::debug_record(ctx.out(), "DescriptorPool")
        .field("device", pool.device())
        .field("pool", pool.vutex())
        .field("host_memory_allocator", pool.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::descriptor::pool::DescriptorPool);
