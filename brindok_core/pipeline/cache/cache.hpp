// `PipelineCache`: a VkPipelineCache, made empty or from the data an earlier
// cache gave (`data()`), and handed to pipeline creation. Saved data is
// checked against this device before the driver sees it: the header names
// the vendor, device and driver (cache UUID) it was made for.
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

#include "brindok_core/device/device.hpp"
#include "brindok_core/physical_device/enumerate.hpp"
#include "brindok_core/pipeline/cache/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::pipeline::cache {

// The VK_PIPELINE_CACHE_HEADER_VERSION_ONE header that cache data starts
// with, its fields stored least significant byte first.
struct PipelineCacheHeader {
    static constexpr std::size_t SIZE = 16 + VK_UUID_SIZE;

    std::uint32_t header_size;
    std::uint32_t header_version;
    std::uint32_t vendor_id;
    std::uint32_t device_id;
    std::array<std::uint8_t, VK_UUID_SIZE> pipeline_cache_uuid;

    // The header at the start of `data`; none when `data` is shorter than
    // a header.
    [[nodiscard]] static std::optional<PipelineCacheHeader> read(std::span<const std::byte> data) noexcept;
};

// What saved cache data is to a device, by its header.
enum class CacheDataFit : std::uint8_t {
    Empty,       // no data
    ThisDevice,  // made by this device and driver
    // Shorter than its header, or a header size that is not the header's:
    // damaged data, which Vulkan lets the driver judge.
    Unreadable,
    OtherHeaderVersion,  // not a VK_PIPELINE_CACHE_HEADER_VERSION_ONE header
    OtherVendor,
    OtherDevice,
    OtherDriver,  // same device, another pipeline cache UUID
};

// Whether `fit` is data of another device or driver, which no driver uses.
constexpr bool is_foreign(CacheDataFit fit) noexcept {
    return fit == CacheDataFit::OtherHeaderVersion || fit == CacheDataFit::OtherVendor ||
           fit == CacheDataFit::OtherDevice || fit == CacheDataFit::OtherDriver;
}

// How `data` fits the device of `properties`.
[[nodiscard]] CacheDataFit fit_of(std::span<const std::byte> data,
                                  const physical_device::enumerate::PhysicalDeviceProperties& properties) noexcept;

class PipelineCache;

// A new cache and what became of the data it was made from.
struct CreatedPipelineCache {
    util::Shared<PipelineCache> cache;
    CacheDataFit initial_data;
};

// Not externally synchronised in the calls the library makes (creation
// with the cache, reading its data), so the handle is plain. Always held
// through `util::Shared<PipelineCache>`.
class PipelineCache
    : public util::object::HandleOwner<PipelineCache, device::Device, VkPipelineCache, util::object::Locking::Plain> {
public:
    // A cache from `initial_data` (empty for a new cache). Data of another
    // device or driver is not handed to the driver: the cache starts empty
    // and `initial_data` of the answer says why. Anything else, damaged data
    // included, is handed over as it is; the driver ignores what it cannot
    // use.
    [[nodiscard]] static std::expected<CreatedPipelineCache, error::PipelineCacheError> create(
        util::Shared<device::Device> device, std::span<const std::byte> initial_data,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // The cache's contents, to be saved and given to a later `create`.
    [[nodiscard]] std::expected<std::vector<std::byte>, error::PipelineCacheError> data() const;

    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const device::Device& device, VkPipelineCache handle,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::pipeline::cache

BRINDOK_SHARED_EXTERN(brindok_core::pipeline::cache::PipelineCache);

// "OtherDriver"; the display text says it in words.
template <>
struct fmt::formatter<brindok_core::pipeline::cache::CacheDataFit>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::pipeline::cache::CacheDataFit fit,
                                         fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::pipeline::cache::PipelineCache>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::pipeline::cache::PipelineCache& cache,
                                         fmt::format_context& ctx) const;
};
