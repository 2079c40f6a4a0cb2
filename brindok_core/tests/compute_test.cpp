// Compute pipelines, pipeline caches and query pools on lavapipe behind the
// test layer: the compute example's shader squaring a storage buffer between
// two timestamps, the cache's data round trip and its check of foreign data,
// query names checked against their pool, and injected failures.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/buffer/recording.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/descriptor/layout/layout.hpp"
#include "brindok_core/descriptor/pool/pool.hpp"
#include "brindok_core/descriptor/set/set.hpp"
#include "brindok_core/descriptor/set/update.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/pipeline/cache/cache.hpp"
#include "brindok_core/pipeline/compute.hpp"
#include "brindok_core/query/query.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/shader/shader.hpp"
#include "brindok_core/submit/submit.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/tests/core_fixture.hpp"
#include "square_comp.h"

namespace brindok_core::test {
namespace {

using gorlet::test::layer::count_calls;
using gorlet::test::layer::handle_value;
using memory::device::NaiveDeviceMemoryAllocator;
using memory::device::mapped::MappingAccessResult;
using pipeline::cache::CacheDataFit;
using pipeline::cache::PipelineCache;
using pipeline::compute::ComputePipeline;
using pipeline::error::ComputePipelineError;
using query::QueryPool;
using query::QueryWait;
using query::error::QueryIndexError;
using query::error::QueryPoolError;
using query::error::QueryResultsError;
using resource::buffer::Buffer;
using resource::buffer::BufferAllocatorParams;

// One dispatch of a single workgroup has to square all of them, because the tests dispatch (1, 1,
// 1) and then compare up to the last element. The largest square is 63 * 63 = 3969, far from
// overflowing 32 bits.
constexpr std::uint32_t VALUES = 64;

// The compute example's objects: a host-visible storage buffer of 64 values,
// one set pointing at it, and the squaring pipeline.
class ComputeTest : public ::testing::Test {
protected:
    const util::Shared<device::Device>& device() const { return data_.device; }
    // Buffers, command pools and submissions all go through this one queue, so no queue family
    // ownership transfer is ever needed.
    const queue::Queue& queue() const { return *data_.queues.front(); }

    // One storage buffer for the compute stage.
    static util::Shared<descriptor::layout::DescriptorSetLayout> make_set_layout(
        const util::Shared<device::Device>& device) {
        using descriptor::layout::params::DescriptorSetLayoutBinding;
        // make_set has to agree with this entry: it sizes its pool for one storage buffer and
        // writes to binding 0, element 0.
        const std::array bindings{DescriptorSetLayoutBinding(DescriptorSetLayoutBinding::Generic{
            descriptor::layout::params::DescriptorSetLayoutBindingGenericType::STORAGE_BUFFER, 1,
            VK_SHADER_STAGE_COMPUTE_BIT})};
        return value_or_throw(descriptor::layout::DescriptorSetLayout::create(device, 0, bindings), "set layout");
    }

    // Each call creates a fresh layout with a single owner. The tests rely on that when they hand
    // the layout over and count its references or destroy calls.
    util::Shared<pipeline::layout::PipelineLayout> make_layout() {
        return value_or_throw(pipeline::layout::PipelineLayout::create(device(), {set_layout_}, {}), "pipeline layout");
    }

    // The SPIR-V words are copied from the included array into a vector. Most callers dereference
    // the returned module as a temporary, so it dies at the end of the statement that creates the
    // pipeline; Vulkan needs a module only during that call.
    util::Shared<shader::ShaderModule> make_shader() {
        return value_or_throw(shader::ShaderModule::create(
                        device(), std::vector<std::uint32_t>(std::begin(square_comp), std::end(square_comp))),
                    "shader module");
    }

    // Element i starts out as i, so after the shader has run it must hold i * i. From index 2 on
    // the two differ, which shows that the dispatch really touched the element.
    util::Shared<Buffer> make_values() {
        auto buffer = value_or_throw(Buffer::create(device(), VALUES * sizeof(std::uint32_t), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                          queue::sharing_mode::SharingMode(queue()),
                                          BufferAllocatorParams<NaiveDeviceMemoryAllocator>::Some(
                                              allocator_, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                              VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)),
                           "buffer");
        std::array<std::uint32_t, VALUES> values{};
        for (std::uint32_t i = 0; i < VALUES; ++i) values[i] = i;
        // The memory is host-coherent, so the write needs no explicit flush before the submission
        // that reads it.
        const auto mapped = buffer->memory()->map_memory_with([&](auto& access) {
            access.write_slice(values, 0);
            return MappingAccessResult::Unmap;
        });
        // A gtest ASSERT can only be used in a function returning void, so a failed mapping throws
        // here, as value_or_throw does for the other steps.
        if (!mapped) throw std::runtime_error("could not map the values");
        return buffer;
    }

