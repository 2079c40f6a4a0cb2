// Squares the values 0..63 of a storage buffer in a compute shader on the
// first Vulkan device, times the dispatch with two timestamps, waits for it
// on a timeline semaphore, and keeps its pipeline cache in a file (the first
// argument, "compute.pipeline-cache" in the working directory by default)
// for the next run. Prints the last value, the GPU time and what became of
// the cache file. Every failure is the library's typed error, printed as it
// renders.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <brindok_core/command/buffer/buffer.hpp>
#include <brindok_core/command/buffer/recording.hpp>
#include <brindok_core/command/pool/pool.hpp>
#include <brindok_core/descriptor/layout/layout.hpp>
#include <brindok_core/descriptor/pool/pool.hpp>
#include <brindok_core/descriptor/set/set.hpp>
#include <brindok_core/descriptor/set/update.hpp>
#include <brindok_core/device/device.hpp>
#include <brindok_core/entry/entry.hpp>
#include <brindok_core/instance/instance.hpp>
#include <brindok_core/memory/device/naive.hpp>
#include <brindok_core/physical_device/features.hpp>
#include <brindok_core/physical_device/physical_device.hpp>
#include <brindok_core/pipeline/cache/cache.hpp>
#include <brindok_core/pipeline/compute.hpp>
#include <brindok_core/pipeline/layout.hpp>
#include <brindok_core/query/query.hpp>
#include <brindok_core/queue/family.hpp>
#include <brindok_core/queue/queue.hpp>
#include <brindok_core/queue/sharing_mode.hpp>
#include <brindok_core/resource/buffer/buffer.hpp>
#include <brindok_core/shader/shader.hpp>
#include <brindok_core/submit/submit.hpp>
#include <brindok_core/sync/semaphore/semaphore.hpp>
#include <brindok_core/util/vk_result.hpp>

#include "square_comp.h"  // the SPIR-V of square.comp, made at build time

namespace bk = brindok_core;
using bk::util::fmt::VkVersion;
using Allocator = bk::memory::device::NaiveDeviceMemoryAllocator;

namespace {

constexpr std::uint32_t VALUES = 64;  // one workgroup of square.comp
constexpr std::uint64_t DONE = 1;     // the timeline's value once the dispatch is over

template <class Error>
int fail(std::string_view what, const Error& error) {
    fmt::print(stderr, "compute: {}: {}\n", what, error);
    return 1;
}

// The file's bytes; none when it cannot be read (a first run has none).
std::optional<std::vector<std::byte>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    std::vector<std::byte> data(bytes.size());
    std::memcpy(data.data(), bytes.data(), bytes.size());
    return data;
}

