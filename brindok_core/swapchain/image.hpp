// `SwapchainImage`: one image of a swapchain, as an `Image` that the library
// never destroys (the swapchain owns it), with its position in the swapchain.
#pragma once

#include <cstdint>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/swapchain/swapchain.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::swapchain::image {

// Always held through `util::Shared<SwapchainImage>`; keeps the swapchain,
// and with it the surface and the device, alive.
class SwapchainImage {
public:
    // `image` must be a borrowed image (`Image::from_existing_borrowed`) of
    // `swapchain`'s image at `index`.
    [[nodiscard]] static util::Shared<SwapchainImage> create(util::Shared<Swapchain> swapchain,
                                                             resource::image::Image image,
                                                             std::uint32_t index);

    // The image releases only its device reference; then the swapchain
    // reference goes.
    ~SwapchainImage() = default;
    SwapchainImage(const SwapchainImage&) = delete;
    SwapchainImage& operator=(const SwapchainImage&) = delete;

    const util::Shared<Swapchain>& swapchain() const noexcept { return swapchain_; }
    const resource::image::Image& image() const noexcept { return image_; }
    const resource::image::Image& operator*() const noexcept { return image_; }
    const resource::image::Image* operator->() const noexcept { return &image_; }
    // By reference: a present info points at it instead of at a copy.
    const std::uint32_t& index() const noexcept { return index_; }

private:
    friend util::SharedAccess;
    SwapchainImage(util::Shared<Swapchain> swapchain, resource::image::Image image,
                   std::uint32_t index) noexcept
        : index_(index), swapchain_(std::move(swapchain)), image_(std::move(image)) {}

    // First, so that a present info points at the image itself, and beside
    // the swapchain, which a present reads with it.
    std::uint32_t index_;
    util::Shared<Swapchain> swapchain_;  // released after the image
    resource::image::Image image_;
};

}  // namespace brindok_core::swapchain::image

BRINDOK_SHARED_EXTERN(brindok_core::swapchain::image::SwapchainImage);

template <>
struct fmt::formatter<brindok_core::swapchain::image::SwapchainImage>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::swapchain::image::SwapchainImage& image,
                fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::swapchain::SwapchainData>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::swapchain::SwapchainData& data, fmt::format_context& ctx) const;
};