    // Call this only after the fence of the work has been waited for, and only if the commands
    // ended with a barrier to the host stage. If mapping fails, the test is marked as failed and
    // the zeros from the initialisation are returned.
    std::array<std::uint32_t, VALUES> read(const Buffer& buffer) {
        std::array<std::uint32_t, VALUES> values{};
        const auto mapped = buffer.memory()->map_memory_with([&](auto& access) {
            // The length comes from the array, 64 * 4 = 256 bytes, and not from the mapped range,
            // since an allocation may be larger than the buffer bound to it.
            std::memcpy(values.data(), access.bytes().data(), sizeof(values));
            return MappingAccessResult::Unmap;
        });
        EXPECT_TRUE(mapped.has_value());
        return values;
    }

    // The pool has room for exactly one set with one storage buffer, and it is moved into the set,
    // so nothing else here has to keep it. The tests hold the buffer themselves until the work has
    // finished.
    util::Shared<descriptor::set::DescriptorSet> make_set(const Buffer& buffer) {
        using namespace descriptor::set::update;
        const std::array sizes{descriptor::pool::DescriptorPoolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
        auto pool = value_or_throw(descriptor::pool::DescriptorPool::create(device(), 0, 1, sizes, std::nullopt), "pool");
        auto set = value_or_throw(descriptor::set::DescriptorSet::create(std::move(pool), set_layout_), "set");
        // Vulkan wants access to a set being updated to be externally synchronised, so the handle
        // stays locked until after the update below. The write takes its target from this lock.
        const auto locked = set->lock_handle();
        // VK_WHOLE_SIZE from offset 0 lets the shader see the full buffer without repeating its
        // size. The array is a named local, so it is still alive when update reads the writes.
        const std::array infos{DescriptorBufferInfo::create(buffer, 0, VK_WHOLE_SIZE)};
        const std::array writes{DescriptorSetWrite::create(
            *locked, 0, 0, DescriptorSetWriteData::Buffer{DescriptorTypeBuffer::STORAGE_BUFFER, infos})};
        set->update(writes, {});
        return set;
    }

    // Every command buffer gets a pool of its own, which is moved into it. Dropping the buffer
    // therefore leaves no pool behind for the fixture to clean up.
    util::Shared<command::buffer::CommandBuffer> make_commands() {
        auto pool = value_or_throw(command::pool::CommandPool::create(queue(), 0), "command pool");
        return value_or_throw(command::buffer::CommandBuffer::create(std::move(pool), VK_COMMAND_BUFFER_LEVEL_PRIMARY),
                    "command buffer");
    }

    // Records `record` between begin and end, submits it and waits.
    template <class F>
    void run(const command::buffer::CommandBuffer& commands, F&& record) {
        {
            // The inner scope gives the recording lock back before the buffer is submitted.
            auto recording = commands.lock_recording();
            // A failing ASSERT leaves only this function, not the test that called it. The caller
            // then goes on to its own checks, which are likely to fail as well.
            ASSERT_TRUE(recording.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT).has_value());
            record(recording);
            ASSERT_TRUE(recording.end().has_value());
        }
        // The fence is created unsignalled, so the wait below can only end through this
        // submission. Once run returns without a failure, the device is done with the buffer and
        // results may be read.
        const auto fence = value_or_throw(sync::fence::Fence::create(device(), 0), "fence");
        ASSERT_TRUE(queue::submit_one_fence_only(queue(), commands, &*fence).has_value());
        ASSERT_EQ(fence->wait(), true);
    }

    // Host resets of queries need hostQueryReset.
    static physical_device::features::DeviceFeatures features() {
        physical_device::features::DeviceFeatures features;
        features.vulkan12.hostQueryReset = VK_TRUE;
        return features;
    }

