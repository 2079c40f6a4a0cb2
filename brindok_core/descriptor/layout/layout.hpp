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
#include "brindok_core/memory/host/host_memory_allocator.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::descriptor::layout {

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<DescriptorSetLayout>`; descriptor sets and pipeline layouts
// keep it alive.
class DescriptorSetLayout : public util::handle::HandleBase<DescriptorSetLayout> {
public:
    // Binding i of the layout is `bindings[i]`.
    [[nodiscard]] static std::expected<util::Shared<DescriptorSetLayout>, error::DescriptorSetLayoutError>
    create(util::Shared<device::Device> device, VkDescriptorSetLayoutCreateFlags flags,
           std::span<const params::DescriptorSetLayoutBinding> bindings,
           memory::host::HostMemoryAllocator host_memory_allocator = {});

    ~DescriptorSetLayout();
    DescriptorSetLayout(const DescriptorSetLayout&) = delete;
    DescriptorSetLayout& operator=(const DescriptorSetLayout&) = delete;

    VkDescriptorSetLayout handle() const noexcept { return layout_; }
    const util::Shared<device::Device>& device() const noexcept { return device_; }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }

private:
    friend util::SharedAccess;
    DescriptorSetLayout(util::Shared<device::Device> device, VkDescriptorSetLayout layout,
                        memory::host::HostMemoryAllocator host_memory_allocator) noexcept
        : device_(std::move(device)), layout_(layout), host_memory_allocator_(host_memory_allocator) {}

    util::Shared<device::Device> device_;  // parent first, destroyed last
    VkDescriptorSetLayout layout_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
};

}  // namespace brindok_core::descriptor::layout

template <>
struct fmt::formatter<brindok_core::descriptor::layout::DescriptorSetLayout>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const brindok_core::descriptor::layout::DescriptorSetLayout& layout,
                fmt::format_context& ctx) const {
        return brindok_core::util::fmt::debug_record(ctx.out(), "DescriptorSetLayout")
            .field("device", layout.device())
            .field("layout", layout.handle())
            .field("host_memory_allocator", layout.host_memory_allocator())
            .finish();
    }
};
