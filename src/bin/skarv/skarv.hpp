// The baseline benchmark: the scene rendered with raw Vulkan calls on plain
// handles. `Skarv` holds every handle the run needs; the harness drives its
// phases (bring-up, upload, the frame phases, clean-up) between its marks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

#include "gorlet_benches/src/data.hpp"
#include "platform/window/window.hpp"
#include "src/bin/skarv/vulkan_functions.hpp"

namespace skarv {

struct PresentImage {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
};

// A buffer with the memory allocation of its own.
struct BoundBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
};

// Single-threaded; nothing here is shared or locked. No Vulkan object is
// released implicitly: `clean_up` destroys them all in a fixed order. The
// loader closes with the program itself, after the summary.
class Skarv {
public:
    // Start-up from the loader to the pipeline; stops the program on failure.
    [[nodiscard]] static Skarv bring_up(const platform::window::Window& window);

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

    // Waits for the device to be idle, then destroys every object.
    void clean_up();

private:
    // The start-up steps, in their order; each stops the program on failure.
    // The loader, the instance and their entry points.
    void create_instance(const platform::window::Window& window);
    void create_surface(const platform::window::Window& window);
    // The physical device, its queue family, the device and its queue, and
    // the memory properties.
    void create_device();
    // The swapchain for the window's extent and a colour view per image.
    void create_swapchain(const platform::window::Window& window);
    void create_depth_buffer();
    // The fence, the two semaphores, the command pool and its buffer.
    void create_frame_objects();
    // The render pass and a framebuffer per colour view.
    void create_render_pass();
    // The index, vertex, normal and uniform buffers; the uniform memory
    // stays mapped.
    void create_buffers();
    // The descriptor pool, the set layout and the set.
    void create_descriptors();
    // The shader modules, the pipeline layout and the pipeline.
    void create_pipeline();

    Loader loader_;
    GlobalFunctions global_;
    InstanceFunctions vk_instance_;
    SurfaceFunctions vk_surface_;
    DeviceFunctions vk_;
    SwapchainFunctions vk_swapchain_;

    VkInstance instance_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
    std::uint32_t queue_family_index_ = 0;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory_properties_{};
    VkSurfaceFormatKHR surface_format_{};
    VkExtent2D extent_{};
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    std::vector<PresentImage> present_images_;

    VkImage depth_image_ = VK_NULL_HANDLE;
    VkDeviceMemory depth_memory_ = VK_NULL_HANDLE;
    VkImageView depth_view_ = VK_NULL_HANDLE;

    VkFence fence_ = VK_NULL_HANDLE;
    VkSemaphore image_available_ = VK_NULL_HANDLE;
    VkSemaphore render_finished_ = VK_NULL_HANDLE;

    VkCommandPool command_pool_ = VK_NULL_HANDLE;
    VkCommandBuffer command_buffer_ = VK_NULL_HANDLE;

    VkRenderPass render_pass_ = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> framebuffers_;

    BoundBuffer index_buffer_;
    BoundBuffer vertex_buffer_;
    BoundBuffer normal_buffer_;
    BoundBuffer uniform_buffer_;
    void* uniform_data_ = nullptr;

    VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout descriptor_set_layout_ = VK_NULL_HANDLE;
    VkDescriptorSet descriptor_set_ = VK_NULL_HANDLE;

    VkShaderModule vertex_shader_ = VK_NULL_HANDLE;
    VkShaderModule fragment_shader_ = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;

    std::array<VkClearValue, 2> clear_values_{};

    // The swapchain image of the frame in flight.
    std::uint32_t image_index_ = 0;
    // The objects drawn per frame.
    std::uint32_t draws_ = gorlet_benches::data::draw_count();
};

}  // namespace skarv
