// Errors of query pools: creation, reading results, and naming queries.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::query::error {

BRINDOK_ERROR_ENUM(QueryPoolError, BRINDOK_ERROR_CODES_OF(vkCreateQueryPool));

// A query that is not ready is an answer, not an error (see `results`).
BRINDOK_ERROR_ENUM(QueryResultsError, BRINDOK_ERROR_CODES_OF(vkGetQueryPoolResults));

// Queries are named through their pool, which checks them against its count
// and kind.
BRINDOK_ERROR_ENUM(QueryIndexError, (OutOfRange, "The query index is beyond the pool's count"),
                   (EmptyRange, "A query range holds no query"),
                   (OtherKind, "The pool holds queries of another kind"));

}  // namespace brindok_core::query::error
