/*
 * Builds the shared objects that tie a borrowed image to its swapchain and index, and prints them
 * along with the SwapchainData that collects them. An image holds a swapchain reference, so
 * keeping one image is enough to keep the swapchain.
 */
#include "brindok_core/swapchain/image.hpp"

namespace brindok_core::swapchain::image {

util::Shared<SwapchainImage> SwapchainImage::create(util::Shared<Swapchain> swapchain,
                                                    resource::image::Image image,
                                                    std::uint32_t index) {
    // The constructor is private, so make reaches it through the SharedAccess friendship. Both
    // owners are moved, which hands over the caller's references.
    return util::Shared<SwapchainImage>::make(std::move(swapchain), std::move(image), index);
}

}  // namespace brindok_core::swapchain::image

fmt::format_context::iterator fmt::formatter<brindok_core::swapchain::image::SwapchainImage>::format(
    const brindok_core::swapchain::image::SwapchainImage& image, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "SwapchainImage")
        .field("swapchain", image.swapchain())
        .field("image", image.image())
        .field("index", image.index())
        .finish();
}

// The elements of images are printed with the SwapchainImage formatter above.
fmt::format_context::iterator fmt::formatter<brindok_core::swapchain::SwapchainData>::format(
    const brindok_core::swapchain::SwapchainData& data, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "SwapchainData")
        .field("swapchain", data.swapchain)
        .field("images", data.images)
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::swapchain::image::SwapchainImage);