    // The order of these members matters: the allocator and the set layout are initialised from
    // data_.device, so data_ has to come first. Destruction runs the other way round, and the
    // device data goes last.
    device::DeviceData data_ = make_device(1, features());
    NaiveDeviceMemoryAllocator allocator_ = NaiveDeviceMemoryAllocator::create(data_.device);
    util::Shared<descriptor::layout::DescriptorSetLayout> set_layout_ = make_set_layout(data_.device);
};

TEST_F(ComputeTest, DispatchSquaresTheValuesBetweenTwoTimestamps) {
    auto layout = make_layout();
    // The handle is kept as a plain number because the layout is moved away on the next line and
    // can no longer be asked for it.
    const std::uint64_t layout_handle = handle_value(layout->handle());
    // The layout is moved in and the shader module is a temporary, so after this statement the
    // test owns neither. That sets up the two checks that follow.
    const auto pipeline = value_or_throw(ComputePipeline::create(std::move(layout), *make_shader(), "main"), "pipeline");
    // The caller's layout and module are gone; the pipeline keeps the layout.
    EXPECT_EQ(handle_value(pipeline->layout()->handle()), layout_handle);
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroyPipelineLayout"}), 0u);

    const auto values = make_values();
    const auto set = make_set(*values);
    const auto timestamps = value_or_throw(QueryPool::timestamps(device(), 2), "query pool");
    const auto commands = make_commands();
    // Clearing the record here means that the calls examined at the end stem from the recording
    // and what follows, not from the setup.
    clear_record();
    run(*commands, [&](command::buffer::recording::CommandBufferRecordingLock& recording) {
        // A query must be reset before it is written, and a new pool starts with its queries in an
        // undefined state, so the reset comes first in the buffer.
        recording.reset_query_pool(QueryPool::all(timestamps));
        // The top-of-pipe stage does not wait for earlier work to finish, which makes this the
        // start mark. It must be recorded before the dispatch.
        recording.write_timestamp(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, QueryPool::timestamp(timestamps, 0).value());
        recording.bind_pipeline(pipeline);
        recording.bind_descriptor_set(VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->layout(), 0, set);
        recording.dispatch(1, 1, 1);
        // Waiting for the fence does not by itself make shader writes visible to the host. This
        // barrier does, and without it read could see stale values.
        recording.memory_barrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                 VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
        // The bottom-of-pipe stage is reached only when the commands before it have completed, so
        // this time includes the dispatch.
        recording.write_timestamp(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, QueryPool::timestamp(timestamps, 1).value());
    });
    // The buffer keeps what its commands named: the query pool once for each
    // of its three commands, the pipeline, the layout and the set.
    EXPECT_EQ(commands->recorded_object_count(), 6u);
    // One reference is the test's own and three belong to the recorded commands: the reset and the
    // two timestamp writes. The temporary ranges and queries used while recording must have let go
    // of theirs.
    EXPECT_EQ(timestamps.use_count(), 4u);

    const auto squared = read(*values);
    for (std::uint32_t i = 0; i < VALUES; ++i) EXPECT_EQ(squared[i], i * i) << i;

    // NoWait is enough because run has already waited for the fence, so both values must be there.
    const auto times = QueryPool::all(timestamps).results(QueryWait::NoWait);
    ASSERT_TRUE(times.has_value()) << fmt::format("{:?}", times.error());
    ASSERT_EQ(times->size(), 2u);
    ASSERT_TRUE((*times)[0].has_value() && (*times)[1].has_value());
    // Equal times are allowed, since a short dispatch may start and end within one tick of the
    // timer.
    EXPECT_LE(*(*times)[0], *(*times)[1]);

    const auto calls = recorded_calls();
    const auto dispatch = find_call(calls, {"vkCmdDispatch"});
    ASSERT_TRUE(dispatch.has_value());
    EXPECT_EQ(calls[*dispatch].argument("groupCountX"), "1");
    const auto bind = find_call(calls, {"vkCmdBindPipeline"});
    ASSERT_TRUE(bind.has_value());
    EXPECT_EQ(calls[*bind].handle("pipeline"), handle_value(pipeline->handle()));
    // bind_pipeline was given no bind point, so it has to derive the compute one from the pipeline
    // it got. The record holds enum values as decimal text, hence to_string.
    EXPECT_EQ(calls[*bind].argument("pipelineBindPoint"), std::to_string(VK_PIPELINE_BIND_POINT_COMPUTE));
    // Two and not three, although three commands use the pool: the reset is recorded as a
    // different Vulkan call.
    EXPECT_EQ(count_calls(calls, {"vkCmdWriteTimestamp", {{"queryPool", handle_value(timestamps->handle())}}}), 2u);

    // The device part is formatted from the device itself, so this check depends only on the
    // pool's own fields and not on how a device is printed.
    EXPECT_EQ(fmt::format("{:?}", *timestamps),
              fmt::format("QueryPool {{ device: {:?}, pool: <QUERY_POOL 0x{:x}>, kind: Timestamp, count: 2, "
                          "host_memory_allocator: HostMemoryAllocator(Unspecified) }}",
                          *device(), handle_value(timestamps->handle())));
}

// The command buffer keeps the pipeline (and with it its layout) and the
// query pool its commands name: the caller's owners may go right after
// recording, and the work still runs; they go with the buffer.
TEST_F(ComputeTest, RecordedPipelineAndQueryPoolOutliveTheirOwners) {
    // The optionals let the test drop its owners at a chosen moment, between recording and
    // submission, instead of at the end of the scope.
    std::optional pipeline = value_or_throw(ComputePipeline::create(make_layout(), *make_shader(), "main"), "pipeline");
    std::optional pool = value_or_throw(QueryPool::timestamps(device(), 1), "query pool");
    // Both handles are saved as numbers because the destroy calls are looked up after the objects
    // that could supply them are gone.
    const std::uint64_t pipeline_handle = handle_value((*pipeline)->handle());
    const std::uint64_t pool_handle = handle_value((*pool)->handle());
    const auto values = make_values();
    const auto set = make_set(*values);
    std::optional commands = make_commands();
    {
        // run is not used here, because it would submit at once and leave no gap in which to drop
        // the owners.
        auto recording = (*commands)->lock_recording();
        ASSERT_TRUE(recording.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT).has_value());
        recording.reset_query_pool(QueryPool::all(*pool));
        recording.bind_pipeline(*pipeline);
        recording.bind_descriptor_set(VK_PIPELINE_BIND_POINT_COMPUTE, (*pipeline)->layout(), 0, set);
        recording.dispatch(1, 1, 1);
        recording.memory_barrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                 VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
        recording.write_timestamp(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, QueryPool::timestamp(*pool, 0).value());
        ASSERT_TRUE(recording.end().has_value());
    }
    // The record is cleared before the owners go, so a destroy call caused by either reset would
    // show up in the counts below.
    clear_record();
    pipeline.reset();
    pool.reset();
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroyPipeline"}), 0u);
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroyQueryPool"}), 0u);

