// The commands both programs record, with raw calls through a device-level
// entry-point table: the upload's depth layout transition and the frame's
// scene. Both programs record through these functions, so the measured
// command phase is the same code in both; what differs is only how each gets
// hold of the handles.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <vulkan/vulkan.h>

#include "gorlet_benches/src/data.hpp"
#include "gorlet_benches/src/settings.hpp"
#include "gorlet_benches/src/vk_result.hpp"
#include "platform/fatal/fatal.hpp"

namespace gorlet_benches::record {

// The handles one frame's commands use, read by the caller (the wrapper
// reads the command buffer's and the descriptor set's under their locks).
struct SceneHandles {
    VkRenderPass render_pass;
    // The framebuffer of the acquired swapchain image.
    VkFramebuffer framebuffer;
    VkExtent2D extent;
    std::span<const VkClearValue> clear_values;
    VkDescriptorSet descriptor_set;
    VkPipelineLayout pipeline_layout;
    VkPipeline pipeline;
    VkBuffer vertex_buffer;
    VkBuffer normal_buffer;
    VkBuffer index_buffer;
};

namespace detail {

inline void check(VkResult result, std::string_view message) {
    if (result != VK_SUCCESS) [[unlikely]] {
        platform::fatal(message, vk_result::name(result));
    }
}

template <class Table>
inline void begin_one_time_submit(const Table& vk, VkCommandBuffer command_buffer, std::string_view message) {
    VkCommandBufferBeginInfo begin_info{};
    begin_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin_info.flags = settings::COMMAND_BUFFER_BEGIN_FLAGS;
    check(vk.vkBeginCommandBuffer(command_buffer, &begin_info), message);
}

}  // namespace detail

// Records the one barrier that moves the depth image into its attachment
// layout, between a begin and an end of `command_buffer`.
template <class Table>
inline void record_depth_transition(const Table& vk, VkCommandBuffer command_buffer, VkImage depth_image) {
    detail::begin_one_time_submit(vk, command_buffer, "Could not begin upload command buffer");
    const VkImageMemoryBarrier barrier = settings::depth_upload_barrier(depth_image);
    vk.vkCmdPipelineBarrier(command_buffer, settings::UPLOAD_BARRIER_SRC_STAGE, settings::UPLOAD_BARRIER_DST_STAGE,
                            settings::UPLOAD_BARRIER_DEPENDENCY_FLAGS, 0, nullptr, 0, nullptr, 1, &barrier);
    detail::check(vk.vkEndCommandBuffer(command_buffer), "Could not end upload command buffer");
}

// Resets `command_buffer` and records the scene into it: the render pass,
// the set, the pipeline, the mesh buffers and, for each of the `draws`
// objects, its push constants and one indexed draw. `Table` is any table whose members carry
// the Vulkan names (`vk.vkCmdDrawIndexed`). A failed call stops the program.
// Always inlined, so that sharing the code costs neither program a call.
template <class Table>
[[gnu::always_inline]] inline void record_scene(const Table& vk, VkCommandBuffer command_buffer, const SceneHandles& scene, float t,
                                               std::uint32_t draws) {
    detail::check(vk.vkResetCommandBuffer(command_buffer, settings::COMMAND_BUFFER_RESET_FLAGS),
                  "Could not reset command buffer");
    detail::begin_one_time_submit(vk, command_buffer, "Could not begin command buffer");

    VkRenderPassBeginInfo render_pass_begin{};
    render_pass_begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    render_pass_begin.renderPass = scene.render_pass;
    render_pass_begin.framebuffer = scene.framebuffer;
    render_pass_begin.renderArea = {{0, 0}, scene.extent};
    render_pass_begin.clearValueCount = static_cast<std::uint32_t>(scene.clear_values.size());
    render_pass_begin.pClearValues = scene.clear_values.data();
    vk.vkCmdBeginRenderPass(command_buffer, &render_pass_begin, settings::SUBPASS_CONTENTS);
    vk.vkCmdBindDescriptorSets(command_buffer, settings::PIPELINE_BIND_POINT, scene.pipeline_layout,
                               settings::FIRST_SET, 1, &scene.descriptor_set, 0, nullptr);
    vk.vkCmdBindPipeline(command_buffer, settings::PIPELINE_BIND_POINT, scene.pipeline);
    const std::array<VkBuffer, 2> vertex_buffers{scene.vertex_buffer, scene.normal_buffer};
    static_assert(vertex_buffers.size() == settings::VERTEX_BUFFER_OFFSETS.size());
    vk.vkCmdBindVertexBuffers(command_buffer, settings::FIRST_VERTEX_BINDING,
                              static_cast<std::uint32_t>(vertex_buffers.size()), vertex_buffers.data(),
                              settings::VERTEX_BUFFER_OFFSETS.data());
    vk.vkCmdBindIndexBuffer(command_buffer, scene.index_buffer, settings::INDEX_BUFFER_OFFSET, settings::INDEX_TYPE);
    for (std::uint64_t object = 0; object < draws; ++object) {
        const data::PushData push = data::PushData::for_object(object, t);
        vk.vkCmdPushConstants(command_buffer, scene.pipeline_layout, settings::PUSH_CONSTANT_RANGE.stageFlags,
                              settings::PUSH_CONSTANT_RANGE.offset, sizeof push, &push);
        vk.vkCmdDrawIndexed(command_buffer, settings::INDEX_COUNT, settings::INSTANCE_COUNT, settings::FIRST_INDEX,
                            settings::VERTEX_OFFSET, settings::FIRST_INSTANCE);
    }
    vk.vkCmdEndRenderPass(command_buffer);
    detail::check(vk.vkEndCommandBuffer(command_buffer), "Could not end command buffer");
}

}  // namespace gorlet_benches::record
