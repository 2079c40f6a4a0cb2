// `DescriptorPool`: a VkDescriptorPool that descriptor sets are allocated
// from. Vulkan requires the pool to be externally synchronised, so its handle
// sits in a Vutex, held for each allocation, reset and the destruction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/descriptor/error.hpp"
#include "brindok_core/descriptor/layout/layout.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"
#include "brindok_core/util/transparent.hpp"

namespace brindok_core::descriptor::pool {

// How many descriptors of one type the pool holds. Laid out as a
// VkDescriptorPoolSize, so a list of them goes to Vulkan as it is.
struct DescriptorPoolSize {
    using transparent_inner = VkDescriptorPoolSize;

    VkDescriptorType descriptor_type;
    std::uint32_t count;

    constexpr explicit operator VkDescriptorPoolSize() const noexcept {
        return {.type = descriptor_type, .descriptorCount = count};
    }
};
static_assert(util::transparent::check_layout<DescriptorPoolSize>() &&
              offsetof(DescriptorPoolSize, descriptor_type) == offsetof(VkDescriptorPoolSize, type) &&
              offsetof(DescriptorPoolSize, count) == offsetof(VkDescriptorPoolSize, descriptorCount));

namespace detail {

[[nodiscard]] std::expected<void, error::DescriptorSetError> allocate(
    const device::Device& device, const util::sync::inner::Vutex<VkDescriptorPool>& pool,
    std::span<const VkDescriptorSetLayout> layouts, VkDescriptorSet* sets);

}  // namespace detail

// Always held through `util::Shared<DescriptorPool>`; keeps its device
// alive, and every set allocated through `DescriptorSet` keeps the pool
// alive.
class DescriptorPool
    : public util::object::HandleOwner<DescriptorPool, device::Device, VkDescriptorPool, util::object::Locking::Vutex> {
public:
    // With `inline_uniform_binding_count`, the pool can hold that many
    // inline uniform block bindings.
    [[nodiscard]] static std::expected<util::Shared<DescriptorPool>, error::DescriptorPoolError> create(
        util::Shared<device::Device> device, VkDescriptorPoolCreateFlags flags,
        std::uint32_t max_sets, std::span<const DescriptorPoolSize> pool_sizes,
        std::optional<std::uint32_t> inline_uniform_binding_count,
        memory::host::HostMemoryAllocator host_memory_allocator = {});
    // `create_info` and its chain are read during the call only.
    [[nodiscard]] static std::expected<util::Shared<DescriptorPool>, error::DescriptorPoolError>
    from_create_info(util::Shared<device::Device> device,
                     const VkDescriptorPoolCreateInfo& create_info,
                     memory::host::HostMemoryAllocator host_memory_allocator = {});


    // Raw sets, one per layout in order; the caller wraps or frees them.
    // The pool's lock is held for the call only.
    [[nodiscard]] std::expected<VkDescriptorSet, error::DescriptorSetError> allocate_descriptor_set(
        const layout::DescriptorSetLayout& layout) const;
    [[nodiscard]] std::expected<std::vector<VkDescriptorSet>, error::DescriptorSetError>
    allocate_descriptor_sets(std::span<const util::Shared<layout::DescriptorSetLayout>> layouts) const;
    // The same for a count fixed at compile time, without a heap allocation.
    template <std::size_t N>
    [[nodiscard]] std::expected<std::array<VkDescriptorSet, N>, error::DescriptorSetError>
    allocate_descriptor_sets(
        const std::array<util::Shared<layout::DescriptorSetLayout>, N>& layouts) const {
        std::array<VkDescriptorSetLayout, N> raw_layouts;
        for (std::size_t i = 0; i < N; ++i) raw_layouts[i] = layouts[i]->handle();
        std::array<VkDescriptorSet, N> sets{};
        if (auto done = detail::allocate(*parent(), vutex(), raw_layouts, sets.data()); !done) {
            return std::unexpected(done.error());
        }
        return sets;
    }

    // Returns every set allocated from the pool to it. The library's
    // `DescriptorSet` objects are not told: their handles are stale after.
    void reset() const;

    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const device::Device& device, VkDescriptorPool handle,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::descriptor::pool

BRINDOK_SHARED_EXTERN(brindok_core::descriptor::pool::DescriptorPool);

template <>
struct fmt::formatter<brindok_core::descriptor::pool::DescriptorPoolSize>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::descriptor::pool::DescriptorPoolSize& size,
                fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::descriptor::pool::DescriptorPool>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::descriptor::pool::DescriptorPool& pool,
                fmt::format_context& ctx) const;
};