    const auto fence = value_or_throw(sync::fence::Fence::create(device(), 0), "fence");
    ASSERT_TRUE(queue::submit_one_fence_only(queue(), **commands, &*fence).has_value());
    ASSERT_EQ(fence->wait(), true);
    // The last element is checked as a sample: 63 must have become 3969, which proves that the
    // pipeline was still intact when the work ran.
    EXPECT_EQ(read(*values)[VALUES - 1], (VALUES - 1) * (VALUES - 1));

    // The fence has been waited for, so the device no longer uses the buffer and it may be
    // destroyed. With it go the last references to the pipeline and the pool, each of which must
    // be destroyed exactly once.
    commands.reset();
    const auto calls = recorded_calls();
    EXPECT_EQ(count_calls(calls, {"vkDestroyPipeline", {{"pipeline", pipeline_handle}}}), 1u);
    EXPECT_EQ(count_calls(calls, {"vkDestroyQueryPool", {{"queryPool", pool_handle}}}), 1u);
}

// A query that was reset and not written since has no value: not an error,
// the call reports VK_NOT_READY and the value is absent; reset on the device
// or from the host.
TEST_F(ComputeTest, ResetQueriesAreNotAvailable) {
    const auto pool = value_or_throw(QueryPool::timestamps(device(), 3), "query pool");
    const auto commands = make_commands();
    // All three queries are reset but only the middle one is written, so the expected pattern is
    // absent, present, absent.
    run(*commands, [&](auto& recording) {
        recording.reset_query_pool(QueryPool::all(pool));
        recording.write_timestamp(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, QueryPool::timestamp(pool, 1).value());
    });
    clear_record();
    const auto results = QueryPool::all(pool).results(QueryWait::NoWait);
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 3u);
    EXPECT_FALSE((*results)[0].has_value());
    EXPECT_TRUE((*results)[1].has_value());
    EXPECT_FALSE((*results)[2].has_value());
    const auto read = recorded_calls_of("vkGetQueryPoolResults");
    // A single Vulkan call has to fetch the whole range; availability is worked out per query from
    // what it returned.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].result, "VK_NOT_READY");
    // Only the written one, as a range of its own.
    const auto one = QueryPool::range(pool, 1, 1).value().results(QueryWait::Wait);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, (std::vector<std::optional<std::uint64_t>>{(*results)[1]}));

    // A reset from the host takes the written value away again.
    clear_record();
    // The range starts at query 1 and covers two, so it hits queries 1 and 2. Query 0 is still
    // unwritten from the reset on the device, which is why all three are absent afterwards. The
    // host may do this only because run has waited for the work.
    QueryPool::range(pool, 1, 2).value().reset();
    const auto reset = recorded_calls_of("vkResetQueryPool");
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].argument("firstQuery"), "1");
    EXPECT_EQ(reset[0].argument("queryCount"), "2");
    const auto after = QueryPool::all(pool).results(QueryWait::NoWait);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, (std::vector<std::optional<std::uint64_t>>(3, std::nullopt)));
}

