// The wrapper benchmark: the scene of the baseline, with the same settings,
// drawn entirely through brindok_core. `Brindok` holds the shared owners of
// every object of the run; the harness drives its phases between its marks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/buffer/recording.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/descriptor/pool/pool.hpp"
#include "brindok_core/descriptor/set/set.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/framebuffer/framebuffer.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/pipeline/graphics.hpp"
#include "brindok_core/pipeline/layout.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/render_pass/render_pass.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/shader/shader.hpp"
#include "brindok_core/swapchain/swapchain.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/sync/semaphore/semaphore.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/view/view.hpp"
#include "gorlet_benches/src/data.hpp"
#include "platform/window/window.hpp"

namespace brindok {

template <class T>
using Shared = brindok_core::util::Shared<T>;

// Every shared owner the program keeps, in creation order. The library
// objects keep their parents alive; `Brindok::clean_up` lets go of these in
// the fixed shutdown order, and each object destroys its Vulkan handle when
// its last owner goes.
struct Objects {
    Shared<brindok_core::instance::Instance> instance;
    Shared<brindok_core::device::Device> device;
    Shared<brindok_core::queue::Queue> queue;
    brindok_core::memory::device::NaiveDeviceMemoryAllocator allocator;

    Shared<brindok_core::swapchain::Swapchain> swapchain;
    // One per swapchain image, in image order; the last owners of the images.
    std::vector<Shared<brindok_core::resource::image::view::ImageView>> color_views;
    // The last owner of the depth image.
    Shared<brindok_core::resource::image::view::ImageView> depth_view;

    Shared<brindok_core::sync::fence::Fence> fence;
    brindok_core::sync::semaphore::BinarySemaphore image_available;
    brindok_core::sync::semaphore::BinarySemaphore render_finished;
    Shared<brindok_core::command::pool::CommandPool> command_pool;
    Shared<brindok_core::command::buffer::CommandBuffer> command_buffer;

    Shared<brindok_core::render_pass::RenderPass> render_pass;
    // One per colour view, in view order.
    std::vector<Shared<brindok_core::framebuffer::Framebuffer>> framebuffers;

    Shared<brindok_core::resource::buffer::Buffer> index_buffer;
    Shared<brindok_core::resource::buffer::Buffer> vertex_buffer;
    Shared<brindok_core::resource::buffer::Buffer> normal_buffer;
    Shared<brindok_core::resource::buffer::Buffer> uniform_buffer;

    Shared<brindok_core::descriptor::pool::DescriptorPool> descriptor_pool;
    // The set holds the program's only owner of its layout from the end of
    // start-up on, so the layout goes with the set at shutdown.
    Shared<brindok_core::descriptor::set::DescriptorSet> descriptor_set;

    Shared<brindok_core::shader::ShaderModule> vertex_shader;
    Shared<brindok_core::shader::ShaderModule> fragment_shader;
    Shared<brindok_core::pipeline::layout::PipelineLayout> pipeline_layout;
    // Where each object's push constants go, checked against the layout.
    brindok_core::pipeline::layout::PushConstantSlot<gorlet_benches::data::PushData> push_constants;
    Shared<brindok_core::pipeline::graphics::GraphicsPipeline> pipeline;
};

// Single-threaded. The frame phases borrow the objects: no shared owner is
// copied and nothing is allocated once the first frame has mapped the
// uniform memory and recorded its commands.
class Brindok {
public:
    // Start-up from the loader to the pipeline; stops the program on failure.
    // Like every phase it throws nothing: a failure stops, and an exception
    // (out of memory) would end the program anyway, so none of the start-up
    // owners needs an unwind clean-up.
    [[nodiscard]] static Brindok bring_up(const platform::window::Window& window) noexcept;

    // The wrapper library's debug information, right after the logger is
    // installed.
    static void log_library_info() noexcept;

    // The depth layout transition, the mesh copies and the descriptor write.
    void upload() noexcept;

    [[nodiscard]] VkExtent2D extent() const { return extent_; }

    // The frame phases, in loop order. Nothing in them throws: a failure
    // stops the program.
    void acquire() noexcept;
    void write_uniform(const gorlet_benches::data::UniformData& uniform) noexcept;
    void record(float t) noexcept;
    void submit() noexcept;
    void present() noexcept;
    void wait() noexcept;

    // Waits for the device to be idle, then releases every owner in the
    // shutdown order; the loader closes with the instance, last.
    void clean_up() noexcept;

private:
    Brindok(Objects objects, VkExtent2D extent, std::uint32_t draw_count) noexcept
        : objects_(std::move(objects)), extent_(extent), draw_count_(draw_count) {}

    Objects objects_;
    VkExtent2D extent_;
    // The copies of the mesh each frame draws.
    std::uint32_t draw_count_;
    // The swapchain image the frame in flight draws to and presents.
    std::uint32_t image_index_ = 0;
};

}  // namespace brindok
