// The benchmark through Vulkan-Hpp's RAII layer: the baseline's scene, the
// same objects with the same create infos and every frame the same calls,
// written as a Vulkan-Hpp user writes it. Every object is a `vk::raii`
// object, every failure a `vk::SystemError`. Only this program's sources
// include this header, so vulkan_raii.hpp's compile time stays here.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <vulkan/vulkan_raii.hpp>

#include "gorlet_benches/src/data.hpp"
#include "platform/window/window.hpp"

namespace vkhpp {

// Single-threaded: the loop's queue, command buffer and swapchain are used
// by the main thread alone, so nothing is locked.
class Vkhpp {
public:
    // Start-up from the loader to the pipeline; throws a `StepFailed` with
    // the Vulkan-Hpp error nested inside.
    [[nodiscard]] static Vkhpp bring_up(const platform::window::Window& window);

    // Made in place and never moved: the mapping points at its memory.
    Vkhpp(const Vkhpp&) = delete;
    Vkhpp& operator=(const Vkhpp&) = delete;
    // After a failure the objects go while the device may still run the
    // frame: waits for it first, whatever the wait returns.
    ~Vkhpp();

    // The depth layout transition, the mesh copies and the descriptor write.
    void upload();

    [[nodiscard]] VkExtent2D extent() const { return extent_; }

    // The frame phases, in loop order.
    void acquire();
    void write_uniform(const gorlet_benches::data::UniformData& uniform);
    void record(float t);
    void submit();
    void present();
    void wait();

    // Waits for the device to be idle, then releases every object in the
    // reverse order of creation. The context, and with it the loader, stays
    // until the program goes, after the summary.
    void clean_up();

private:
    // The uniform memory mapped for the whole run; unmapped when it goes,
    // before its memory is freed.
    class Mapping {
    public:
        Mapping(const vk::raii::DeviceMemory& memory, vk::DeviceSize size);
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping();

        [[nodiscard]] void* data() const { return data_; }

    private:
        const vk::raii::DeviceMemory* memory_;
        void* data_;
    };

    // A list of peers, released from its last element to its first, the
    // reverse of the order they were made in.
    template <class T>
    struct BackToFront : std::vector<T> {
        ~BackToFront() {
            while (!this->empty()) this->pop_back();
        }
    };

    // A buffer with the memory allocation of its own.
    struct BoundBuffer {
        vk::raii::Buffer buffer = nullptr;
        vk::raii::DeviceMemory memory = nullptr;
    };

    // Everything made from the context, declared in the order of creation,
    // so that it is destroyed in the reverse order.
    struct Objects {
        // Declared here and defaulted in vkhpp.cpp: clang takes a nested
        // class whose members have initialisers for not constructible while
        // the enclosing class is incomplete, as it is where the optional
        // below is declared.
        Objects() noexcept;

        vk::raii::Instance instance = nullptr;
        vk::raii::SurfaceKHR surface = nullptr;
        vk::raii::PhysicalDevice physical_device = nullptr;
        vk::raii::Device device = nullptr;
        vk::raii::Queue queue = nullptr;
        vk::raii::SwapchainKHR swapchain = nullptr;
        BackToFront<vk::raii::ImageView> color_views;
        vk::raii::Image depth_image = nullptr;
        vk::raii::DeviceMemory depth_memory = nullptr;
        vk::raii::ImageView depth_view = nullptr;
        vk::raii::Fence fence = nullptr;
        vk::raii::Semaphore image_available = nullptr;
        vk::raii::Semaphore render_finished = nullptr;
        vk::raii::CommandPool command_pool = nullptr;
        vk::raii::CommandBuffer command_buffer = nullptr;
        vk::raii::RenderPass render_pass = nullptr;
        BackToFront<vk::raii::Framebuffer> framebuffers;
        BoundBuffer index_buffer;
        BoundBuffer vertex_buffer;
        BoundBuffer normal_buffer;
        BoundBuffer uniform_buffer;
        std::optional<Mapping> uniform_mapping;
        vk::raii::DescriptorPool descriptor_pool = nullptr;
        vk::raii::DescriptorSetLayout descriptor_set_layout = nullptr;
        // Freed with its pool, which allows no single frees.
        vk::DescriptorSet descriptor_set;
        vk::raii::ShaderModule vertex_shader = nullptr;
        vk::raii::ShaderModule fragment_shader = nullptr;
        vk::raii::PipelineLayout pipeline_layout = nullptr;
        vk::raii::Pipeline pipeline = nullptr;
    };

    explicit Vkhpp(const platform::window::Window& window);

    // The start-up steps of the baseline (src/bin/skarv/skarv.hpp), in its
    // order and under its names; each throws a `StepFailed`.
    void create_instance(const platform::window::Window& window);
    void create_surface(const platform::window::Window& window);
    void create_device();
    void create_swapchain(const platform::window::Window& window);
    void create_depth_buffer();
    void create_frame_objects();
    void create_render_pass();
    void create_buffers();
    void create_descriptors();
    void create_pipeline();

    vk::raii::Context context_;
    std::optional<Objects> objects_;
    // What start-up reads once for the steps after it.
    std::uint32_t queue_family_index_ = 0;
    vk::PhysicalDeviceMemoryProperties memory_properties_;
    vk::SurfaceFormatKHR surface_format_;
    VkExtent2D extent_{};
    std::uint32_t image_index_ = 0;
    // The objects drawn per frame.
    std::uint32_t draws_ = gorlet_benches::data::draw_count();
};

}  // namespace vkhpp