// Only the pool's checked factories make queries and ranges.
static_assert(!std::is_constructible_v<query::TimestampQuery, util::Shared<QueryPool>, std::uint32_t>);
// An inaccessible constructor counts as not constructible here. The argument lists have to follow
// the real constructors: if those change and these do not, the checks still hold but prove
// nothing.
static_assert(!std::is_constructible_v<query::OcclusionQuery, util::Shared<QueryPool>, std::uint32_t>);
static_assert(!std::is_constructible_v<query::QueryRange, util::Shared<QueryPool>, std::uint32_t,
                                       util::non_zero::NonZeroU32>);

TEST_F(ComputeTest, QueriesAreNamedWithinTheirPoolAndKind) {
    const auto timestamps = value_or_throw(QueryPool::timestamps(device(), 4), "query pool");
    const auto occlusion = value_or_throw(QueryPool::occlusion(device(), 2), "query pool");
    EXPECT_EQ(QueryPool::timestamp(timestamps, 3).value().index(), 3u);
    // With four queries the valid indices are 0 to 3, so 4 is the first one beyond the end.
    EXPECT_EQ(QueryPool::timestamp(timestamps, 4).error(), QueryIndexError::OutOfRange);
    EXPECT_EQ(QueryPool::timestamp(timestamps, UINT32_MAX).error(), QueryIndexError::OutOfRange);
    // Index 0 exists in both pools, so here and on the next line only the kind can be the reason
    // for the refusal.
    EXPECT_EQ(QueryPool::occlusion_query(timestamps, 0).error(), QueryIndexError::OtherKind);
    EXPECT_EQ(QueryPool::timestamp(occlusion, 0).error(), QueryIndexError::OtherKind);
    EXPECT_EQ(QueryPool::occlusion_query(occlusion, 1).value().index(), 1u);
    EXPECT_EQ(QueryPool::occlusion_query(occlusion, 2).error(), QueryIndexError::OutOfRange);

    // An empty error means that the range must be accepted and must give back the same first and
    // count.
    struct Case {
        std::uint32_t first, count;
        std::optional<QueryIndexError> error;
    };
    // The pool has four queries, so first + count may be at most 4: {3, 1} just fits, while {4, 1}
    // and {1, 4} both come to 5. An empty range is refused with an error of its own even though
    // its start is valid.
    const Case cases[] = {
        {0, 4, std::nullopt},
        {3, 1, std::nullopt},
        {0, 0, QueryIndexError::EmptyRange},
        {4, 1, QueryIndexError::OutOfRange},
        {1, 4, QueryIndexError::OutOfRange},
        // first + count wraps in 32 bits to 1, which would pass a 32-bit check.
        {UINT32_MAX, 2, QueryIndexError::OutOfRange},
    };
    for (const Case& c : cases) {
        const auto range = QueryPool::range(timestamps, c.first, c.count);
        SCOPED_TRACE(fmt::format("range({}, {})", c.first, c.count));
        if (c.error) {
            ASSERT_FALSE(range.has_value());
            EXPECT_EQ(range.error(), *c.error);
        } else {
            ASSERT_TRUE(range.has_value());
            EXPECT_EQ(range->first(), c.first);
            EXPECT_EQ(range->count().get(), c.count);
        }
    }
    EXPECT_EQ(fmt::format("{} / {:?}", QueryIndexError(QueryIndexError::OutOfRange),
                          QueryIndexError(QueryIndexError::OutOfRange)),
              "The query index is beyond the pool's count / OutOfRange");
    const auto created = recorded_calls_of("vkCreateQueryPool");
    // The record was not cleared in this test, so the two pools are found from the end of the
    // list. This check also keeps size() - 2 from wrapping below zero.
    ASSERT_GE(created.size(), 2u);
    EXPECT_EQ(created[created.size() - 2].argument("pCreateInfo.queryType"), std::to_string(VK_QUERY_TYPE_TIMESTAMP));
    EXPECT_EQ(created.back().argument("pCreateInfo.queryType"), std::to_string(VK_QUERY_TYPE_OCCLUSION));
    EXPECT_EQ(created.back().argument("pCreateInfo.queryCount"), "2");
}

