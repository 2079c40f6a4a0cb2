#include "brindok_core/swapchain/image.hpp"

namespace brindok_core::swapchain::image {

util::Shared<SwapchainImage> SwapchainImage::create(util::Shared<Swapchain> swapchain,
                                                    resource::image::Image image,
                                                    std::uint32_t index) {
    return util::Shared<SwapchainImage>::make(std::move(swapchain), std::move(image), index);
}

}  // namespace brindok_core::swapchain::image
