// `DescriptorSetLayout`: a VkDescriptorSetLayout made from a list of
// bindings numbered by position.
#pragma once

#include <expected>
#include <span>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/descriptor/error.hpp"
#include "brindok_core/descriptor/layout/params.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::descriptor::layout {

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<DescriptorSetLayout>`; descriptor sets and pipeline layouts
// keep it alive.
class DescriptorSetLayout
    : public util::object::HandleOwner<DescriptorSetLayout, device::Device, VkDescriptorSetLayout, util::object::Locking::Plain> {
public:
    // Binding i of the layout is `bindings[i]`.
    [[nodiscard]] static std::expected<util::Shared<DescriptorSetLayout>, error::DescriptorSetLayoutError>
    create(util::Shared<device::Device> device, VkDescriptorSetLayoutCreateFlags flags,
           std::span<const params::DescriptorSetLayoutBinding> bindings,
           memory::host::HostMemoryAllocator host_memory_allocator = {});


    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const device::Device& device, VkDescriptorSetLayout handle,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::descriptor::layout

BRINDOK_SHARED_EXTERN(brindok_core::descriptor::layout::DescriptorSetLayout);

template <>
struct fmt::formatter<brindok_core::descriptor::layout::DescriptorSetLayout>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::descriptor::layout::DescriptorSetLayout& layout,
                fmt::format_context& ctx) const;
};
