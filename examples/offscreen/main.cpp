// Clears an image on the first Vulkan device to one colour, copies it into a
// host-visible buffer and prints one pixel of it with the device's name.
// Every failure is the library's typed error, printed as it renders.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <brindok_core/command/buffer/buffer.hpp>
#include <brindok_core/command/buffer/recording.hpp>
#include <brindok_core/command/pool/pool.hpp>
#include <brindok_core/device/device.hpp>
#include <brindok_core/entry/entry.hpp>
#include <brindok_core/fmt/vulkan.hpp>
#include <brindok_core/instance/instance.hpp>
#include <brindok_core/memory/device/naive.hpp>
#include <brindok_core/physical_device/physical_device.hpp>
#include <brindok_core/queue/family.hpp>
#include <brindok_core/queue/queue.hpp>
#include <brindok_core/queue/sharing_mode.hpp>
#include <brindok_core/resource/buffer/buffer.hpp>
#include <brindok_core/resource/image/image.hpp>
#include <brindok_core/submit/submit.hpp>
#include <brindok_core/sync/fence/fence.hpp>
#include <brindok_core/util/vk_result.hpp>

namespace bk = brindok_core;
using bk::util::fmt::VkVersion;
using Allocator = bk::memory::device::NaiveDeviceMemoryAllocator;
using namespace bk::resource::image::params;

namespace {

// Sends one colour through the GPU and back using transfer commands alone, with no pipeline, view
// or shader. main sets up the device, the image and the buffer, records clear and copy with a
// barrier before, between and after them, submits once, waits on a fence and only then maps the
// buffer. The first failing step ends the program through fail with exit status 1. The image size
// is used again in the buffer size, the copy extent and the pixel offset, so these must change
// together.
constexpr std::uint32_t SIDE = 16;
// Both must stay below SIDE, or the read further down would hit another row or pass the end of the
// buffer.
constexpr std::uint32_t PIXEL_X = 5, PIXEL_Y = 9;
// In the image's 8-bit format the channels become 51, 102, 153 and 255, each being the value times
// 255. These are the numbers to expect in the output.
constexpr VkClearColorValue COLOR{.float32 = {0.2f, 0.4f, 0.6f, 1.0f}};

// Accepts whatever fmt can format, so the typed errors and the plain text used for an empty device
// list share one path. It returns the exit status for main to pass on.
template <class Error>
int fail(std::string_view what, const Error& error) {
    fmt::print(stderr, "offscreen: {}: {}\n", what, error);
    return 1;
}

// A barrier for the whole image between two transfer steps.
bk::command::buffer::recording::ImageBarrier transition(VkImageLayout from, ImageLayoutFinal to, VkAccessFlags src,
                                                        VkAccessFlags dst) {
    // The ignored queue families mean no ownership transfer, since a single queue runs all the
    // steps. The range is the colour aspect of mip level 0 and array layer 0.
    return {.src_access = src, .dst_access = dst, .old_layout = from, .new_layout = to,
            .src_queue_family_index = VK_QUEUE_FAMILY_IGNORED, .dst_queue_family_index = VK_QUEUE_FAMILY_IGNORED,
            .range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
}

}  // namespace

int main() {
    // The loader is opened at run time; the instance keeps it open.
    auto entry = bk::entry::Entry::create();
    if (!entry) return fail("Could not open the Vulkan loader", entry.error());
    const bk::instance::ApplicationInfo app{
        .application_name = "offscreen", .engine_name = "brindok_core",
        .application_version = VkVersion::create(0, 1, 0),
        .engine_version = VkVersion::create(0, 1, 0), .api_version = VkVersion::create(1, 2, 0)};
    // The entry is moved into the instance and must not be used afterwards.
    auto instance = bk::instance::Instance::create(std::move(*entry), app, {}, {}, {},
                                                   bk::instance::debug::DebugCallback::None());
    if (!instance) return fail("Could not create the instance", instance.error());
    auto physical_devices = bk::instance::Instance::physical_devices(*instance);
    if (!physical_devices) return fail("Could not list the devices", physical_devices.error());
    // A successful call may still list no devices, and front() on an empty vector would be
    // undefined behaviour.
    if (physical_devices->empty()) return fail("No device", "the instance lists none");
    const bk::physical_device::PhysicalDevice physical_device = physical_devices->front();

    // A family that can clear a colour image (graphics) and copy (which
    // every graphics family can).
    const auto family = bk::queue::family::QueueFamily::choose(physical_device,
                                                               {.flags = VK_QUEUE_GRAPHICS_BIT});
    if (!family) return fail("No queue family can clear and copy", family.error());
    const std::array queues{bk::device::QueueCreateInfo{.queue_family_index = family->index(),
                                                        .queue_priorities = {1.0f}}};
    auto device_data = bk::device::Device::create(physical_device, queues, {}, {}, {});
    if (!device_data) return fail("Could not create the device", device_data.error());
    // Every object below holds a shared owner of the device, which holds the
    // instance, so they are released children first however main returns.
    const bk::util::Shared<bk::device::Device>& device = device_data->device;
    // A reference into device_data, like `device` above, so device_data has to outlive its uses.
    // The front queue is the only one requested.
    const bk::queue::Queue& queue = *device_data->queues.front();
    const bk::queue::sharing_mode::SharingMode sharing(queue);

    auto allocator = Allocator::create(device);
    auto image = bk::resource::image::Image::create(
        device, VK_FORMAT_R8G8B8A8_UNORM,
        ImageSizeInfo::General(ImageSize::new_2d(SIDE, SIDE, 1, MipmapLevels::One())),
        ImageTilingAndLayout::OptimalUndefined(),
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, sharing,
        bk::resource::image::ImageAllocatorParams<Allocator>::Some(
            allocator, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    // The image is first the target of the clear and then the source of the copy, hence its two
    // transfer usages.
    if (!image) return fail("Could not create the image", image.error());
    // 16 × 16 pixels of 4 bytes make 1024 bytes. The memory must be host-visible to be mapped, and
    // being coherent it needs no invalidate before it is read.
    auto readback = bk::resource::buffer::Buffer::create(
        device, SIDE * SIDE * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, sharing,
        bk::resource::buffer::BufferAllocatorParams<Allocator>::Some(
            allocator, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT));
    if (!readback) return fail("Could not create the read-back buffer", readback.error());

    auto pool = bk::command::pool::CommandPool::create(queue, 0);
    if (!pool) return fail("Could not create the command pool", pool.error());
    auto commands = bk::command::buffer::CommandBuffer::create(*pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    if (!commands) return fail("Could not allocate the command buffer", commands.error());
    {
        // The recording lock holds the command buffer's Vutex for this block;
        // a submission of the buffer meanwhile would stop the program. The
        // command buffer keeps the image and the buffer it records alive.
        auto recording = (*commands)->lock_recording();
        if (auto begun = recording.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT); !begun)
            return fail("Could not begin recording", begun.error());
        // The old content is dropped by starting from the undefined layout, which is fine because
        // the clear overwrites the whole image. Nothing was written before, so the source access
        // is empty.
        recording.image_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, *image,
                                transition(VK_IMAGE_LAYOUT_UNDEFINED, ImageLayoutFinal::TRANSFER_DST_OPTIMAL, 0,
                                           VK_ACCESS_TRANSFER_WRITE_BIT));
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // The layout named here has to be the one the barrier above moved the image to.
        recording.clear_color_image(*image, ImageLayoutClearColorImage::TRANSFER_DST_OPTIMAL, COLOR, {&range, 1});
        // Commands in one buffer may overlap on the GPU. This barrier makes the copy wait for the
        // clear and see its writes, and changes the layout from transfer target to transfer
        // source.
        recording.image_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, *image,
                                transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                           ImageLayoutFinal::TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                                           VK_ACCESS_TRANSFER_READ_BIT));
        // Zero row length and height stand for tightly packed data, so rows follow each other
        // every 16 × 4 = 64 bytes.
        const VkBufferImageCopy copy{.bufferOffset = 0, .bufferRowLength = 0, .bufferImageHeight = 0,
                                     .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                     .imageOffset = {0, 0, 0}, .imageExtent = {SIDE, SIDE, 1}};
        recording.copy_image_to_buffer(*image, ImageLayoutTransferSrc::TRANSFER_SRC_OPTIMAL, *readback, {&copy, 1});
        // The copy's writes become visible to the host reading after the fence.
        recording.memory_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
        if (auto ended = recording.end(); !ended) return fail("Could not end recording", ended.error());
    }

