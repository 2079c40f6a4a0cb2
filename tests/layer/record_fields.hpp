// The keys a record line of each command may hold, generated with the layer
// from the registry (tests/layer/generate.py), so that the client can tell a
// key no line has from one this call left out.
#pragma once

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

namespace gorlet::test::layer {

struct RecordFields {
    std::string_view command;
    // Before the arrow; an element of an array of structures as "pSubmits[].waitSemaphoreCount".
    std::span<const std::string_view> arguments;
    // After the arrow: created handles ("out"), other outputs.
    std::span<const std::string_view> outputs;
};

// None for a command the layer does not record.
const RecordFields* record_fields(std::string_view command);

}  // namespace gorlet::test::layer
