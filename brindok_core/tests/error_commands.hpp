// The library's error enumerations, for the check against the registry
// (error_commands_test.cpp).
//
// Each enumeration lists the error codes of the Vulkan commands it names
// (BRINDOK_ERROR_CODES_OF, generated from vk.xml), so a failure the driver
// may report comes back as a value; only codes the registry does not list
// stop (the "Cannot create … from …" stop). Operations without an error
// enumeration call only commands the registry lists no errors for: their
// `stops` rows name those commands. The check tests every row against
// vk.xml, and that every enumeration with code variants has a row.
#pragma once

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
    std::string_view type_name;   // as the operations return it ("BufferError")
    std::string_view codes_name;  // the enumeration of its code variants ("BufferErrorCode")
    std::span<const util::error::VariantInfo> variants;  // empty: the operation stops on any failure
    std::span<const std::string_view> commands;
};

namespace detail {

// An enumeration, with the commands it names for its codes.
template <class E>
constexpr ErrorCommands serves() {
    if constexpr (util::error::ErrorEnum<E>) {
        return {E::type_name, E::type_name, E::variants, E::commands};
    } else {  // a PayloadError: its code variants are those of its code enumeration
        return {E::type_name, E::Code::type_name, E::Code::variants, E::Code::commands};
    }
}

// An operation with no error enumeration: any failure of its commands stops.
constexpr ErrorCommands stops(std::string_view operation, std::span<const std::string_view> commands) {
    return {operation, operation, {}, commands};
}

inline constexpr std::string_view reset_descriptor_pool[] = {"vkResetDescriptorPool"};

}  // namespace detail

inline constexpr ErrorCommands error_commands[] = {
    detail::serves<entry::enumerate::EnumerateError>(),
    detail::serves<instance::error::InstanceError>(),
    detail::serves<instance::messenger::DebugMessengerError>(),
    detail::serves<instance::error::PhysicalDeviceEnumerationError>(),
    detail::serves<physical_device::enumerate::EnumerateError>(),
    detail::serves<physical_device::enumerate::ImageFormatPropertiesError>(),
    detail::serves<device::error::DeviceError>(),
    detail::serves<device::error::DeviceWaitError>(),
    detail::serves<queue::error::QueueFamilyError>(),
    detail::serves<queue::error::QueueSubmitError>(),
    detail::serves<queue::error::QueueWaitError>(),
    detail::serves<queue::error::QueuePresentError>(),
    detail::serves<sync::fence::error::FenceError>(),
    detail::serves<sync::fence::error::FenceStatusError>(),
    detail::serves<sync::semaphore::error::SemaphoreError>(),
    detail::serves<sync::semaphore::error::TimelineSemaphoreError>(),
    detail::serves<memory::device::AllocationError>(),
    detail::serves<memory::device::mapped::MapError>(),
    detail::serves<memory::device::mapped::FlushError>(),
    detail::serves<resource::buffer::BufferError<memory::device::NeverError>>(),
    detail::serves<resource::buffer::BufferViewError>(),
    detail::serves<resource::image::ImageError<memory::device::NeverError>>(),
    detail::serves<resource::image::view::ImageViewError>(),
    detail::serves<surface::error::SurfaceError>(),
    detail::serves<surface::error::SurfaceSupportError>(),
    detail::serves<surface::error::SurfaceQueryError>(),
    detail::serves<swapchain::error::SwapchainError>(),
    detail::serves<swapchain::error::AcquireError>(),
    detail::serves<command::error::CommandPoolError>(),
    detail::serves<command::error::CommandBufferError>(),
    detail::serves<command::error::RecordingError>(),
    detail::serves<render_pass::error::RenderPassError>(),
    detail::serves<framebuffer::error::FramebufferError>(),
    detail::serves<shader::error::ShaderError>(),
    detail::serves<pipeline::error::PipelineLayoutError>(),
    detail::serves<pipeline::error::GraphicsPipelineError>(),
    detail::serves<pipeline::error::ComputePipelineError>(),
    detail::serves<pipeline::cache::error::PipelineCacheError>(),
    detail::serves<query::error::QueryPoolError>(),
    detail::serves<query::error::QueryResultsError>(),
    detail::serves<descriptor::error::DescriptorSetLayoutError>(),
    detail::serves<descriptor::error::DescriptorPoolError>(),
    detail::serves<descriptor::error::DescriptorSetError>(),
    detail::serves<descriptor::sampler::error::SamplerError>(),
    detail::stops("DescriptorPool::reset", detail::reset_descriptor_pool),
};

}  // namespace brindok_core
