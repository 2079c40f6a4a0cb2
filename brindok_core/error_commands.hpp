// Which Vulkan commands each error enumeration of the library serves.
//
// Every error code that the Vulkan registry lists for a command is a variant
// of the enumeration of the operations calling it, so a failure the driver
// may report comes back as a value; only codes the registry does not list
// stop (the "Cannot create … from …" stop). Operations without an error
// enumeration call only commands the registry lists no errors for.
// brindok_core/tests/error_commands_test.cpp checks this table against
// vk.xml, and that every enumeration with code variants is in it.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "brindok_core/command/error.hpp"
#include "brindok_core/descriptor/error.hpp"
#include "brindok_core/device/error.hpp"
#include "brindok_core/entry/enumerate.hpp"
#include "brindok_core/framebuffer/error.hpp"
#include "brindok_core/instance/error.hpp"
#include "brindok_core/instance/messenger.hpp"
#include "brindok_core/memory/device/mapped.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/memory/device/never.hpp"
#include "brindok_core/physical_device/enumerate.hpp"
#include "brindok_core/pipeline/cache/error.hpp"
#include "brindok_core/pipeline/error.hpp"
#include "brindok_core/query/error.hpp"
#include "brindok_core/queue/error.hpp"
#include "brindok_core/render_pass/error.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/resource/buffer/buffer_view.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/view/view.hpp"
#include "brindok_core/descriptor/sampler/error.hpp"
#include "brindok_core/shader/error.hpp"
#include "brindok_core/surface/error.hpp"
#include "brindok_core/swapchain/error.hpp"
#include "brindok_core/sync/fence/error.hpp"
#include "brindok_core/sync/semaphore/error.hpp"
#include "brindok_core/util/error.hpp"

namespace brindok_core {

// One row: an error enumeration and the commands whose failures it carries.
struct ErrorCommands {
    // Upper limit for the commands of one row. The fullest row, SurfaceError, uses seven. The
    // array size and the checks in `serves` and `stops` all read this constant, so a longer row
    // needs a change only here.
    static constexpr std::size_t capacity = 8;

    // Both names are views: they must point to text that lives as long as the table, such as
    // string literals or static members.
    std::string_view type_name;   // as the operations return it ("BufferError")
    // Equal to type_name when the operation returns the code enumeration itself, as with
    // DeviceWaitError, and also in rows made by `stops`. It differs only for errors that can carry
    // a payload besides a code.
    std::string_view codes_name;  // the enumeration of its code variants ("BufferErrorCode")
    // A view of the enumeration's own static list, not a copy, so a code added to that enumeration
    // shows up here without touching the table. Payload variants such as DeviceError's NulError
    // are not in it, since no Vulkan code stands behind them.
    std::span<const util::error::VariantInfo> variants;  // empty: the operation stops on any failure
    std::array<std::string_view, capacity> command_list;
    // How many slots at the front of command_list are filled; the slots after them are empty
    // string_views. FenceError has 3, which leaves 5 empty.
    std::size_t command_count;