// The cache's data comes back as a cache of this device, and a pipeline
// made through the reloaded cache names it.
TEST_F(ComputeTest, CacheDataRoundTrip) {
    const auto first = value_or_throw(PipelineCache::create(device(), {}), "cache");
    EXPECT_EQ(first.initial_data, CacheDataFit::Empty);
    // Creating a pipeline through the cache gives the driver something to store, so the saved data
    // may hold more than a header.
    const auto pipeline = value_or_throw(ComputePipeline::create(make_layout(), *make_shader(), "main", &*first.cache), "pipeline");
    const auto saved = value_or_throw(first.cache->data(), "cache data");
    ASSERT_GE(saved.size(), pipeline::cache::PipelineCacheHeader::SIZE);
    const auto header = pipeline::cache::PipelineCacheHeader::read(saved);
    ASSERT_TRUE(header.has_value());
    // These are the values by which cache data is matched to a device, so they must agree with
    // what the physical device reports.
    const auto properties = device()->physical_device().properties();
    EXPECT_EQ(header->header_version, static_cast<std::uint32_t>(VK_PIPELINE_CACHE_HEADER_VERSION_ONE));
    EXPECT_EQ(header->vendor_id, properties.vendor_id);
    EXPECT_EQ(header->device_id, properties.device_id);
    EXPECT_EQ(header->pipeline_cache_uuid, properties.pipeline_cache_uuid);

    clear_record();
    const auto reloaded = value_or_throw(PipelineCache::create(device(), saved), "cache");
    EXPECT_EQ(reloaded.initial_data, CacheDataFit::ThisDevice);
    const auto created = recorded_calls_of("vkCreatePipelineCache");
    ASSERT_EQ(created.size(), 1u);
    // The full size shows that the saved data was passed to the driver whole and not dropped or
    // cut.
    EXPECT_EQ(created[0].argument("pCreateInfo.initialDataSize"), std::to_string(saved.size()));
    const auto again = value_or_throw(ComputePipeline::create(make_layout(), *make_shader(), "main", &*reloaded.cache), "pipeline");
    const auto made_through = recorded_calls_of("vkCreateComputePipelines");
    ASSERT_EQ(made_through.size(), 1u);
    EXPECT_EQ(made_through[0].handle("pipelineCache"), handle_value(reloaded.cache->handle()));
    // The second pipeline uses the same shader and an equal layout, so it should be found in the
    // reloaded data and add nothing to it.
    EXPECT_EQ(value_or_throw(reloaded.cache->data(), "cache data").size(), saved.size());
}