    // Created unsignalled, so that the wait below ends only when the submission signals it.
    auto fence = bk::sync::fence::Fence::create(device, 0);
    if (!fence) return fail("Could not create the fence", fence.error());
    if (auto submitted = bk::queue::submit_one_fence_only(queue, **commands, &**fence); !submitted)
        return fail("Could not submit", submitted.error());
    // Until this returns, the GPU may still be writing the buffer, so the mapping must not move
    // above it.
    if (auto waited = (*fence)->wait(); !waited) return fail("Could not wait for the fence", waited.error());

    std::array<std::uint8_t, 4> pixel{};
    auto mapped = (*readback)->memory()->map_memory_with([&](auto& access) {
        // Pixel (5, 9) starts at (9 × 16 + 5) × 4 = byte 596. Its four bytes are copied into a
        // local array because the mapping is given up when the callback returns.
        std::memcpy(pixel.data(), access.bytes().data() + (PIXEL_Y * SIDE + PIXEL_X) * 4, pixel.size());
        return bk::memory::device::mapped::MappingAccessResult::Unmap;
    });
    if (!mapped) return fail("Could not map the read-back buffer", mapped.error());

    fmt::print("device: {}\n", physical_device.properties().device_name);
    // The bytes print as decimal numbers, so a correct run shows `pixel (5, 9): 51 102 153 255`.
    fmt::print("pixel ({}, {}): {} {} {} {}\n", PIXEL_X, PIXEL_Y, pixel[0], pixel[1], pixel[2], pixel[3]);
    return 0;
}