    // Read the commands through this and not through command_list, or the empty slots at the end
    // would be taken for command names. The span points into this row, so the row must outlive it;
    // the rows of error_commands last for the whole program.
    constexpr std::span<const std::string_view> commands() const noexcept {
        return {command_list.data(), command_count};
    }
};

namespace detail {

// Builds the row for error type E at compile time. The names are copied into the row's array
// because a span over the parameter pack would dangle once the function returns. A call with nine
// names does not meet the constraint, so it fails to compile instead of losing a name.
template <class E, class... Commands>
    requires(sizeof...(Commands) <= ErrorCommands::capacity)
constexpr ErrorCommands serves(Commands... commands) {
    // The two kinds of error keep their codes in different places: an enumeration has `variants`
    // itself, while a payload error reaches them through its nested Code. With `if constexpr` only
    // the fitting branch is instantiated, so E need not have the members that the other branch
    // names.
    if constexpr (util::error::ErrorEnum<E>) {
        // The enumeration is its own code type, so one name fills both fields. The count comes
        // from the pack: EnumerateError is given three commands and gets command_count 3.
        return {E::type_name, E::type_name, E::variants, {commands...}, sizeof...(commands)};
    } else {  // a PayloadError: its code variants are those of its code enumeration
        // The first name is the type callers receive, the second the enumeration inside it. For
        // DeviceError that keeps the returned type's name while the variants listed are only the
        // codes.
        return {E::type_name, E::Code::type_name, E::Code::variants, {commands...}, sizeof...(commands)};
    }
}

// An operation with no error enumeration: any failure of its commands stops.
template <class... Commands>
    requires(sizeof...(Commands) <= ErrorCommands::capacity)
constexpr ErrorCommands stops(std::string_view operation, Commands... commands) {
    // There is no type to take a name from, so the caller's text fills both name fields, as
    // "DescriptorPool::reset" does. The empty variants span is what tells such a row from one made
    // by `serves`.
    return {operation, operation, {}, {commands...}, sizeof...(commands)};
}

}  // namespace detail

// When an operation starts to call another command that can fail, add the command to the row of
// the error it returns. A command may stand in more than one row:
// vkGetPhysicalDeviceSurfaceSupportKHR serves both QueueFamilyError and SurfaceSupportError, so a
// search by command must not stop at the first hit. BufferError and ImageError are templates and
// need an argument before they can be named here, which NeverError supplies. Being inline
// constexpr, the table is one object shared by all sources that include it.
inline constexpr ErrorCommands error_commands[] = {
    detail::serves<entry::enumerate::EnumerateError>("vkEnumerateInstanceLayerProperties",
                                                     "vkEnumerateInstanceExtensionProperties",
                                                     "vkEnumerateInstanceVersion"),
    detail::serves<instance::error::InstanceError>("vkCreateInstance", "vkCreateDebugReportCallbackEXT"),
    detail::serves<instance::messenger::DebugMessengerError>("vkCreateDebugUtilsMessengerEXT"),
    detail::serves<instance::error::PhysicalDeviceEnumerationError>("vkEnumeratePhysicalDevices"),
    detail::serves<physical_device::enumerate::EnumerateError>("vkEnumerateDeviceExtensionProperties"),
    detail::serves<physical_device::enumerate::ImageFormatPropertiesError>(
        "vkGetPhysicalDeviceImageFormatProperties"),
    detail::serves<device::error::DeviceError>("vkCreateDevice"),
    detail::serves<device::error::DeviceWaitError>("vkDeviceWaitIdle"),
    detail::serves<queue::error::QueueFamilyError>("vkGetPhysicalDeviceSurfaceSupportKHR"),
    detail::serves<queue::error::QueueSubmitError>("vkQueueSubmit"),
    detail::serves<queue::error::QueueWaitError>("vkQueueWaitIdle"),
    detail::serves<queue::error::QueuePresentError>("vkQueuePresentKHR"),
    detail::serves<sync::fence::error::FenceError>("vkCreateFence", "vkWaitForFences", "vkResetFences"),
    detail::serves<sync::fence::error::FenceStatusError>("vkGetFenceStatus"),
    detail::serves<sync::semaphore::error::SemaphoreError>("vkCreateSemaphore"),
    detail::serves<sync::semaphore::error::TimelineSemaphoreError>("vkGetSemaphoreCounterValue",
                                                                   "vkSignalSemaphore", "vkWaitSemaphores"),
    detail::serves<memory::device::AllocationError>("vkAllocateMemory"),
    detail::serves<memory::device::mapped::MapError>("vkMapMemory"),
    detail::serves<memory::device::mapped::FlushError>("vkFlushMappedMemoryRanges",
                                                       "vkInvalidateMappedMemoryRanges"),
    detail::serves<resource::buffer::BufferError<memory::device::NeverError>>("vkCreateBuffer",
                                                                              "vkBindBufferMemory"),
    detail::serves<resource::buffer::BufferViewError>("vkCreateBufferView"),
    detail::serves<resource::image::ImageError<memory::device::NeverError>>("vkCreateImage",
                                                                            "vkBindImageMemory"),
    detail::serves<resource::image::view::ImageViewError>("vkCreateImageView"),
    detail::serves<surface::error::SurfaceError>("vkCreateXlibSurfaceKHR", "vkCreateXcbSurfaceKHR",
                                          "vkCreateWaylandSurfaceKHR", "vkCreateWin32SurfaceKHR",
                                          "vkCreateMacOSSurfaceMVK", "vkCreateIOSSurfaceMVK",
                                          "vkCreateAndroidSurfaceKHR"),
    detail::serves<surface::error::SurfaceSupportError>("vkGetPhysicalDeviceSurfaceSupportKHR"),
    detail::serves<surface::error::SurfaceQueryError>("vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
                                               "vkGetPhysicalDeviceSurfaceFormatsKHR",
                                               "vkGetPhysicalDeviceSurfacePresentModesKHR"),
    detail::serves<swapchain::error::SwapchainError>("vkCreateSwapchainKHR", "vkGetSwapchainImagesKHR"),
    detail::serves<swapchain::error::AcquireError>("vkAcquireNextImageKHR"),
    detail::serves<command::error::CommandPoolError>("vkCreateCommandPool", "vkResetCommandPool"),
    detail::serves<command::error::CommandBufferError>("vkAllocateCommandBuffers"),
    detail::serves<command::error::RecordingError>("vkBeginCommandBuffer", "vkEndCommandBuffer",
                                                   "vkResetCommandBuffer"),
    detail::serves<render_pass::error::RenderPassError>("vkCreateRenderPass"),
    detail::serves<framebuffer::error::FramebufferError>("vkCreateFramebuffer"),
    detail::serves<shader::error::ShaderError>("vkCreateShaderModule"),
    detail::serves<pipeline::error::PipelineLayoutError>("vkCreatePipelineLayout"),
    detail::serves<pipeline::error::GraphicsPipelineError>("vkCreateGraphicsPipelines"),
    detail::serves<pipeline::error::ComputePipelineError>("vkCreateComputePipelines"),
    detail::serves<pipeline::cache::error::PipelineCacheError>("vkCreatePipelineCache", "vkGetPipelineCacheData"),
    detail::serves<query::error::QueryPoolError>("vkCreateQueryPool"),
    detail::serves<query::error::QueryResultsError>("vkGetQueryPoolResults"),
    detail::serves<descriptor::error::DescriptorSetLayoutError>("vkCreateDescriptorSetLayout"),
    detail::serves<descriptor::error::DescriptorPoolError>("vkCreateDescriptorPool"),
    detail::serves<descriptor::error::DescriptorSetError>("vkAllocateDescriptorSets"),
    detail::serves<descriptor::sampler::error::SamplerError>("vkCreateSampler"),
    detail::stops("DescriptorPool::reset", "vkResetDescriptorPool"),
};

}  // namespace brindok_core
