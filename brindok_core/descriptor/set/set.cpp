/*
 * Allocates descriptor sets from a pool, singly or in a batch, and sends writes and copies to the
 * device. The creating functions first get raw handles from the pool, then wrap each one with a
 * reference to the pool and to its own layout. `update` uses no state of the set but the pool,
 * through which it reaches the device.
 */
#include "brindok_core/descriptor/set/set.hpp"

namespace brindok_core::descriptor::set {

std::expected<util::Shared<DescriptorSet>, error::DescriptorSetError> DescriptorSet::create(
    util::Shared<pool::DescriptorPool> pool, util::Shared<layout::DescriptorSetLayout> layout) {
    // Allocation must come first: the moves below empty both `pool` and `layout`.
    const auto set = pool->allocate_descriptor_set(*layout);
    if (!set) return std::unexpected(set.error());
    return util::Shared<DescriptorSet>::make(std::move(pool), std::move(layout), *set);
}

std::expected<std::vector<util::Shared<DescriptorSet>>, error::DescriptorSetError>
DescriptorSet::new_multiple(util::Shared<pool::DescriptorPool> pool,
                               std::vector<util::Shared<layout::DescriptorSetLayout>> layouts) {
    // One call covers the whole list, so an error returns before any wrapper is built.
    const auto sets = pool->allocate_descriptor_sets(layouts);
    if (!sets) return std::unexpected(sets.error());
    std::vector<util::Shared<DescriptorSet>> wrapped;
    wrapped.reserve(sets->size());
    for (std::size_t i = 0; i < sets->size(); ++i) {
        // The pool reference is copied because each set holds its own; layout `i` serves one set
        // only and is moved. With two layouts, handles 0 and 1 pair with layouts 0 and 1.
        wrapped.push_back(util::Shared<DescriptorSet>::make(pool, std::move(layouts[i]), (*sets)[i]));
    }
    return wrapped;
}

// Out of line: a set is written at start-up, not per frame, and the views of
// the lists need the range machinery that its includers should not compile.
void DescriptorSet::update(std::span<const update::DescriptorSetWrite> writes,
                           std::span<const update::DescriptorSetCopy> copies) const noexcept {
    const device::Device& device = *pool_->device();
    // These are views over the caller's records, not copies, which works because each record has
    // the layout of its Vulkan structure.
    const auto raw_writes = util::transparent::transmute_slice(writes);
    const auto raw_copies = util::transparent::transmute_slice(copies);
    // Vulkan carries out the writes before the copies, so a copy may read what a write in the same
    // call has put in place.
    device.table().vkUpdateDescriptorSets(
        device.handle(), static_cast<std::uint32_t>(raw_writes.size()), raw_writes.data(),
        static_cast<std::uint32_t>(raw_copies.size()), raw_copies.data());
}

}  // namespace brindok_core::descriptor::set

fmt::format_context::iterator fmt::formatter<brindok_core::descriptor::set::DescriptorSet>::format(
    const brindok_core::descriptor::set::DescriptorSet& set, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "DescriptorSet")
        .field("pool", set.pool())
        .field("descriptor_set", set.vutex())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::descriptor::set::DescriptorSet);
