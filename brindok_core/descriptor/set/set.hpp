// `DescriptorSet`: one set allocated from a pool with a layout. Vulkan
// requires a set to be externally synchronised while it is written or bound,
// so its handle sits in a Vutex that the caller holds around both.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/descriptor/error.hpp"
#include "brindok_core/descriptor/layout/layout.hpp"
#include "brindok_core/descriptor/pool/pool.hpp"
#include "brindok_core/descriptor/set/update.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::descriptor::set {

// Normally held through `util::Shared<DescriptorSet>`; keeps its pool and
// layout alive. Destroying it frees nothing: the set goes back to the pool
// when the pool is reset or destroyed.
class DescriptorSet : public util::handle::SynchronizedHandleBase<DescriptorSet> {
public:
    [[nodiscard]] static std::expected<util::Shared<DescriptorSet>, error::DescriptorSetError> create(
        util::Shared<pool::DescriptorPool> pool, util::Shared<layout::DescriptorSetLayout> layout);
    // One set per layout, allocated in one call, in layout order.
    [[nodiscard]] static std::expected<std::vector<util::Shared<DescriptorSet>>, error::DescriptorSetError>
    new_multiple(util::Shared<pool::DescriptorPool> pool,
                    std::vector<util::Shared<layout::DescriptorSetLayout>> layouts);
    // Wraps a set the caller allocated from `pool` with `layout`.
    [[nodiscard]] static DescriptorSet from_existing(util::Shared<pool::DescriptorPool> pool,
                                                     util::Shared<layout::DescriptorSetLayout> layout,
                                                     VkDescriptorSet descriptor_set) noexcept {
        return DescriptorSet(std::move(pool), std::move(layout), descriptor_set);
    }

    DescriptorSet(const DescriptorSet&) = delete;
    DescriptorSet& operator=(const DescriptorSet&) = delete;

    // vkUpdateDescriptorSets on the pool's device. Takes no lock: the caller
    // holds the lock of every set it writes. The writes and copies may name
    // any sets of that device.
    void update(std::span<const update::DescriptorSetWrite> writes,
                std::span<const update::DescriptorSetCopy> copies) const noexcept;

    const util::Shared<pool::DescriptorPool>& pool() const noexcept { return pool_; }
    const util::Shared<layout::DescriptorSetLayout>& layout() const noexcept { return layout_; }
    const util::sync::inner::Vutex<VkDescriptorSet>& vutex() const noexcept { return descriptor_set_; }

private:
    friend util::SharedAccess;
    DescriptorSet(util::Shared<pool::DescriptorPool> pool,
                  util::Shared<layout::DescriptorSetLayout> layout,
                  VkDescriptorSet descriptor_set) noexcept
        : pool_(std::move(pool)), layout_(std::move(layout)), descriptor_set_(descriptor_set) {}

    // Released in reverse order: the layout reference, then the pool's.
    util::Shared<pool::DescriptorPool> pool_;
    util::Shared<layout::DescriptorSetLayout> layout_;
    util::sync::inner::Vutex<VkDescriptorSet> descriptor_set_;
};

}  // namespace brindok_core::descriptor::set

BRINDOK_SHARED_EXTERN(brindok_core::descriptor::set::DescriptorSet);

template <>
struct fmt::formatter<brindok_core::descriptor::set::DescriptorSet>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::descriptor::set::DescriptorSet& set, fmt::format_context& ctx) const;
};
