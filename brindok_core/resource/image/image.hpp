// `Image`: a VkImage with its optional bound memory, made by the library
// (`create`) or wrapped around a handle made elsewhere (`from_existing`).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/memory/device/allocation.hpp"
#include "brindok_core/memory/device/allocator.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/memory/device/never.hpp"
#include "brindok_core/queue/sharing_mode.hpp"
#include "brindok_core/resource/image/params/layout.hpp"
#include "brindok_core/resource/image/params/params.hpp"
#include "brindok_core/resource/memory_binding.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::resource::image {

BRINDOK_ERROR_ENUM(ImageErrorCode, BRINDOK_ERROR_CODES_OF(vkCreateImage, vkBindImageMemory));

// The failures of vkCreateImage and vkBindImageMemory, or the allocator's
// error as `AllocationError`. An unlisted code stops naming `ImageError`.
template <class E>
class ImageError : public memory_binding::MemoryBindingError<ImageError<E>, ImageErrorCode, E> {
public:
    using ImageError::MemoryBindingError::MemoryBindingError;
    static constexpr std::string_view type_name = "ImageError";
};

// How `Image::create` obtains memory: not at all (the default), or from an
// image allocator with memory that has every `requirements` flag.
template <memory::device::ImageMemoryAllocator A = memory::device::NeverDeviceAllocator>
using ImageAllocatorParams = memory_binding::AllocatorParams<A>;

namespace detail {

// The create info of a new image; `sharing_mode` must outlive it.
VkImageCreateInfo image_create_info(VkFormat format, const params::ImageSizeInfo& size_info,
                                    params::ImageTilingAndLayout tiling_and_layout,
                                    VkImageUsageFlags usage,
                                    const queue::sharing_mode::SharingMode& sharing_mode) noexcept;
// Failures come back as the raw result, which the caller converts with
// `ImageError<E>::from`, so that an unlisted code stops under that name.
[[nodiscard]] std::expected<VkImage, VkResult> create_image_handle(
    const device::Device& device, const VkImageCreateInfo& info,
    memory::host::HostMemoryAllocator host_memory_allocator);
void destroy_image_handle(const device::Device& device, VkImage image,
                          memory::host::HostMemoryAllocator host_memory_allocator) noexcept;
[[nodiscard]] std::expected<void, VkResult> bind_image_memory(
    const device::Device& device, VkImage image,
    const memory::device::DeviceMemoryAllocation& memory);

}  // namespace detail

