/*
 * Builds the private display, window, instance and physical device that a presentation test runs
 * on, and makes surfaces, devices and swapchains from them on request. SetUp fills the members in
 * an order where each step needs the one before, and the helpers read those members, so they work
 * only after it has succeeded. A swapchain goes through make_surface, then swapchain_info, then a
 * creation that takes the surface over. SetUp reports a missing window with an assertion; the
 * helpers return values, so they throw instead, which GoogleTest reports as a failed test.
 */
#include "brindok_core/tests/presentation_fixture.hpp"

#include <cstdlib>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "brindok_core/tests/core_fixture.hpp"
#include "brindok_window/create_surface.hpp"
#include "brindok_window/shell.hpp"

namespace brindok_core::test {

void PresentationTest::SetUp() {
    // DISPLAY has to name the new server before the window opens. The 1 in setenv replaces a value
    // already set, so the window does not land on the user's own desktop.
    xvfb_.emplace(gorlet::test::XvfbServer::start());
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    auto window = platform::window::Window::open(WINDOW_TITLE, WINDOW_WIDTH, WINDOW_HEIGHT);
    ASSERT_TRUE(window) << window.error().message;
    window_.emplace(std::move(*window));

    // The window comes first because the instance must be created with the surface extensions that
    // this window asks for.
    const brindok_window::ExtensionPair extensions = brindok_window::shell::required_extensions(*window_);
    instance_.emplace(make_instance(extensions));
    physical_device_.emplace(first_physical_device(*instance_));
}

surface::Surface PresentationTest::make_surface() const {
    auto surface = brindok_window::shell::create_surface(*instance_, *window_);
    if (!surface) throw std::runtime_error(fmt::format("no surface: {:?}", surface.error()));
    return std::move(*surface);
}

device::DeviceData PresentationTest::make_device() const {
    const device::QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {1.0f}};
    const char* const extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    auto data = device::Device::create(*physical_device_, std::span(&request, 1), extensions,
                                       VkPhysicalDeviceFeatures{},
                                       memory::host::HostMemoryAllocator::Unspecified());
    if (!data) throw std::runtime_error(fmt::format("no device: {:?}", data.error()));
    return std::move(*data);
}

swapchain::SwapchainCreateInfo PresentationTest::swapchain_info(const surface::Surface& surface,
                                                                const queue::Queue& queue) const {
    const auto capabilities = surface.physical_device_surface_capabilities(*physical_device_);
    const auto formats = surface.physical_device_surface_formats(*physical_device_);
    // The check for an empty list guards the calls to front() below.
    if (!capabilities || !formats || formats->empty()) {
        throw std::runtime_error("the surface reports no capabilities or formats");
    }
    // Both extent values must be non-zero for value() to have something to return. FIFO is the one
    // present mode Vulkan requires of every surface that can present.
    return swapchain::SwapchainCreateInfo{
        .image_info =
            {
                .min_image_count = capabilities->minImageCount,
                .image_format = formats->front().format,
                .image_color_space = formats->front().colorSpace,
                .image_size = resource::image::params::ImageSize::new_2d(
                    util::non_zero::NonZeroU32::from(capabilities->currentExtent.width).value(),
                    util::non_zero::NonZeroU32::from(capabilities->currentExtent.height).value(), 1,
                    resource::image::params::MipmapLevels::One()),
                .image_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
            },
        .sharing_mode = queue::sharing_mode::SharingMode(queue),
        .pre_transform = capabilities->currentTransform,
        .composite_alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
        .present_mode = VK_PRESENT_MODE_FIFO_KHR,
        .clipped = true,
    };
}

swapchain::SwapchainData PresentationTest::make_swapchain(const device::DeviceData& device) const {
    surface::Surface surface = make_surface();
    // The settings are read from the surface before it is moved into the creation.
    const swapchain::SwapchainCreateInfo info = swapchain_info(surface, *device.queues.at(0));
    auto data = swapchain::Swapchain::create(device.device, std::move(surface), info);
    if (!data) throw std::runtime_error(fmt::format("no swapchain: {:?}", data.error()));
    return std::move(*data);
}

gorlet::test::RgbImage PresentationTest::capture_window() const {
    auto connection = gorlet::test::X11Connection::open(xvfb_->display());
    if (!connection) throw std::runtime_error(connection.error());
    // Kept in a named variable because get_if returns a pointer into it.
    const platform::window::NativeHandle native = window_->native_handle();
    const auto* handle = std::get_if<platform::window::XlibHandle>(&native);
    if (handle == nullptr) throw std::runtime_error("the window has no Xlib handle");
    auto image = connection->capture(handle->window);
    if (!image) throw std::runtime_error(image.error());
    return std::move(*image);
}

}  // namespace brindok_core::test
