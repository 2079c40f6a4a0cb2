// `Sampler`: a VkSampler, for descriptor image infos and immutable-sampler
// bindings.
#pragma once

#include <expected>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/descriptor/sampler/error.hpp"
#include "brindok_core/descriptor/sampler/params.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::descriptor::sampler {

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<Sampler>`. Layouts with immutable samplers keep only the raw
// handle: the caller keeps the sampler alive as long as such a layout.
class Sampler
    : public util::object::HandleOwner<Sampler, device::Device, VkSampler, util::object::Locking::Plain> {
public:
    [[nodiscard]] static std::expected<util::Shared<Sampler>, error::SamplerError> create(
        util::Shared<device::Device> device, const params::SamplerCreateInfo& create_info,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const device::Device& device, VkSampler handle,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::descriptor::sampler

BRINDOK_SHARED_EXTERN(brindok_core::descriptor::sampler::Sampler);

template <>
struct fmt::formatter<brindok_core::descriptor::sampler::Sampler>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::descriptor::sampler::Sampler& sampler, fmt::format_context& ctx) const;
};
