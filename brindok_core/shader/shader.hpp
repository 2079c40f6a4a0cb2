// `ShaderModule`: a VkShaderModule made from SPIR-V words.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/shader/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::shader {

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<ShaderModule>`; it may go as soon as the pipelines that use
// it are created.
class ShaderModule
    : public util::object::HandleOwner<ShaderModule, device::Device, VkShaderModule, util::object::Locking::Plain> {
public:
    // The words are released when the call returns; the module does not
    // keep them.
    [[nodiscard]] static std::expected<util::Shared<ShaderModule>, error::ShaderError> create(
        util::Shared<device::Device> device, std::vector<std::uint32_t> code,
        memory::host::HostMemoryAllocator host_memory_allocator = {});


    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const device::Device& device, VkShaderModule handle,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::shader

BRINDOK_SHARED_EXTERN(brindok_core::shader::ShaderModule);

template <>
struct fmt::formatter<brindok_core::shader::ShaderModule>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::shader::ShaderModule& module, fmt::format_context& ctx) const;
};