// Writes a new file beside `path` and renames it over `path`, so that an
// interrupted run never leaves half a cache behind.
bool write_file(const std::string& path, const std::vector<std::byte>& data) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cache_path = argc > 1 ? argv[1] : "compute.pipeline-cache";

    auto entry = bk::entry::Entry::create();
    if (!entry) return fail("Could not open the Vulkan loader", entry.error());
    const bk::instance::ApplicationInfo app{
        .application_name = "compute", .engine_name = "brindok_core",
        .application_version = VkVersion::create(0, 1, 0),
        .engine_version = VkVersion::create(0, 1, 0), .api_version = VkVersion::create(1, 2, 0)};
    auto instance = bk::instance::Instance::create(std::move(*entry), app, {}, {}, {},
                                                   bk::instance::debug::DebugCallback::None());
    if (!instance) return fail("Could not create the instance", instance.error());
    auto physical_devices = bk::instance::Instance::physical_devices(*instance);
    if (!physical_devices) return fail("Could not list the devices", physical_devices.error());
    if (physical_devices->empty()) return fail("No device", "the instance lists none");
    const bk::physical_device::PhysicalDevice physical_device = physical_devices->front();

    // A queue family that can do the work, and the feature it needs: the
    // device creation refuses a feature the device lacks.
    auto family = bk::queue::family::QueueFamily::choose(physical_device, {.flags = VK_QUEUE_COMPUTE_BIT});
    if (!family) return fail("No suitable queue family", family.error());
    bk::physical_device::features::DeviceFeatures features;
    features.vulkan12.timelineSemaphore = VK_TRUE;
    const std::array queues{bk::device::QueueCreateInfo{.queue_family_index = family->index(),
                                                        .queue_priorities = {1.0f}}};
    auto device_data = bk::device::Device::create(physical_device, queues, {}, features, {});
    if (!device_data) return fail("Could not create the device with a timeline semaphore", device_data.error());
    const bk::util::Shared<bk::device::Device>& device = device_data->device;
    const bk::queue::Queue& queue = *device_data->queues.front();

    // The values, where the host and the shader both reach them.
    auto allocator = Allocator::create(device);
    auto values = bk::resource::buffer::Buffer::create(
        device, VALUES * sizeof(std::uint32_t), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
        bk::queue::sharing_mode::SharingMode(queue),
        bk::resource::buffer::BufferAllocatorParams<Allocator>::Some(
            allocator, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT));
    if (!values) return fail("Could not create the value buffer", values.error());
    std::array<std::uint32_t, VALUES> initial{};
    for (std::uint32_t i = 0; i < VALUES; ++i) initial[i] = i;
    auto filled = (*values)->memory()->map_memory_with([&](auto& access) {
        access.write_slice(initial, 0);
        return bk::memory::device::mapped::MappingAccessResult::Unmap;
    });
    if (!filled) return fail("Could not fill the value buffer", filled.error());

    // One set with the buffer, for the shader's binding 0.
    using bk::descriptor::layout::params::DescriptorSetLayoutBinding;
    const std::array bindings{DescriptorSetLayoutBinding(DescriptorSetLayoutBinding::Generic{
        bk::descriptor::layout::params::DescriptorSetLayoutBindingGenericType::STORAGE_BUFFER, 1,
        VK_SHADER_STAGE_COMPUTE_BIT})};
    auto set_layout = bk::descriptor::layout::DescriptorSetLayout::create(device, 0, bindings);
    if (!set_layout) return fail("Could not create the set layout", set_layout.error());
    const std::array sizes{bk::descriptor::pool::DescriptorPoolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
    auto descriptor_pool = bk::descriptor::pool::DescriptorPool::create(device, 0, 1, sizes, std::nullopt);
    if (!descriptor_pool) return fail("Could not create the descriptor pool", descriptor_pool.error());
    auto set = bk::descriptor::set::DescriptorSet::create(*descriptor_pool, *set_layout);
    if (!set) return fail("Could not allocate the descriptor set", set.error());
    {
        using namespace bk::descriptor::set::update;
        const auto locked = (*set)->lock_handle();
        const std::array infos{DescriptorBufferInfo::create(**values, 0, VK_WHOLE_SIZE)};
        const std::array writes{DescriptorSetWrite::create(
            *locked, 0, 0, DescriptorSetWriteData::Buffer{DescriptorTypeBuffer::STORAGE_BUFFER, infos})};
        (*set)->update(writes, {});
    }

    // The pipeline, through the cache of the last run when there is one.
    const std::optional<std::vector<std::byte>> saved = read_file(cache_path);
    auto cache = bk::pipeline::cache::PipelineCache::create(device, saved.value_or(std::vector<std::byte>{}));
    if (!cache) return fail("Could not create the pipeline cache", cache.error());
    std::string cache_note;
    if (bk::pipeline::cache::is_foreign(cache->initial_data)) {
        cache_note = fmt::format("{} holds {}, not used", cache_path, cache->initial_data);
    } else if (saved && !saved->empty()) {
        // A driver that cannot use the data starts with an empty cache of
        // its own instead.
        auto kept = cache->cache->data();
        if (!kept) return fail("Could not read the pipeline cache", kept.error());
        cache_note = *kept == *saved ? fmt::format("loaded {} bytes from {}", saved->size(), cache_path)
                                     : fmt::format("the driver ignored {} ({} bytes)", cache_path, saved->size());
    } else {
        cache_note = fmt::format("no cache in {} yet", cache_path);
    }
    auto pipeline_layout = bk::pipeline::layout::PipelineLayout::create(device, {*set_layout}, {});
    if (!pipeline_layout) return fail("Could not create the pipeline layout", pipeline_layout.error());
    auto shader = bk::shader::ShaderModule::create(
        device, std::vector<std::uint32_t>(std::begin(square_comp), std::end(square_comp)));
    if (!shader) return fail("Could not create the shader module", shader.error());
    auto pipeline = bk::pipeline::compute::ComputePipeline::create(std::move(*pipeline_layout), **shader, "main",
                                                                   &*cache->cache);
    if (!pipeline) return fail("Could not create the pipeline", pipeline.error());
    auto cache_data = cache->cache->data();
    if (!cache_data) return fail("Could not read the pipeline cache", cache_data.error());
    if (!write_file(cache_path, *cache_data)) return fail("Could not save the pipeline cache", cache_path);

    auto timestamps = bk::query::QueryPool::timestamps(device, 2);
    if (!timestamps) return fail("Could not create the query pool", timestamps.error());
    auto timeline = bk::sync::semaphore::Semaphore::timeline(device, 0);
    if (!timeline) return fail("Could not create the timeline semaphore", timeline.error());
    auto command_pool = bk::command::pool::CommandPool::create(queue, 0);
    if (!command_pool) return fail("Could not create the command pool", command_pool.error());
    auto commands = bk::command::buffer::CommandBuffer::create(*command_pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    if (!commands) return fail("Could not allocate the command buffer", commands.error());
    {
        // The command buffer keeps the pipeline, the set and the query pool
        // it records alive until it is recorded again.
        auto recording = (*commands)->lock_recording();
        if (auto begun = recording.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT); !begun)
            return fail("Could not begin recording", begun.error());
        recording.reset_query_pool(bk::query::QueryPool::all(*timestamps));
        recording.write_timestamp(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, *bk::query::QueryPool::timestamp(*timestamps, 0));
        recording.bind_pipeline(*pipeline);
        recording.bind_descriptor_set(VK_PIPELINE_BIND_POINT_COMPUTE, (*pipeline)->layout(), 0, *set);
        recording.dispatch(1, 1, 1);
        // The shader's writes become visible to the host reading after the wait.
        recording.memory_barrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                 VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
        recording.write_timestamp(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                  *bk::query::QueryPool::timestamp(*timestamps, 1));
        if (auto ended = recording.end(); !ended) return fail("Could not end recording", ended.error());
    }

    // The batch sets the timeline to DONE when the dispatch is over.
    const std::array buffers{&**commands};
    const std::array signals{bk::queue::SemaphoreSignal::timeline(*timeline, DONE)};
    if (auto submitted = bk::queue::submit_batch(queue, {.command_buffers = buffers, .signals = signals});
        !submitted)
        return fail("Could not submit", submitted.error());
    if (auto waited = timeline->wait(DONE); !waited || !*waited)
        return fail("Could not wait for the timeline", waited ? "timed out" : fmt::format("{}", waited.error()));

    auto times = bk::query::QueryPool::all(*timestamps).results(bk::query::QueryWait::Wait);
    if (!times) return fail("Could not read the timestamps", times.error());
    std::array<std::uint32_t, VALUES> squared{};
    auto read = (*values)->memory()->map_memory_with([&](auto& access) {
        std::memcpy(squared.data(), access.bytes().data(), sizeof(squared));
        return bk::memory::device::mapped::MappingAccessResult::Unmap;
    });
    if (!read) return fail("Could not map the value buffer", read.error());

    // Ticks of timestampPeriod nanoseconds, in the queue family's valid bits.
    const std::uint32_t valid_bits = family->properties().timestampValidBits;
    const std::uint64_t mask = valid_bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << valid_bits) - 1;
    const std::uint64_t ticks = ((*(*times)[1] - *(*times)[0]) & mask);
    const double nanoseconds = static_cast<double>(ticks) * physical_device.properties().limits.timestampPeriod;

    fmt::print("compute: {} values, values[{}] = {}\n", VALUES, VALUES - 1, squared[VALUES - 1]);
    fmt::print("GPU time: {:.3f} us\n", nanoseconds / 1000.0);
    fmt::print("pipeline cache: {}; saved {} bytes\n", cache_note, cache_data->size());
    return 0;
}
