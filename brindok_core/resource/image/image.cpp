/*
 * Builds Vulkan images, binds memory to them and manages the lifetime of the resulting handles.
 * The helpers in `detail` are the steps that the `Image::create` template runs in order: fill the
 * create info, make the handle, bind the memory, and destroy the handle again if a later step
 * fails. They return raw Vulkan results, so they need not know the allocator's error type. An
 * `Image` carries a flag saying whether it owns its handle; construction sets it, moving clears it
 * in the source, and the destructor obeys it.
 */
#include "brindok_core/resource/image/image.hpp"

#include <utility>

namespace brindok_core::resource::image {

namespace detail {

VkImageCreateInfo image_create_info(VkFormat format, const params::ImageSizeInfo& size_info,
                                    params::ImageTilingAndLayout tiling_and_layout,
                                    VkImageUsageFlags usage,
                                    const queue::sharing_mode::SharingMode& sharing_mode) noexcept {
    // Flags, sample count and size come from one resolved value, so they agree with each other.
    // `Image::create` resolves `size_info` again for the size it stores, which must therefore give
    // the same answer each time.
    const params::ResolvedImageSizeInfo resolved = size_info.resolve();
    // The returned struct keeps `families.data()` after this local is gone, so `indices()` has to
    // refer to storage that belongs to `sharing_mode`. A container returned by value would leave
    // the pointer dangling.
    const auto families = sharing_mode.indices();
    return VkImageCreateInfo{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .pNext = nullptr,
        .flags = resolved.flags,
        .imageType = resolved.size.image_type(),
        .format = format,
        .extent = resolved.size.extent(),
        .mipLevels = resolved.size.mipmap_levels(),
        .arrayLayers = resolved.size.array_layers(),
        .samples = resolved.samples,
        .tiling = tiling_and_layout.tiling(),
        .usage = usage,
        .sharingMode = sharing_mode.sharing_mode(),
        .queueFamilyIndexCount = static_cast<std::uint32_t>(families.size()),
        .pQueueFamilyIndices = families.data(),
        .initialLayout = tiling_and_layout.initial_layout(),
    };
}

std::expected<VkImage, VkResult> create_image_handle(
    const device::Device& device, const VkImageCreateInfo& info,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    VkImage image = VK_NULL_HANDLE;
    const VkResult result = device.table().vkCreateImage(device.handle(), &info,
                                                         host_memory_allocator.as_ref(), &image);
    if (result != VK_SUCCESS) return std::unexpected(result);
    return image;
}

// Serves both the destructor and the rollback in `Image::create`. The allocator must be compatible
// with the one the image was created with, as Vulkan requires of allocation callbacks.
void destroy_image_handle(const device::Device& device, VkImage image,
                          memory::host::HostMemoryAllocator host_memory_allocator) noexcept {
    device.table().vkDestroyImage(device.handle(), image, host_memory_allocator.as_ref());
}

std::expected<void, VkResult> bind_image_memory(
    const device::Device& device, VkImage image,
    const memory::device::DeviceMemoryAllocation& memory) {
    // The allocation may begin partway into its device memory object, so its own offset goes along
    // with the memory handle.
    const VkResult result =
        device.table().vkBindImageMemory(device.handle(), image, *memory, memory.bind_offset());
    if (result != VK_SUCCESS) return std::unexpected(result);
    return {};
}

}  // namespace detail

// Nothing is checked against the handle: the usage, format and size are stored as passed. The
// final `true` makes the destructor destroy the image, using the allocator given here.
Image Image::from_existing(util::Shared<device::Device> device, VkImage image,
                           std::optional<memory::device::DeviceMemoryAllocation> memory,
                           VkImageUsageFlags usage, VkFormat format, params::ImageSize size,
                           memory::host::HostMemoryAllocator host_memory_allocator) {
    return Image(std::move(device), image, std::move(memory), usage, format, size,
                 host_memory_allocator, true);
}

// Takes no allocation and stores none, so `memory()` is empty for a borrowed image. The final
// `false` is what keeps the destructor away from the handle.
Image Image::from_existing_borrowed(util::Shared<device::Device> device, VkImage image,
                                    VkImageUsageFlags usage, VkFormat format,
                                    params::ImageSize size,
                                    memory::host::HostMemoryAllocator host_memory_allocator) {
    return Image(std::move(device), image, std::nullopt, usage, format, size,
                 host_memory_allocator, false);
}

Image::Image(util::Shared<device::Device> device, VkImage image,
             std::optional<memory::device::DeviceMemoryAllocation> memory,
             VkImageUsageFlags usage, VkFormat format, params::ImageSize size,
             memory::host::HostMemoryAllocator host_memory_allocator, bool owns_handle) noexcept
    : memory_(std::move(memory)),
      device_(std::move(device)),
      image_(image),
      usage_(usage),
      format_(format),
      size_(size),
      host_memory_allocator_(host_memory_allocator),
      owns_handle_(owns_handle) {}

// Clearing `owns_handle_` in the source is essential: its destructor still runs, and would
// otherwise go through the moved-from `device_` and destroy a handle that now belongs to this
// image.
Image::Image(Image&& other) noexcept
    : memory_(std::move(other.memory_)),
      device_(std::move(other.device_)),
      image_(std::exchange(other.image_, VK_NULL_HANDLE)),
      usage_(other.usage_),
      format_(other.format_),
      size_(other.size_),
      host_memory_allocator_(other.host_memory_allocator_),
      owns_handle_(std::exchange(other.owns_handle_, false)) {
    // An engaged optional stays engaged when moved from; empty it so that
    // only this image releases the memory.
    other.memory_.reset();
}

Image::~Image() {
    // The body runs before any member is destroyed, so `device_` is still valid for the call, and
    // bound memory is released only after the image is gone.
    if (owns_handle_) detail::destroy_image_handle(*device_, image_, host_memory_allocator_);
}

// Supplies the one instance that the header declares `extern`. The signature must stay in step
// with that declaration, or users of the naive allocator fail to link.
template std::expected<util::Shared<Image>, ImageError<memory::device::NaiveDeviceMemoryAllocator::Error>>
Image::create<memory::device::NaiveDeviceMemoryAllocator>(
    util::Shared<device::Device> device, VkFormat format, const params::ImageSizeInfo& size_info,
    params::ImageTilingAndLayout tiling_and_layout, VkImageUsageFlags usage,
    const queue::sharing_mode::SharingMode& sharing_mode,
    ImageAllocatorParams<memory::device::NaiveDeviceMemoryAllocator> allocator_params,
    memory::host::HostMemoryAllocator host_memory_allocator);

}  // namespace brindok_core::resource::image

fmt::format_context::iterator fmt::formatter<brindok_core::resource::image::Image>::format(
    const brindok_core::resource::image::Image& image, fmt::format_context& ctx) const {
    // The memory is reduced to its raw handle for printing, and an image without memory stays an
    // empty optional. Ownership is not printed, so a borrowed image looks like an owned one that
    // has no memory.
    return brindok_core::util::fmt::debug_record(ctx.out(), "Image")
        .field("device", image.device())
        .field("image", image.handle())
        .field("memory", image.memory().transform([](const auto& memory) { return *memory; }))
        .field("usage", image.usage())
        .field("format", image.format())
        .field("size", image.size())
        .field("host_memory_allocator", image.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::resource::image::Image);
template fmt::format_context::iterator brindok_core::util::error::format_payload_error(
    const brindok_core::resource::image::ImageError<brindok_core::memory::device::AllocationError>& error,
    bool debug, ::fmt::format_context& ctx);
