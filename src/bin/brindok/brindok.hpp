// The wrapper benchmark: the scene of the baseline, with the same settings,
// drawn entirely through brindok_core. `Brindok` holds the shared owners of
// every object of the run; the harness drives its phases between its marks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/descriptor/pool/pool.hpp"
#include "brindok_core/descriptor/set/set.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/dispatch/tables.hpp"
#include "brindok_core/framebuffer/framebuffer.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/pipeline/graphics.hpp"
#include "brindok_core/pipeline/layout.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/render_pass/render_pass.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/resource/image/view.hpp"
#include "brindok_core/shader/shader.hpp"
#include "brindok_core/swapchain/swapchain.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/sync/semaphore/semaphore.hpp"
#include "brindok_core/util/shared.hpp"
#include "gorlet_benches/src/data.hpp"
#include "gorlet_benches/src/record.hpp"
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
    Shared<brindok_core::pipeline::graphics::GraphicsPipeline> pipeline;
};

// Single-threaded. The frame phases borrow the objects: no shared owner is
// copied and nothing is allocated once the first frame has mapped the
// uniform memory.
class Brindok {
public:
    // Start-up from the loader to the pipeline; stops the program on failure.
    // Like every phase it throws nothing: a failure stops, and an exception
    // (out of memory) would end the program anyway, so none of the start-up
    // owners needs an unwind clean-up.
    [[nodiscard]] static Brindok bring_up(const platform::window::Window& window) noexcept;

    // The depth layout transition, the mesh copies and the descriptor write.
    void upload() noexcept;

    [[nodiscard]] VkExtent2D extent() const { return frame_.scene.extent; }

    // The frame phases, in loop order. Nothing in them throws (a failure
    // stops the program); saying so spares the locks they hold their unwind
    // clean-ups, which would otherwise cost the recording loop registers.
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
    explicit Brindok(Objects objects, VkExtent2D extent);

    // What the frame phases read every frame, borrowed from the objects
    // `objects_` keeps and laid out together ahead of them: the phases find
    // the program's own state in the one or two lines the frame touched
    // first, and chase no shared owner for it. Taken once, at bring-up.
    struct FrameState {
        const brindok_core::dispatch::DeviceTable* vk;
        // The uniform buffer's allocation, which start-up checked is there.
        const brindok_core::memory::device::DeviceMemoryAllocation* uniform_memory;
        const brindok_core::command::buffer::CommandBuffer* command_buffer;
        const brindok_core::descriptor::set::DescriptorSet* descriptor_set;
        const brindok_core::queue::Queue* queue;
        const brindok_core::sync::semaphore::Semaphore* render_finished;
        const brindok_core::sync::semaphore::Semaphore* image_available;
        const brindok_core::sync::fence::Fence* fence;
        // What the frame draws to and shows for one swapchain image: its
        // framebuffer and the image behind its colour view.
        struct Target {
            VkFramebuffer framebuffer;
            const brindok_core::swapchain::image::SwapchainImage* image;
        };
        // The target of the frame in flight, set by the acquisition, which
        // checks the acquired index once for the record and the present.
        const Target* target;
        // The number of targets, which the acquired index is checked against.
        std::uint32_t target_count;
        // The handles the recording reads, filled at bring-up but for the
        // framebuffer (set by the acquisition) and the descriptor set (by
        // the record, under its lock); recorded from here, not copied into
        // a fresh record on the stack every frame.
        gorlet_benches::record::SceneHandles scene;
        // One per swapchain image, in image order.
        std::vector<Target> targets;
    };

    FrameState frame_;
    // The objects drawn per frame.
    std::uint32_t draws_ = gorlet_benches::data::draw_count();
    Objects objects_;
};

}  // namespace brindok