// Not externally synchronised, so the handle is plain. Images made by
// `create` are held through `util::Shared<Image>`; `from_existing` gives a
// value for an owner that keeps the image inside itself.
class Image : public util::handle::HandleBase<Image> {
public:
    // Creates the image and, with an allocator, gives it memory and binds
    // it. When allocating or binding fails, the new image is destroyed again
    // (and the memory released) before the error is returned.
    //
    // The allocator's requirement sits on the parameter's type
    // (`ImageAllocatorParams<A>`), not on this template's head: g++ 12 and
    // clang 17+ mangle a constrained head differently, and the naive
    // allocator's instance is compiled into the library for either.
    template <class A = memory::device::NeverDeviceAllocator>
    [[nodiscard]] static std::expected<util::Shared<Image>, ImageError<typename A::Error>> create(
        util::Shared<device::Device> device, VkFormat format, const params::ImageSizeInfo& size_info,
        params::ImageTilingAndLayout tiling_and_layout, VkImageUsageFlags usage,
        const queue::sharing_mode::SharingMode& sharing_mode, ImageAllocatorParams<A> allocator_params,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // Wraps a handle made elsewhere, which the image then owns and destroys
    // like one it made. The caller guarantees that the values describe it.
    [[nodiscard]] static Image from_existing(
        util::Shared<device::Device> device, VkImage image,
        std::optional<memory::device::DeviceMemoryAllocation> memory, VkImageUsageFlags usage,
        VkFormat format, params::ImageSize size,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // Wraps a handle that belongs to someone else (a swapchain's image): the
    // image never destroys it and on destruction releases only its device
    // reference.
    [[nodiscard]] static Image from_existing_borrowed(
        util::Shared<device::Device> device, VkImage image, VkImageUsageFlags usage,
        VkFormat format, params::ImageSize size,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // So that an owner can take the value `from_existing` gives; the
    // moved-from image owns nothing.
    Image(Image&& other) noexcept;
    Image& operator=(Image&&) = delete;
    Image(const Image&) = delete;

    // The image first (unless borrowed), then the device reference, then the
    // memory.
    ~Image();

    VkImage handle() const noexcept { return image_; }
    VkImage operator*() const noexcept { return image_; }
    const util::Shared<device::Device>& device() const noexcept { return device_; }
    const std::optional<memory::device::DeviceMemoryAllocation>& memory() const noexcept {
        return memory_;
    }
    VkImageUsageFlags usage() const noexcept { return usage_; }
    VkFormat format() const noexcept { return format_; }
    const params::ImageSize& size() const noexcept { return size_; }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }
    // False for a borrowed handle.
    bool owns_handle() const noexcept { return owns_handle_; }

private:
    friend util::SharedAccess;
    Image(util::Shared<device::Device> device, VkImage image,
          std::optional<memory::device::DeviceMemoryAllocation> memory, VkImageUsageFlags usage,
          VkFormat format, params::ImageSize size,
          memory::host::HostMemoryAllocator host_memory_allocator, bool owns_handle) noexcept;

    // Members go in reverse order: the memory is released after the device
    // reference, and the allocation keeps its own.
    std::optional<memory::device::DeviceMemoryAllocation> memory_;
    util::Shared<device::Device> device_;
    VkImage image_;
    VkImageUsageFlags usage_;
    VkFormat format_;
    params::ImageSize size_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
    bool owns_handle_;
};

template <class A>
std::expected<util::Shared<Image>, ImageError<typename A::Error>> Image::create(
    util::Shared<device::Device> device, VkFormat format, const params::ImageSizeInfo& size_info,
    params::ImageTilingAndLayout tiling_and_layout, VkImageUsageFlags usage,
    const queue::sharing_mode::SharingMode& sharing_mode, ImageAllocatorParams<A> allocator_params,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    using Error = ImageError<typename A::Error>;
    const VkImageCreateInfo info =
        detail::image_create_info(format, size_info, tiling_and_layout, usage, sharing_mode);
    const auto image = detail::create_image_handle(*device, info, host_memory_allocator);
    if (!image) return std::unexpected(Error::from(image.error()));

    auto memory = memory_binding::allocate_and_bind<Error>(
        *image, allocator_params,
        [&](const memory::device::DeviceMemoryAllocation& allocation)
            -> std::expected<void, Error> {
            const auto bound = detail::bind_image_memory(*device, *image, allocation);
            if (!bound) return std::unexpected(Error::from(bound.error()));
            return {};
        },
        [&] { detail::destroy_image_handle(*device, *image, host_memory_allocator); });
    if (!memory) return std::unexpected(std::move(memory.error()));
    // The size that went into the create info, as read back from it.
    return util::Shared<Image>::make(std::move(device), *image, std::move(*memory), info.usage,
                                     info.format, size_info.resolve().size,
                                     host_memory_allocator, true);
}

// With the naive allocator, the creation is compiled once, in image.cpp.
extern template std::expected<util::Shared<Image>, ImageError<memory::device::NaiveDeviceMemoryAllocator::Error>>
Image::create<memory::device::NaiveDeviceMemoryAllocator>(
    util::Shared<device::Device> device, VkFormat format, const params::ImageSizeInfo& size_info,
    params::ImageTilingAndLayout tiling_and_layout, VkImageUsageFlags usage,
    const queue::sharing_mode::SharingMode& sharing_mode,
    ImageAllocatorParams<memory::device::NaiveDeviceMemoryAllocator> allocator_params,
    memory::host::HostMemoryAllocator host_memory_allocator);

}  // namespace brindok_core::resource::image

BRINDOK_SHARED_EXTERN(brindok_core::resource::image::Image);

// The naive allocator's error renders through image.cpp's one instance.
extern template fmt::format_context::iterator brindok_core::util::error::format_payload_error(
    const brindok_core::resource::image::ImageError<brindok_core::memory::device::AllocationError>& error,
    bool debug, ::fmt::format_context& ctx);

// "Image { device: …, image: <IMAGE 0x…>, memory: Some(<DEVICE_MEMORY 0x…>), usage: 32, format: 126, size: ImageSize { … }, host_memory_allocator: … }"
template <>
struct fmt::formatter<brindok_core::resource::image::Image>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::resource::image::Image& image,
                                         fmt::format_context& ctx) const;
};
