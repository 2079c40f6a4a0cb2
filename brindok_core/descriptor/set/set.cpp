#include "brindok_core/descriptor/set/set.hpp"

namespace brindok_core::descriptor::set {

std::expected<util::Shared<DescriptorSet>, error::DescriptorSetError> DescriptorSet::create(
    util::Shared<pool::DescriptorPool> pool, util::Shared<layout::DescriptorSetLayout> layout) {
    const auto set = pool->allocate_descriptor_set(*layout);
    if (!set) return std::unexpected(set.error());
    return util::Shared<DescriptorSet>::make(std::move(pool), std::move(layout), *set);
}

std::expected<std::vector<util::Shared<DescriptorSet>>, error::DescriptorSetError>
DescriptorSet::new_multiple(util::Shared<pool::DescriptorPool> pool,
                               std::vector<util::Shared<layout::DescriptorSetLayout>> layouts) {
    const auto sets = pool->allocate_descriptor_sets(layouts);
    if (!sets) return std::unexpected(sets.error());
    std::vector<util::Shared<DescriptorSet>> wrapped;
    wrapped.reserve(sets->size());
    for (std::size_t i = 0; i < sets->size(); ++i) {
        wrapped.push_back(util::Shared<DescriptorSet>::make(pool, std::move(layouts[i]), (*sets)[i]));
    }
    return wrapped;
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
