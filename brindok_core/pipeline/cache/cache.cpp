/*
 * Sorts saved pipeline cache data by its header before a cache is made from it, and reads a
 * cache's contents back for saving. `create` compares the header with the device's properties
 * through `fit_of`, replaces foreign data with an empty span, and returns the verdict beside the
 * new cache. The bytes `data` returns are what a later `create` takes. The formatters at the end
 * print the verdict and the cache.
 */
#include "brindok_core/pipeline/cache/cache.hpp"

#include <algorithm>

namespace brindok_core::pipeline::cache {

namespace {

// Builds the value by shifts, least significant byte first, so the result depends on neither the
// host's byte order nor the data's alignment: the bytes 20 00 00 00 in hex give 32. The caller
// must make sure that four bytes exist from `at` on.
std::uint32_t read_u32(std::span<const std::byte> data, std::size_t at) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= std::to_integer<std::uint32_t>(data[at + i]) << (8 * i);
    }
    return value;
}

}  // namespace

std::optional<PipelineCacheHeader> PipelineCacheHeader::read(std::span<const std::byte> data) noexcept {
    // This one check covers every fixed offset below: four fields at 0, 4, 8 and 12, then the UUID
    // from 16 up to `SIZE`. Longer data is fine; the rest is not looked at.
    if (data.size() < SIZE) return std::nullopt;
    PipelineCacheHeader header{
        .header_size = read_u32(data, 0),
        .header_version = read_u32(data, 4),
        .vendor_id = read_u32(data, 8),
        .device_id = read_u32(data, 12),
        .pipeline_cache_uuid = {},
    };
    // std::byte does not convert to an integer implicitly, so the UUID is transformed and not
    // simply copied.
    std::ranges::transform(data.subspan(16, VK_UUID_SIZE), header.pipeline_cache_uuid.begin(),
                           [](std::byte b) { return std::to_integer<std::uint8_t>(b); });
    return header;
}

// The first mismatch decides, so each verdict implies that the earlier checks passed: data that
// differs in both vendor and device is OtherVendor, and OtherDriver means that vendor and device
// were equal.
CacheDataFit fit_of(std::span<const std::byte> data,
                    const physical_device::enumerate::PhysicalDeviceProperties& properties) noexcept {
    if (data.empty()) return CacheDataFit::Empty;
    const auto header = PipelineCacheHeader::read(data);
    if (!header) return CacheDataFit::Unreadable;
    // The version is read first: the size of another version's header says
    // nothing about this one.
    if (header->header_version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return CacheDataFit::OtherHeaderVersion;
    // A wrong size counts as damage, not as foreign data, so `create` still hands such data to the
    // driver.
    if (header->header_size != PipelineCacheHeader::SIZE) return CacheDataFit::Unreadable;
    if (header->vendor_id != properties.vendor_id) return CacheDataFit::OtherVendor;
    if (header->device_id != properties.device_id) return CacheDataFit::OtherDevice;
    if (header->pipeline_cache_uuid != properties.pipeline_cache_uuid) return CacheDataFit::OtherDriver;
    return CacheDataFit::ThisDevice;
}

std::expected<CreatedPipelineCache, error::PipelineCacheError> PipelineCache::create(
    util::Shared<device::Device> device, std::span<const std::byte> initial_data,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // The device's properties are queried on each call, even when there is no data to compare.
    const CacheDataFit fit = fit_of(initial_data, device->physical_device().properties());
    // Only the foreign verdicts drop the data. Unreadable data passes through whole, and the
    // verdict returned still describes what the caller gave, not what was handed over.
    const std::span<const std::byte> handed = is_foreign(fit) ? std::span<const std::byte>{} : initial_data;
    // An empty span goes in as size 0 with a null pointer. `handed` borrows the caller's bytes,
    // which Vulkan needs only until the create call returns.
    const VkPipelineCacheCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .initialDataSize = handed.size(),
        .pInitialData = handed.empty() ? nullptr : handed.data(),
    };
    VkPipelineCache cache = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreatePipelineCache(device->handle(), &info,
                                                                  host_memory_allocator.as_ref(), &cache);
    if (result != VK_SUCCESS) return std::unexpected(error::PipelineCacheError::from(result));
    // `device` is moved only here, after its last use in the call above. The allocator is kept
    // with the handle because Vulkan wants compatible callbacks when the cache is destroyed.
    return CreatedPipelineCache{
        .cache = util::Shared<PipelineCache>::make(std::move(device), cache, host_memory_allocator),
        .initial_data = fit,
    };
}

std::expected<std::vector<std::byte>, error::PipelineCacheError> PipelineCache::data() const {
    const device::Device& device = *parent();
    std::size_t size = 0;
    VkResult result = device.table().vkGetPipelineCacheData(device.handle(), handle(), &size, nullptr);
    if (result != VK_SUCCESS) return std::unexpected(error::PipelineCacheError::from(result));
    std::vector<std::byte> data(size);
    // An empty vector may give a null pointer, which would turn the second call into another size
    // query.
    if (size == 0) return data;
    // Nothing else uses the cache meanwhile, so the data cannot have grown:
    // VK_INCOMPLETE is not a listed answer and stops.
    result = device.table().vkGetPipelineCacheData(device.handle(), handle(), &size, data.data());
    if (result != VK_SUCCESS) return std::unexpected(error::PipelineCacheError::from(result));
    // The second call sets `size` to the bytes really written: with room for 100 and 90 written,
    // the vector shrinks to 90. The minimum keeps it from growing with zero bytes the driver never
    // wrote.
    data.resize(std::min(size, data.size()));
    return data;
}

void PipelineCache::destroy(const device::Device& device, VkPipelineCache handle,
                            const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyPipelineCache(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::pipeline::cache

fmt::format_context::iterator fmt::formatter<brindok_core::pipeline::cache::CacheDataFit>::format(
    brindok_core::pipeline::cache::CacheDataFit fit, fmt::format_context& ctx) const {
    using brindok_core::pipeline::cache::CacheDataFit;
    struct Text {
        std::string_view name, display;
    };
    // The lambda lets the switch initialise a constant.
    const Text text = [&]() -> Text {
        switch (fit) {
            case CacheDataFit::Empty: return {"Empty", "no cache data"};
            case CacheDataFit::ThisDevice: return {"ThisDevice", "cache data of this device and driver"};
            case CacheDataFit::Unreadable: return {"Unreadable", "cache data without a readable header"};
            case CacheDataFit::OtherHeaderVersion:
                return {"OtherHeaderVersion", "cache data with another header version"};
            case CacheDataFit::OtherVendor: return {"OtherVendor", "cache data of another vendor's device"};
            case CacheDataFit::OtherDevice: return {"OtherDevice", "cache data of another device"};
            case CacheDataFit::OtherDriver: return {"OtherDriver", "cache data of another driver"};
        }
        // Reached only by a value that is none of the enumerators, for instance one cast from an
        // integer.
        return {"?", "?"};
    }();
    return fmt::format_to(ctx.out(), "{}", debug ? text.name : text.display);
}

fmt::format_context::iterator fmt::formatter<brindok_core::pipeline::cache::PipelineCache>::format(
    const brindok_core::pipeline::cache::PipelineCache& cache, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "PipelineCache")
        .field("device", cache.device())
        .field("cache", cache.handle())
        .field("host_memory_allocator", cache.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::pipeline::cache::PipelineCache);
