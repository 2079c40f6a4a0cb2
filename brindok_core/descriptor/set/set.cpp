#include "brindok_core/descriptor/set/set.hpp"

namespace brindok_core::descriptor::set {

std::expected<util::Shared<set::DescriptorSet>, error::DescriptorSetError> set::DescriptorSet::create(
    util::Shared<pool::DescriptorPool> pool, util::Shared<layout::DescriptorSetLayout> layout) {
    const auto set = pool->allocate_descriptor_set(*layout);
    if (!set) return std::unexpected(set.error());
    return util::Shared<set::DescriptorSet>::make(std::move(pool), std::move(layout), *set);
}

std::expected<std::vector<util::Shared<set::DescriptorSet>>, error::DescriptorSetError>
set::DescriptorSet::new_multiple(util::Shared<pool::DescriptorPool> pool,
                               std::vector<util::Shared<layout::DescriptorSetLayout>> layouts) {
    const auto sets = pool->allocate_descriptor_sets(layouts);
    if (!sets) return std::unexpected(sets.error());
    std::vector<util::Shared<set::DescriptorSet>> wrapped;
    wrapped.reserve(sets->size());
    for (std::size_t i = 0; i < sets->size(); ++i) {
        wrapped.push_back(util::Shared<set::DescriptorSet>::make(pool, std::move(layouts[i]), (*sets)[i]));
    }
    return wrapped;
}

}  // namespace brindok_core::descriptor::set