// Data of another device or driver never reaches the driver; damaged data
// does, and the driver copes with it as Vulkan requires.
TEST_F(ComputeTest, ForeignCacheDataIsRecognisedAndDamagedDataHandedOver) {
    // No pipeline is made through this cache: even an empty one returns a valid header, and the
    // cases below need no more.
    const auto saved = value_or_throw(value_or_throw(PipelineCache::create(device(), {}), "cache").cache->data(), "cache data");
    // Returns a copy of the saved data with one byte replaced, so the cases do not affect each
    // other. Most callers flip a bit of the saved byte, which gives a different value whatever
    // device the test runs on.
    const auto changed = [&](std::size_t at, std::byte value) {
        std::vector<std::byte> data = saved;
        data[at] = value;
        return data;
    };
    std::vector<std::byte> longer = saved;
    // Only the 64 added bytes get this value. The header stays intact, so the data still counts as
    // this device's own.
    longer.resize(saved.size() + 64, std::byte{0xa5});
    struct Case {
        const char* name;
        std::vector<std::byte> data;
        CacheDataFit fit;
        bool handed;
    };
    // The offsets follow the Vulkan cache header: size at 0, version at 4, vendor at 8, device at
    // 12, and a 16-byte UUID from 16 to 31, 32 bytes in all. A version of 1 with bit 2 flipped
    // becomes 3, and a stated size of 31 is one short.
    const Case cases[] = {
        {"other header version", changed(4, saved[4] ^ std::byte{2}), CacheDataFit::OtherHeaderVersion, false},
        {"other vendor", changed(8, saved[8] ^ std::byte{1}), CacheDataFit::OtherVendor, false},
        {"other device", changed(12, saved[12] ^ std::byte{1}), CacheDataFit::OtherDevice, false},
        {"other driver", changed(31, saved[31] ^ std::byte{1}), CacheDataFit::OtherDriver, false},
        {"wrong header size", changed(0, std::byte{31}), CacheDataFit::Unreadable, true},
        {"shorter than a header", std::vector<std::byte>(saved.begin(), saved.begin() + 10), CacheDataFit::Unreadable,
         true},
        {"garbage after the header", longer, CacheDataFit::ThisDevice, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_record();
        const auto created = PipelineCache::create(device(), c.data);
        ASSERT_TRUE(created.has_value());
        EXPECT_EQ(created->initial_data, c.fit);
        // Data is withheld exactly when its fit counts as foreign. Unreadable data does not,
        // because nothing shows that it belongs to another device.
        EXPECT_EQ(pipeline::cache::is_foreign(c.fit), !c.handed);
        const auto calls = recorded_calls_of("vkCreatePipelineCache");
        ASSERT_EQ(calls.size(), 1u);
        // Withheld data appears as an initial size of 0: the cache is still created, but empty.
        EXPECT_EQ(calls[0].argument("pCreateInfo.initialDataSize"), c.handed ? std::to_string(c.data.size()) : "0");
        // The cache works whatever it was given.
        EXPECT_TRUE(ComputePipeline::create(make_layout(), *make_shader(), "main", &*created->cache).has_value());
    }
    EXPECT_EQ(fmt::format("{} / {:?}", CacheDataFit::OtherDriver, CacheDataFit::OtherDriver),
              "cache data of another driver / OtherDriver");
}

// Every listed code of the new commands comes back as its variant, and the
// objects involved stay usable; nothing is created on the way.
TEST_F(ComputeTest, InjectedFailuresComeBackAsErrors) {
    const auto cache = value_or_throw(PipelineCache::create(device(), {}), "cache").cache;
    auto layout = make_layout();
    const auto shader = make_shader();
    for (const ComputePipelineError expected :
         {ComputePipelineError::ERROR_OUT_OF_HOST_MEMORY, ComputePipelineError::ERROR_OUT_OF_DEVICE_MEMORY,
          ComputePipelineError::ERROR_INVALID_SHADER_NV}) {
        // The text names a call, which occurrence of it to hit and the result to return, for
        // example vkCreateComputePipelines@1=VK_ERROR_OUT_OF_HOST_MEMORY. The variant's name lacks
        // the VK_ prefix, so it is added here.
        inject(fmt::format("vkCreateComputePipelines@1=VK_{}", expected.name()));
        const auto failed = ComputePipeline::create(layout, *shader, "main", &*cache);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
        EXPECT_EQ(layout.use_count(), 1u);  // the reference the call took went with it
    }
    using pipeline::cache::error::PipelineCacheError;
    for (const PipelineCacheError expected : {PipelineCacheError::ERROR_OUT_OF_HOST_MEMORY,
                                              PipelineCacheError::ERROR_OUT_OF_DEVICE_MEMORY}) {
        inject(fmt::format("vkCreatePipelineCache@1=VK_{}", expected.name()));
        const auto failed = PipelineCache::create(device(), {});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
        // The count query fails first; then the fill call after a good count.
        for (const char* call : {"@1", "@2"}) {
            // With @2 the size query succeeds and the call that fills the data fails, so data has
            // to report errors from both of its steps.
            inject(fmt::format("vkGetPipelineCacheData{}=VK_{}", call, expected.name()));
            const auto data = cache->data();
            ASSERT_FALSE(data.has_value()) << call;
            EXPECT_EQ(data.error(), expected);
        }
    }
    for (const QueryPoolError expected : {QueryPoolError::ERROR_OUT_OF_HOST_MEMORY,
                                          QueryPoolError::ERROR_OUT_OF_DEVICE_MEMORY}) {
        inject(fmt::format("vkCreateQueryPool@1=VK_{}", expected.name()));
        const auto failed = QueryPool::occlusion(device(), 1);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
    }
    // The last injection was aimed at the first vkCreateQueryPool call and was used up in the
    // loop, so this pool is created normally.
    const auto pool = value_or_throw(QueryPool::timestamps(device(), 1), "query pool");
    for (const QueryResultsError expected : {QueryResultsError::ERROR_OUT_OF_HOST_MEMORY,
                                             QueryResultsError::ERROR_OUT_OF_DEVICE_MEMORY,
                                             QueryResultsError::ERROR_DEVICE_LOST}) {
        // Only the returned result is replaced. The device is not really lost, which is why it can
        // still be used after the loop.
        inject(fmt::format("vkGetQueryPoolResults@1=VK_{}", expected.name()));
        const auto failed = QueryPool::all(pool).results(QueryWait::NoWait);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
    }
    inject("");
    // This is the same layout, shader and cache that went through the failures above. The layout
    // can be moved now because nothing uses it afterwards.
    EXPECT_TRUE(ComputePipeline::create(std::move(layout), *shader, "main", &*cache).has_value());
    EXPECT_TRUE(cache->data().has_value());
}

// A pipeline that would need compiling is an error, as for graphics
// pipelines; the driver's pipeline, made before the injected result
// replaced its success, is destroyed here by hand.
TEST_F(ComputeTest, CompileRequiredIsAnError) {
    inject("vkCreateComputePipelines@1=VK_PIPELINE_COMPILE_REQUIRED_EXT");
    clear_record();
    const auto failed = ComputePipeline::create(make_layout(), *make_shader(), "main");
    ASSERT_FALSE(failed.has_value());
    // Vulkan's own code is positive and so not an error by its sign. The wrapper still has to
    // treat it as one, since the caller gets no pipeline.
    EXPECT_EQ(failed.error(), ComputePipelineError::ERROR_PIPELINE_COMPILE_REQUIRED_EXT);
    const auto made_calls = recorded_calls_of("vkCreateComputePipelines");
    ASSERT_EQ(made_calls.size(), 1u);
    // The layer recorded the handle that the driver really returned. Zero is the null handle, for
    // which there is nothing to destroy.
    if (const auto leaked = made_calls[0].created(); leaked && *leaked != 0) {
        // No wrapper owns this pipeline, so it is destroyed through the device's function table.
        // Otherwise it would still exist when the device is destroyed.
        device()->table().vkDestroyPipeline(device()->handle(), reinterpret_cast<VkPipeline>(*leaked), nullptr);
    }
}

using ComputeDeathTest = ComputeTest;

// A result that the error type does not list ends the process instead of being returned.
// EXPECT_DEATH runs each block in a child process, so the injections do not reach this process or
// the other block, and it matches the message against the child's stderr.
TEST_F(ComputeDeathTest, UnlistedResultsStop) {
    EXPECT_DEATH(
        {
            inject("vkCreateQueryPool@1=VK_ERROR_DEVICE_LOST");
            (void)QueryPool::timestamps(device(), 1);
        },
        "Cannot create QueryPoolError from The logical device has been lost");
    EXPECT_DEATH(
        {
            inject("vkCreatePipelineCache@1=VK_ERROR_INITIALIZATION_FAILED");
            (void)PipelineCache::create(device(), {});
        },
        "Cannot create PipelineCacheError from Initialization of a object has failed");
}

}  // namespace
}  // namespace brindok_core::test
