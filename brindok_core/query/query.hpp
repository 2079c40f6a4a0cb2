// `QueryPool`: a VkQueryPool of timestamp or occlusion queries. Queries and
// ranges of them are named through the pool, which checks them against its
// count and its kind, so a recorded query command never names a query the
// pool does not have. Results follow Vulkan's availability rule: a query
// that has not completed has no value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/query/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/non_zero.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::query {

enum class QueryKind : std::uint8_t { Timestamp, Occlusion };

class QueryPool;

// One query of a pool, made only by the pool's checked factories, so that
// its index lies within the pool and the pool is of the query's kind.
// Holds an owner of its pool, which a recording that names it keeps.
template <QueryKind K>
class Query {
public:
    const util::Shared<QueryPool>& pool() const noexcept { return pool_; }
    std::uint32_t index() const noexcept { return index_; }

private:
    friend QueryPool;
    Query(util::Shared<QueryPool> pool, std::uint32_t index) noexcept : pool_(std::move(pool)), index_(index) {}

    util::Shared<QueryPool> pool_;
    std::uint32_t index_;
};

// A query of a timestamp pool, for `write_timestamp` in a recording.
using TimestampQuery = Query<QueryKind::Timestamp>;
// A query of an occlusion pool, for `begin_query` and `end_query`.
using OcclusionQuery = Query<QueryKind::Occlusion>;

// Whether reading results waits for the queries to complete.
enum class QueryWait : std::uint8_t { NoWait, Wait };

// `count` queries of a pool from `first`, all within the pool; made only by
// the pool's checked `range` and `all`.
class QueryRange {
public:
    const util::Shared<QueryPool>& pool() const noexcept { return pool_; }
    std::uint32_t first() const noexcept { return first_; }
    util::non_zero::NonZeroU32 count() const noexcept { return count_; }

    // Resets the queries from the host (vkResetQueryPool, which needs the
    // hostQueryReset feature); a recording resets with `reset_query_pool`.
    void reset() const noexcept;

    // The 64-bit results, in order: none for a query whose result is not
    // available (not yet written, or reset since). With `Wait` the call
    // returns once every query has completed. Timestamps are in ticks of
    // the device's timestampPeriod nanoseconds.
    [[nodiscard]] std::expected<std::vector<std::optional<std::uint64_t>>, error::QueryResultsError> results(
        QueryWait wait) const;

private:
    friend QueryPool;
    QueryRange(util::Shared<QueryPool> pool, std::uint32_t first, util::non_zero::NonZeroU32 count) noexcept
        : pool_(std::move(pool)), first_(first), count_(count) {}

    util::Shared<QueryPool> pool_;
    std::uint32_t first_;
    util::non_zero::NonZeroU32 count_;
};

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<QueryPool>`.
class QueryPool
    : public util::object::HandleOwner<QueryPool, device::Device, VkQueryPool, util::object::Locking::Plain> {
public:
    [[nodiscard]] static std::expected<util::Shared<QueryPool>, error::QueryPoolError> timestamps(
        util::Shared<device::Device> device, util::non_zero::NonZeroU32 count,
        memory::host::HostMemoryAllocator host_memory_allocator = {});
    [[nodiscard]] static std::expected<util::Shared<QueryPool>, error::QueryPoolError> occlusion(
        util::Shared<device::Device> device, util::non_zero::NonZeroU32 count,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // Query `index` of `pool`: `OutOfRange` at or beyond its count,
    // `OtherKind` for a pool of the other kind.
    [[nodiscard]] static std::expected<TimestampQuery, error::QueryIndexError> timestamp(
        const util::Shared<QueryPool>& pool, std::uint32_t index);
    [[nodiscard]] static std::expected<OcclusionQuery, error::QueryIndexError> occlusion_query(
        const util::Shared<QueryPool>& pool, std::uint32_t index);
    // Queries `first` to `first + count - 1` of `pool`: `EmptyRange` for no
    // query, `OutOfRange` when they do not all lie within the pool.
    [[nodiscard]] static std::expected<QueryRange, error::QueryIndexError> range(
        const util::Shared<QueryPool>& pool, std::uint32_t first, std::uint32_t count);
    // Every query of `pool`.
    [[nodiscard]] static QueryRange all(const util::Shared<QueryPool>& pool) {
        return QueryRange(pool, 0, pool->count_);
    }

    QueryKind kind() const noexcept { return kind_; }
    util::non_zero::NonZeroU32 count() const noexcept { return count_; }
    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    QueryPool(util::Shared<device::Device> device, VkQueryPool pool,
              memory::host::HostMemoryAllocator host_memory_allocator, QueryKind kind,
              util::non_zero::NonZeroU32 count) noexcept
        : HandleOwner(std::move(device), pool, host_memory_allocator), kind_(kind), count_(count) {}
    static std::expected<util::Shared<QueryPool>, error::QueryPoolError> create(
        util::Shared<device::Device> device, QueryKind kind, util::non_zero::NonZeroU32 count,
        memory::host::HostMemoryAllocator host_memory_allocator);
    [[nodiscard]] std::expected<void, error::QueryIndexError> check(QueryKind kind, std::uint32_t index) const noexcept;
    static void destroy(const device::Device& device, VkQueryPool handle,
                        const VkAllocationCallbacks* callbacks) noexcept;

    QueryKind kind_;
    util::non_zero::NonZeroU32 count_;
};

}  // namespace brindok_core::query

BRINDOK_SHARED_EXTERN(brindok_core::query::QueryPool);

// "Timestamp" / "Occlusion".
template <>
struct fmt::formatter<brindok_core::query::QueryKind> : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::query::QueryKind kind, fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::query::QueryPool> : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::query::QueryPool& pool, fmt::format_context& ctx) const;
};
