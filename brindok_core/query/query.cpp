/*
 * Creates pools of timestamp or occlusion queries, hands out checked references to their queries,
 * and resets and reads ranges of them. Both public creators go through `create`, which records the
 * kind and count in the pool. `timestamp`, `occlusion_query` and `range` compare a request with
 * those recorded values before building a query object, so that `reset` and `results` can use
 * their first index and count without testing them again. Results come back as one optional per
 * query, empty where the value is not available yet.
 */
#include "brindok_core/query/query.hpp"

#include <array>
#include <cstddef>

namespace brindok_core::query {

std::expected<util::Shared<QueryPool>, error::QueryPoolError> QueryPool::timestamps(
    util::Shared<device::Device> device, util::non_zero::NonZeroU32 count,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    return create(std::move(device), QueryKind::Timestamp, count, host_memory_allocator);
}

std::expected<util::Shared<QueryPool>, error::QueryPoolError> QueryPool::occlusion(
    util::Shared<device::Device> device, util::non_zero::NonZeroU32 count,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    return create(std::move(device), QueryKind::Occlusion, count, host_memory_allocator);
}

std::expected<util::Shared<QueryPool>, error::QueryPoolError> QueryPool::create(
    util::Shared<device::Device> device, QueryKind kind, util::non_zero::NonZeroU32 count,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // The count's type rules out zero, which Vulkan does not accept for a pool.
    // `pipelineStatistics` matters to neither of the two query types chosen here.
    const VkQueryPoolCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .queryType = kind == QueryKind::Timestamp ? VK_QUERY_TYPE_TIMESTAMP : VK_QUERY_TYPE_OCCLUSION,
        .queryCount = count.get(),
        .pipelineStatistics = 0,
    };
    VkQueryPool pool = VK_NULL_HANDLE;
    const VkResult result =
        device->table().vkCreateQueryPool(device->handle(), &info, host_memory_allocator.as_ref(), &pool);
    if (result != VK_SUCCESS) return std::unexpected(error::QueryPoolError::from(result));
    // Kind and count are stored because Vulkan offers no way to ask a pool for them afterwards,
    // and the index checks depend on them.
    return util::Shared<QueryPool>::make(std::move(device), pool, host_memory_allocator, kind, count);
}

// The kind is compared first, so a wrong kind with an index too large reports `OtherKind`. Indices
// start at 0: a pool of 4 accepts 3 and refuses 4.
std::expected<void, error::QueryIndexError> QueryPool::check(QueryKind kind, std::uint32_t index) const noexcept {
    if (kind != kind_) return std::unexpected(error::QueryIndexError::OtherKind);
    if (index >= count_.get()) return std::unexpected(error::QueryIndexError::OutOfRange);
    return {};
}

// Static and given the shared pointer, not called on the pool itself, so that the query can be
// built from the shared pool.
std::expected<TimestampQuery, error::QueryIndexError> QueryPool::timestamp(const util::Shared<QueryPool>& pool,
                                                                        std::uint32_t index) {
    if (const auto checked = pool->check(QueryKind::Timestamp, index); !checked) {
        return std::unexpected(checked.error());
    }
    return TimestampQuery(pool, index);
}

std::expected<OcclusionQuery, error::QueryIndexError> QueryPool::occlusion_query(const util::Shared<QueryPool>& pool,
                                                                              std::uint32_t index) {
    if (const auto checked = pool->check(QueryKind::Occlusion, index); !checked) {
        return std::unexpected(checked.error());
    }
    return OcclusionQuery(pool, index);
}

// The kind is not checked, so a range can be taken from either sort of pool.
std::expected<QueryRange, error::QueryIndexError> QueryPool::range(const util::Shared<QueryPool>& pool,
                                                                std::uint32_t first, std::uint32_t count) {
    // Zero is refused before the bounds are looked at, so an empty range beyond the pool reports
    // `EmptyRange`. For a pool of 8, first 6 with count 2 reaches exactly 8 and fits, while count
    // 3 reaches 9 and does not.
    const auto non_zero = util::non_zero::NonZeroU32::from(count);
    if (!non_zero) return std::unexpected(error::QueryIndexError::EmptyRange);
    // In 64 bits, so that a range running past 2^32 is not wrapped into the pool.
    if (std::uint64_t{first} + count > pool->count_.get()) {
        return std::unexpected(error::QueryIndexError::OutOfRange);
    }
    return QueryRange(pool, first, *non_zero);
}

// Resets from the host, which needs the device's `hostQueryReset` feature and no pending GPU work
// that still uses these queries.
void QueryRange::reset() const noexcept {
    const device::Device& device = *pool_->device();
    device.table().vkResetQueryPool(device.handle(), pool_->handle(), first_, count_.get());
}

std::expected<std::vector<std::optional<std::uint64_t>>, error::QueryResultsError> QueryRange::results(
    QueryWait wait) const {
    // Each query's value followed by its availability.
    std::vector<std::array<std::uint64_t, 2>> raw(count_.get(), {0, 0});
    // The 64-bit flag widens the availability word as well as the value; without it the pairs
    // would be misread.
    VkQueryResultFlags flags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
    // Blocks the calling thread until the whole range is available, so it suits queries whose
    // commands have been submitted.
    if (wait == QueryWait::Wait) flags |= VK_QUERY_RESULT_WAIT_BIT;
    const device::Device& device = *pool_->device();
    const VkResult result = device.table().vkGetQueryPoolResults(
        device.handle(), pool_->handle(), first_, count_.get(), raw.size() * sizeof(raw[0]), raw.data(),
        sizeof(raw[0]), flags);
    // VK_NOT_READY: some are not available, which their availability says.
    if (result != VK_SUCCESS && result != VK_NOT_READY) {
        return std::unexpected(error::QueryResultsError::from(result));
    }
    std::vector<std::optional<std::uint64_t>> values;
    values.reserve(raw.size());
    // Availability decides, not the value: the pairs {1200, 1}, {0, 1}, {0, 0} become 1200, 0 and
    // empty. An occlusion query that counted no samples thus stays distinct from one that is not
    // finished.
    for (const auto& [value, available] : raw) {
        values.push_back(available != 0 ? std::optional(value) : std::nullopt);
    }
    return values;
}

// No submitted work may still use the pool, and the callbacks must be compatible with those used
// at creation.
void QueryPool::destroy(const device::Device& device, VkQueryPool handle,
                        const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyQueryPool(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::query

fmt::format_context::iterator fmt::formatter<brindok_core::query::QueryKind>::format(
    brindok_core::query::QueryKind kind, fmt::format_context& ctx) const {
    // Anything other than `Timestamp` prints as `Occlusion`, and `QueryPool::create` picks the
    // Vulkan type the same way, so a further kind has to be added in both places.
    return fmt::format_to(ctx.out(), "{}",
                          kind == brindok_core::query::QueryKind::Timestamp ? "Timestamp" : "Occlusion");
}

fmt::format_context::iterator fmt::formatter<brindok_core::query::QueryPool>::format(
    const brindok_core::query::QueryPool& pool, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "QueryPool")
        .field("device", pool.device())
        .field("pool", pool.handle())
        .field("kind", pool.kind())
        .field("count", pool.count().get())
        .field("host_memory_allocator", pool.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::query::QueryPool);
