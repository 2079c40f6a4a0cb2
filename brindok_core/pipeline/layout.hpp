// `PipelineLayout`: a VkPipelineLayout made from descriptor set layouts and
// push-constant ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/descriptor/layout/layout.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/pipeline/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::pipeline::layout {

// A push-constant range in four-byte units, so it can only describe what
// Vulkan allows: offsets and sizes that are multiples of four. It has the
// layout of a VkPushConstantRange but not its values, so it is converted,
// not viewed.
struct PushConstantRange {
    VkShaderStageFlags stage_flags;
    std::uint32_t offset_div_four;
    std::uint32_t size_div_four;

    constexpr VkPushConstantRange to_vk() const noexcept {
        return {.stageFlags = stage_flags, .offset = offset_div_four * 4, .size = size_div_four * 4};
    }
    constexpr explicit operator VkPushConstantRange() const noexcept { return to_vk(); }

    friend constexpr bool operator==(const PushConstantRange&, const PushConstantRange&) noexcept = default;
};
static_assert(sizeof(PushConstantRange) == sizeof(VkPushConstantRange) &&
              alignof(PushConstantRange) == alignof(VkPushConstantRange) &&
              offsetof(PushConstantRange, stage_flags) == offsetof(VkPushConstantRange, stageFlags) &&
              offsetof(PushConstantRange, offset_div_four) == offsetof(VkPushConstantRange, offset) &&
              offsetof(PushConstantRange, size_div_four) == offsetof(VkPushConstantRange, size));

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<PipelineLayout>`; keeps its descriptor set layouts alive.
class PipelineLayout
    : public util::object::HandleOwner<PipelineLayout, device::Device, VkPipelineLayout,
                                       util::object::Locking::Plain,
                                       std::vector<util::Shared<descriptor::layout::DescriptorSetLayout>>> {
public:
    // Set i of the layout is `descriptor_set_layouts[i]`. On failure the
    // set layout and device references are released again.
    [[nodiscard]] static std::expected<util::Shared<PipelineLayout>, error::PipelineLayoutError> create(
        util::Shared<device::Device> device,
        std::vector<util::Shared<descriptor::layout::DescriptorSetLayout>> descriptor_set_layouts,
        std::span<const PushConstantRange> push_constant_ranges,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    const util::Shared<device::Device>& device() const noexcept { return parent(); }
    const std::vector<util::Shared<descriptor::layout::DescriptorSetLayout>>& descriptor_set_layouts()
        const noexcept {
        return owned();
    }
    // The ranges the layout was made with, in their order.
    std::span<const PushConstantRange> push_constant_ranges() const noexcept { return push_constant_ranges_; }

    // Whether `size` bytes at `offset`, seen by `stages`, may be pushed with
    // this layout: every byte lies in a range of each of the stages, and
    // every range it overlaps names only stages among them.
    [[nodiscard]] std::expected<void, error::PushConstantError> check_push_constants(
        VkShaderStageFlags stages, std::uint32_t offset, std::uint32_t size) const;

private:
    // Destroyed first, then the set layouts in set order, then the device
    // reference.
    friend util::SharedAccess;
    friend HandleOwner;
    PipelineLayout(util::Shared<device::Device> device, VkPipelineLayout layout,
                   memory::host::HostMemoryAllocator host_memory_allocator,
                   std::vector<util::Shared<descriptor::layout::DescriptorSetLayout>> descriptor_set_layouts,
                   std::vector<PushConstantRange> push_constant_ranges) noexcept
        : HandleOwner(std::move(device), layout, host_memory_allocator, std::move(descriptor_set_layouts)),
          push_constant_ranges_(std::move(push_constant_ranges)) {}
    static void destroy(const device::Device& device, VkPipelineLayout handle,
                        const VkAllocationCallbacks* callbacks) noexcept;

    std::vector<PushConstantRange> push_constant_ranges_;
};

// Where a push of one `T` goes: a pipeline layout, the stages that see it
// and its offset, checked once against the layout's ranges, so that the
// pushes themselves need no check. `T`'s size must be a multiple of four,
// as Vulkan's push sizes are; that is checked when it is compiled. Holds an
// owner of the layout.
template <class T>
    requires std::is_trivially_copyable_v<T>
class PushConstantSlot {
public:
    static_assert(sizeof(T) % 4 == 0, "Vulkan pushes whole four-byte words");

    [[nodiscard]] static std::expected<PushConstantSlot, error::PushConstantError> create(
        util::Shared<PipelineLayout> layout, VkShaderStageFlags stages, std::uint32_t offset) {
        if (const auto checked = layout->check_push_constants(stages, offset, sizeof(T)); !checked) {
            return std::unexpected(checked.error());
        }
        return PushConstantSlot(std::move(layout), stages, offset);
    }

    const util::Shared<PipelineLayout>& layout() const noexcept { return layout_; }
    VkShaderStageFlags stages() const noexcept { return stages_; }
    std::uint32_t offset() const noexcept { return offset_; }

private:
    PushConstantSlot(util::Shared<PipelineLayout> layout, VkShaderStageFlags stages, std::uint32_t offset) noexcept
        : layout_(std::move(layout)), stages_(stages), offset_(offset) {}

    util::Shared<PipelineLayout> layout_;
    VkShaderStageFlags stages_;
    std::uint32_t offset_;
};

}  // namespace brindok_core::pipeline::layout

BRINDOK_SHARED_EXTERN(brindok_core::pipeline::layout::PipelineLayout);

template <>
struct fmt::formatter<brindok_core::pipeline::layout::PushConstantRange>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::pipeline::layout::PushConstantRange& range,
                fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::pipeline::layout::PipelineLayout>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::pipeline::layout::PipelineLayout& layout,
                fmt::format_context& ctx) const;
};
