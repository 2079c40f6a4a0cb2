// The render settings both benchmarks share, so that they create the same
// objects, record the same commands and synchronise the same way: `skarv`
// fills its create-infos from these values, `brindok` passes the same values
// through the wrapper. Structures that point at other structures are put
// together by the programs; this header holds the values they point at.
#pragma once

#include <array>
#include <cstdint>

#include <vulkan/vulkan.h>

#include "gorlet_benches/src/data.hpp"

namespace gorlet_benches::settings {

// ---- Instance and device ----------------------------------------------------

inline constexpr std::uint32_t API_VERSION = VK_MAKE_API_VERSION(0, 1, 2, 0);
// Prepared so that it can be switched on while debugging; never enabled.
inline constexpr const char* VALIDATION_LAYER_NAME = "VK_LAYER_KHRONOS_validation";

// The queue family must present to the surface and have these flags.
inline constexpr VkQueueFlags QUEUE_FLAGS = VK_QUEUE_GRAPHICS_BIT;
inline constexpr float QUEUE_PRIORITY = 1.0f;
inline constexpr std::uint32_t QUEUE_INDEX = 0;

inline constexpr std::array<const char*, 1> DEVICE_EXTENSIONS = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};

inline constexpr VkPhysicalDeviceFeatures DEVICE_FEATURES = [] {
    VkPhysicalDeviceFeatures features{};
    features.shaderClipDistance = VK_TRUE;
    return features;
}();

// ---- Swapchain --------------------------------------------------------------

// One more image than the minimum, unless the surface allows exactly one
// count.
constexpr std::uint32_t swapchain_image_count(const VkSurfaceCapabilitiesKHR& capabilities) {
    if (capabilities.maxImageCount == capabilities.minImageCount) return capabilities.minImageCount;
    return capabilities.minImageCount + 1;
}

// The current extent of a surface that has no size until a swapchain gives
// it one (a Wayland surface).
inline constexpr std::uint32_t EXTENT_SET_BY_SWAPCHAIN = 0xFFFFFFFF;

