// Real objects on lavapipe for the wrapper's tests, with the project's test
// layer in front of the driver for the whole test process: it records every
// call (read back with `recorded_calls`) and injects results on request.
#pragma once

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/entry/entry.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/queue/queue.hpp"
#include "tests/layer/client.hpp"

namespace brindok_core::test {

using gorlet::test::layer::Call;
using gorlet::test::layer::Match;

// Empties the record; the next `recorded_calls` sees only what follows.
void clear_record();
std::vector<Call> recorded_calls();
// The recorded calls of one command, in call order.
std::vector<Call> recorded_calls_of(std::string_view command);

// Sets the layer's injections for the rest of the current test; cleared
// again when the test ends.
void inject(std::string_view setting);

// The value of a result the test needs; throws (failing the test) with the
// error's debug rendering when there is none.
template <class T, class E>
T value_or_throw(std::expected<T, E> result, std::string_view what) {
    if (!result) throw std::runtime_error(fmt::format("no {}: {:?}", what, result.error()));
    return std::move(*result);
}

// Each helper throws when the object cannot be made, which fails the test.
entry::Entry make_entry();
// For Vulkan 1.3 unless `api_version` says otherwise.
util::Shared<instance::Instance> make_instance(
    std::span<const char* const> extensions = {},
    instance::debug::DebugCallback debug_callback = instance::debug::DebugCallback::None(),
    util::fmt::VkVersion api_version = util::fmt::VkVersion::create(1, 3, 0),
    std::span<const char* const> layers = {});
physical_device::PhysicalDevice first_physical_device(const util::Shared<instance::Instance>& instance);
// A device on the first physical device with `queue_count` queues of family
// 0 and `features`.
device::DeviceData make_device(std::uint32_t queue_count = 1,
                               const physical_device::features::DeviceFeatures& features = {});

inline constexpr std::uint64_t FOREVER = UINT64_MAX;

}  // namespace brindok_core::test