// The smallest extent the surface allows, not its current one. A surface
// whose size the swapchain sets gets the window's size, within the allowed
// range: its smallest would make the window one pixel wide.
constexpr VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D window) {
    if (capabilities.currentExtent.width != EXTENT_SET_BY_SWAPCHAIN) return capabilities.minImageExtent;
    const auto clamp = [](std::uint32_t value, std::uint32_t low, std::uint32_t high) {
        return value < low ? low : value > high ? high : value;
    };
    return {clamp(window.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
            clamp(window.height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

constexpr VkSurfaceTransformFlagBitsKHR swapchain_pre_transform(
    const VkSurfaceCapabilitiesKHR& capabilities) {
    if (capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) {
        return VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    }
    return capabilities.currentTransform;
}

inline constexpr std::uint32_t SWAPCHAIN_ARRAY_LAYERS = 1;
inline constexpr VkImageUsageFlags SWAPCHAIN_IMAGE_USAGE = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
inline constexpr VkSharingMode SHARING_MODE = VK_SHARING_MODE_EXCLUSIVE;
inline constexpr VkCompositeAlphaFlagBitsKHR COMPOSITE_ALPHA = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
// No vertical sync, and no check that the surface offers it.
inline constexpr VkPresentModeKHR PRESENT_MODE = VK_PRESENT_MODE_IMMEDIATE_KHR;
inline constexpr VkBool32 SWAPCHAIN_CLIPPED = VK_TRUE;

// Colour views, one per swapchain image, in the swapchain's format.
inline constexpr VkImageViewType COLOR_VIEW_TYPE = VK_IMAGE_VIEW_TYPE_2D;
inline constexpr VkComponentMapping COLOR_VIEW_COMPONENTS = {
    VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
inline constexpr VkImageSubresourceRange COLOR_SUBRESOURCE_RANGE = {
    .aspectMask = VK_IMAGE_ASPECT_COLOR_BIT, .baseMipLevel = 0, .levelCount = 1,
    .baseArrayLayer = 0, .layerCount = 1};

// ---- Depth buffer -----------------------------------------------------------

inline constexpr VkFormat DEPTH_FORMAT = VK_FORMAT_D16_UNORM;
inline constexpr VkImageUsageFlags DEPTH_IMAGE_USAGE = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
inline constexpr VkMemoryPropertyFlags DEPTH_MEMORY_PROPERTIES = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
inline constexpr VkDeviceSize DEPTH_MEMORY_OFFSET = 0;

constexpr VkImageCreateInfo depth_image_create_info(VkExtent2D extent) {
    return {
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = DEPTH_FORMAT,
        .extent = {extent.width, extent.height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = DEPTH_IMAGE_USAGE,
        .sharingMode = SHARING_MODE,
        .queueFamilyIndexCount = 0,
        .pQueueFamilyIndices = nullptr,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
}

inline constexpr VkImageViewType DEPTH_VIEW_TYPE = VK_IMAGE_VIEW_TYPE_2D;
inline constexpr VkImageSubresourceRange DEPTH_SUBRESOURCE_RANGE = {
    .aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT, .baseMipLevel = 0, .levelCount = 1,
    .baseArrayLayer = 0, .layerCount = 1};

// ---- Render pass and framebuffers -------------------------------------------

inline constexpr VkImageLayout DEPTH_ATTACHMENT_LAYOUT = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

// Attachment 0 is the swapchain image, attachment 1 the depth buffer, which
// the upload phase has already moved into its attachment layout.
constexpr std::array<VkAttachmentDescription, 2> render_pass_attachments(VkFormat color_format) {
    return {{
        {
            .flags = 0,
            .format = color_format,
            .samples = VK_SAMPLE_COUNT_1_BIT,
            .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
            .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
            .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD,
            .stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE,
            .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
            .finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
        },
        {
            .flags = 0,
            .format = DEPTH_FORMAT,
            .samples = VK_SAMPLE_COUNT_1_BIT,
            .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
            .storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
            .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
            .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
            .initialLayout = DEPTH_ATTACHMENT_LAYOUT,
            .finalLayout = DEPTH_ATTACHMENT_LAYOUT,
        },
    }};
}

// The one graphics subpass: these two references, no input, resolve or
// preserve attachments.
inline constexpr VkPipelineBindPoint PIPELINE_BIND_POINT = VK_PIPELINE_BIND_POINT_GRAPHICS;
inline constexpr VkAttachmentReference COLOR_ATTACHMENT_REFERENCE = {
    .attachment = 0, .layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
inline constexpr VkAttachmentReference DEPTH_ATTACHMENT_REFERENCE = {
    .attachment = 1, .layout = DEPTH_ATTACHMENT_LAYOUT};

inline constexpr VkSubpassDependency SUBPASS_DEPENDENCY = {
    .srcSubpass = VK_SUBPASS_EXTERNAL,
    .dstSubpass = 0,
    .srcStageMask = VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
    .dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
    .srcAccessMask = VK_ACCESS_HOST_WRITE_BIT,
    .dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                     VK_ACCESS_MEMORY_READ_BIT,
    .dependencyFlags = 0,
};

// One framebuffer per swapchain image: (its colour view, the depth view).
inline constexpr std::uint32_t FRAMEBUFFER_LAYERS = 1;

// ---- Buffers ----------------------------------------------------------------

// Every buffer is exclusive, has an allocation of its own and is bound at
// offset 0.
struct BufferSettings {
    VkDeviceSize size;
    VkBufferUsageFlags usage;
    VkMemoryPropertyFlags memory_properties;
};

inline constexpr VkMemoryPropertyFlags MESH_MEMORY_PROPERTIES =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

inline constexpr BufferSettings INDEX_BUFFER = {
    sizeof(data::MESH_INDICES), VK_BUFFER_USAGE_INDEX_BUFFER_BIT, MESH_MEMORY_PROPERTIES};
inline constexpr BufferSettings VERTEX_BUFFER = {
    sizeof(data::MESH_POSITIONS), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, MESH_MEMORY_PROPERTIES};
inline constexpr BufferSettings NORMAL_BUFFER = {
    sizeof(data::MESH_NORMALS), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, MESH_MEMORY_PROPERTIES};
// Coherence is not asked for: every write is flushed.
inline constexpr BufferSettings UNIFORM_BUFFER = {
    sizeof(data::UniformData), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT};
inline constexpr VkDeviceSize BUFFER_MEMORY_OFFSET = 0;

// ---- Descriptors and pipeline layout ----------------------------------------

inline constexpr VkDescriptorPoolCreateFlags DESCRIPTOR_POOL_FLAGS = 0;
inline constexpr std::uint32_t DESCRIPTOR_POOL_MAX_SETS = 1;
inline constexpr VkDescriptorPoolSize DESCRIPTOR_POOL_SIZE = {
    .type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, .descriptorCount = 1};

inline constexpr VkDescriptorSetLayoutCreateFlags DESCRIPTOR_SET_LAYOUT_FLAGS = 0;
inline constexpr VkDescriptorSetLayoutBinding UNIFORM_BINDING = {
    .binding = 0,
    .descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
    .descriptorCount = 1,
    .stageFlags = VK_SHADER_STAGE_VERTEX_BIT,
    .pImmutableSamplers = nullptr,
};

// The set's one write: the uniform buffer at binding 0, array element 0.
inline constexpr std::uint32_t UNIFORM_WRITE_ARRAY_ELEMENT = 0;
inline constexpr VkDeviceSize UNIFORM_WRITE_OFFSET = 0;
inline constexpr VkDeviceSize UNIFORM_WRITE_RANGE = sizeof(data::UniformData);

inline constexpr VkPushConstantRange PUSH_CONSTANT_RANGE = {
    .stageFlags = VK_SHADER_STAGE_VERTEX_BIT, .offset = 0, .size = sizeof(data::PushData)};

// ---- Graphics pipeline ------------------------------------------------------

inline constexpr const char* SHADER_ENTRY_POINT = "main";
inline constexpr std::uint32_t SUBPASS_INDEX = 0;

// Positions in binding 0, normals in binding 1, one vec3 per vertex each.
inline constexpr std::array<VkVertexInputBindingDescription, 2> VERTEX_BINDINGS = {{
    {.binding = 0, .stride = sizeof(data::MESH_POSITIONS[0]), .inputRate = VK_VERTEX_INPUT_RATE_VERTEX},
    {.binding = 1, .stride = sizeof(data::MESH_NORMALS[0]), .inputRate = VK_VERTEX_INPUT_RATE_VERTEX},
}};
inline constexpr std::array<VkVertexInputAttributeDescription, 2> VERTEX_ATTRIBUTES = {{
    {.location = 0, .binding = 0, .format = VK_FORMAT_R32G32B32_SFLOAT, .offset = 0},
    {.location = 1, .binding = 1, .format = VK_FORMAT_R32G32B32_SFLOAT, .offset = 0},
}};

inline constexpr VkPipelineInputAssemblyStateCreateInfo INPUT_ASSEMBLY_STATE = {
    .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
    .primitiveRestartEnable = VK_FALSE,
};

constexpr VkViewport viewport(VkExtent2D extent) {
    return {.x = 0.0f,
            .y = 0.0f,
            .width = static_cast<float>(extent.width),
            .height = static_cast<float>(extent.height),
            .minDepth = 0.0f,
            .maxDepth = 1.0f};
}

constexpr VkRect2D scissor(VkExtent2D extent) { return {.offset = {0, 0}, .extent = extent}; }

inline constexpr VkPipelineRasterizationStateCreateInfo RASTERIZATION_STATE = {
    .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .depthClampEnable = VK_FALSE,
    .rasterizerDiscardEnable = VK_FALSE,
    .polygonMode = VK_POLYGON_MODE_FILL,
    .cullMode = VK_CULL_MODE_NONE,
    .frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE,
    .depthBiasEnable = VK_FALSE,
    .depthBiasConstantFactor = 0.0f,
    .depthBiasClamp = 0.0f,
    .depthBiasSlopeFactor = 0.0f,
    .lineWidth = 1.0f,
};

inline constexpr VkPipelineMultisampleStateCreateInfo MULTISAMPLE_STATE = {
    .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT,
    .sampleShadingEnable = VK_FALSE,
    .minSampleShading = 0.0f,
    .pSampleMask = nullptr,
    .alphaToCoverageEnable = VK_FALSE,
    .alphaToOneEnable = VK_FALSE,
};

inline constexpr VkPipelineDepthStencilStateCreateInfo DEPTH_STENCIL_STATE = {
    .sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .depthTestEnable = VK_TRUE,
    .depthWriteEnable = VK_TRUE,
    .depthCompareOp = VK_COMPARE_OP_LESS,
    .depthBoundsTestEnable = VK_FALSE,
    .stencilTestEnable = VK_FALSE,
    .front = {},
    .back = {},
    .minDepthBounds = 0.0f,
    .maxDepthBounds = 0.0f,
};

// The colour blend state has logic ops off and this one attachment state.
inline constexpr VkBool32 COLOR_BLEND_LOGIC_OP_ENABLE = VK_FALSE;
inline constexpr VkPipelineColorBlendAttachmentState COLOR_BLEND_ATTACHMENT = {
    .blendEnable = VK_FALSE,
    .srcColorBlendFactor = VK_BLEND_FACTOR_ZERO,
    .dstColorBlendFactor = VK_BLEND_FACTOR_ZERO,
    .colorBlendOp = VK_BLEND_OP_ADD,
    .srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO,
    .dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO,
    .alphaBlendOp = VK_BLEND_OP_ADD,
    .colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                      VK_COLOR_COMPONENT_A_BIT,
};

// The scene's graphics pipeline create info, assembled once for every user
// from the states above. It points into this holder, which therefore stays
// where it was made and must outlive the create call.
class ScenePipelineState {
public:
    ScenePipelineState(VkShaderModule vertex, VkShaderModule fragment, VkPipelineLayout layout,
                       VkRenderPass render_pass, VkExtent2D extent)
        : viewport_(settings::viewport(extent)), scissor_(settings::scissor(extent)) {
        stages_[0] = stage(VK_SHADER_STAGE_VERTEX_BIT, vertex);
        stages_[1] = stage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment);
        vertex_input_ = {
            .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .vertexBindingDescriptionCount = static_cast<std::uint32_t>(VERTEX_BINDINGS.size()),
            .pVertexBindingDescriptions = VERTEX_BINDINGS.data(),
            .vertexAttributeDescriptionCount = static_cast<std::uint32_t>(VERTEX_ATTRIBUTES.size()),
            .pVertexAttributeDescriptions = VERTEX_ATTRIBUTES.data(),
        };
        viewport_state_ = {
            .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .viewportCount = 1,
            .pViewports = &viewport_,
            .scissorCount = 1,
            .pScissors = &scissor_,
        };
        color_blend_ = {
            .sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .logicOpEnable = COLOR_BLEND_LOGIC_OP_ENABLE,
            .logicOp = VK_LOGIC_OP_CLEAR,
            .attachmentCount = 1,
            .pAttachments = &COLOR_BLEND_ATTACHMENT,
            .blendConstants = {0.0f, 0.0f, 0.0f, 0.0f},
        };
        create_info_ = {
            .sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .stageCount = static_cast<std::uint32_t>(stages_.size()),
            .pStages = stages_.data(),
            .pVertexInputState = &vertex_input_,
            .pInputAssemblyState = &INPUT_ASSEMBLY_STATE,
            .pTessellationState = nullptr,
            .pViewportState = &viewport_state_,
            .pRasterizationState = &RASTERIZATION_STATE,
            .pMultisampleState = &MULTISAMPLE_STATE,
            .pDepthStencilState = &DEPTH_STENCIL_STATE,
            .pColorBlendState = &color_blend_,
            .pDynamicState = nullptr,
            .layout = layout,
            .renderPass = render_pass,
            .subpass = SUBPASS_INDEX,
            .basePipelineHandle = VK_NULL_HANDLE,
            .basePipelineIndex = -1,
        };
    }
    ScenePipelineState(const ScenePipelineState&) = delete;
    ScenePipelineState& operator=(const ScenePipelineState&) = delete;

    [[nodiscard]] const VkGraphicsPipelineCreateInfo& create_info() const { return create_info_; }

private:
    static VkPipelineShaderStageCreateInfo stage(VkShaderStageFlagBits bit, VkShaderModule module) {
        return {
            .sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .stage = bit,
            .module = module,
            .pName = SHADER_ENTRY_POINT,
            .pSpecializationInfo = nullptr,
        };
    }

    std::array<VkPipelineShaderStageCreateInfo, 2> stages_{};
    VkPipelineVertexInputStateCreateInfo vertex_input_{};
    VkViewport viewport_;
    VkRect2D scissor_;
    VkPipelineViewportStateCreateInfo viewport_state_{};
    VkPipelineColorBlendStateCreateInfo color_blend_{};
    VkGraphicsPipelineCreateInfo create_info_{};
};

// ---- Synchronisation and commands -------------------------------------------

// The fence starts unsignalled.
inline constexpr VkFenceCreateFlags FENCE_FLAGS = 0;
inline constexpr VkCommandPoolCreateFlags COMMAND_POOL_FLAGS = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
inline constexpr VkCommandBufferLevel COMMAND_BUFFER_LEVEL = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
inline constexpr std::uint32_t COMMAND_BUFFER_COUNT = 1;
inline constexpr VkCommandBufferUsageFlags COMMAND_BUFFER_BEGIN_FLAGS =
    VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
inline constexpr VkCommandBufferResetFlags COMMAND_BUFFER_RESET_FLAGS =
    VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT;

// Colour first, then depth, in attachment order.
inline constexpr std::array<VkClearValue, 2> CLEAR_VALUES = {{
    {.color = {.float32 = {0.0f, 0.5f, 0.0f, 1.0f}}},
    {.depthStencil = {.depth = 1.0f, .stencil = 0}},
}};

// No time-out on the acquire and on the fence waits.
inline constexpr std::uint64_t ACQUIRE_TIMEOUT = UINT64_MAX;
inline constexpr std::uint64_t FENCE_TIMEOUT = UINT64_MAX;

// ---- Upload phase -----------------------------------------------------------

// Moves the depth image into its attachment layout once, before the first
// frame.
inline constexpr VkPipelineStageFlags UPLOAD_BARRIER_SRC_STAGE = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
inline constexpr VkPipelineStageFlags UPLOAD_BARRIER_DST_STAGE = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
inline constexpr VkDependencyFlags UPLOAD_BARRIER_DEPENDENCY_FLAGS = 0;

constexpr VkImageMemoryBarrier depth_upload_barrier(VkImage depth_image) {
    return {
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .pNext = nullptr,
        .srcAccessMask = 0,
        .dstAccessMask =
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
        .oldLayout = VK_IMAGE_LAYOUT_UNDEFINED,
        .newLayout = DEPTH_ATTACHMENT_LAYOUT,
        .srcQueueFamilyIndex = 0,
        .dstQueueFamilyIndex = 0,
        .image = depth_image,
        .subresourceRange = DEPTH_SUBRESOURCE_RANGE,
    };
}

// ---- Frame recording --------------------------------------------------------

inline constexpr VkSubpassContents SUBPASS_CONTENTS = VK_SUBPASS_CONTENTS_INLINE;
inline constexpr std::uint32_t FIRST_SET = 0;
// Positions then normals, from binding 0, both at offset 0.
inline constexpr std::uint32_t FIRST_VERTEX_BINDING = 0;
inline constexpr std::array<VkDeviceSize, 2> VERTEX_BUFFER_OFFSETS = {0, 0};
inline constexpr VkDeviceSize INDEX_BUFFER_OFFSET = 0;
inline constexpr VkIndexType INDEX_TYPE = VK_INDEX_TYPE_UINT16;

// Each of the objects is one push of `PushData::for_object` and one indexed
// draw of the whole mesh; the default scene has 25 (`data::draw_count()`
// gives the run's own).
inline constexpr std::uint64_t OBJECT_COUNT = data::DEFAULT_DRAW_COUNT;
inline constexpr std::uint32_t INDEX_COUNT = data::MESH_INDEX_COUNT;
inline constexpr std::uint32_t INSTANCE_COUNT = 1;
inline constexpr std::uint32_t FIRST_INDEX = 0;
inline constexpr std::int32_t VERTEX_OFFSET = 0;
inline constexpr std::uint32_t FIRST_INSTANCE = 1;

// The submit waits on the image-available semaphore at this stage. It is the
// stage the render pass's external dependency starts from, so the image's
// layout transition is ordered after the presentation engine's last read of
// it; a wait at the bottom of the pipe would order nothing before it.
inline constexpr VkPipelineStageFlags SUBMIT_WAIT_STAGE = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;

static_assert(INDEX_BUFFER.size == 6144 && VERTEX_BUFFER.size == 6372 && NORMAL_BUFFER.size == 6372);
static_assert(UNIFORM_BUFFER.size == 128 && UNIFORM_WRITE_RANGE == 128 && PUSH_CONSTANT_RANGE.size == 80);
static_assert(VERTEX_BINDINGS[0].stride == 12 && VERTEX_BINDINGS[1].stride == 12);

}  // namespace gorlet_benches::settings
