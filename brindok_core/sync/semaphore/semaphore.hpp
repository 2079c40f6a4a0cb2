// `Semaphore`: orders work on the device (acquire, submit, present). Vulkan
// requires a semaphore to be externally synchronised, so its handle sits in
// a Vutex. `BinarySemaphore` is a semaphore known to be binary,
// `TimelineSemaphore` one known to be a timeline semaphore, whose 64-bit
// value only grows and which the host can also read, signal and wait for.
#pragma once

#include <cstdint>
#include <expected>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/sync/semaphore/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"
#include "brindok_core/util/wait_timeout.hpp"

namespace brindok_core::sync::semaphore {

class BinarySemaphore;
class TimelineSemaphore;

// Always held through `util::Shared<Semaphore>`; keeps its device alive.
class Semaphore
    : public util::object::HandleOwner<Semaphore, device::Device, VkSemaphore, util::object::Locking::Vutex> {
public:
    // A new binary semaphore: the create-info always chains a
    // VkSemaphoreTypeCreateInfo with VK_SEMAPHORE_TYPE_BINARY.
    [[nodiscard]] static std::expected<BinarySemaphore, error::SemaphoreError> binary(
        util::Shared<device::Device> device,
        memory::host::HostMemoryAllocator host_memory_allocator = {});
    // A new timeline semaphore at `initial_value` (the device needs the
    // timelineSemaphore feature).
    [[nodiscard]] static std::expected<TimelineSemaphore, error::SemaphoreError> timeline(
        util::Shared<device::Device> device, std::uint64_t initial_value,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static std::expected<util::Shared<Semaphore>, error::SemaphoreError> create(
        util::Shared<device::Device> device, VkSemaphoreType type, std::uint64_t initial_value,
        memory::host::HostMemoryAllocator host_memory_allocator);
    static void destroy(const device::Device& device, VkSemaphore handle,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

// A plain value holding one owner of a binary semaphore; copies share it.
class BinarySemaphore {
public:
    // No check: the caller vouches that `semaphore` is binary.
    static BinarySemaphore create(util::Shared<Semaphore> semaphore) noexcept {
        return BinarySemaphore(std::move(semaphore));
    }

    const util::Shared<Semaphore>& semaphore() const noexcept { return semaphore_; }
    const util::Shared<Semaphore>& operator*() const noexcept { return semaphore_; }
    Semaphore* operator->() const noexcept { return &*semaphore_; }

private:
    explicit BinarySemaphore(util::Shared<Semaphore> semaphore) noexcept
        : semaphore_(std::move(semaphore)) {}

    util::Shared<Semaphore> semaphore_;
};

// A plain value holding one owner of a timeline semaphore; copies share it.
// Each host operation holds the semaphore's lock for its Vulkan call.
class TimelineSemaphore {
public:
    // No check: the caller vouches that `semaphore` is a timeline semaphore.
    static TimelineSemaphore create(util::Shared<Semaphore> semaphore) noexcept {
        return TimelineSemaphore(std::move(semaphore));
    }

    // The current value.
    [[nodiscard]] std::expected<std::uint64_t, error::TimelineSemaphoreError> value() const;
    // Sets the value from the host; Vulkan requires it to be above the
    // current one and any pending signal's.
    [[nodiscard]] std::expected<void, error::TimelineSemaphoreError> signal(std::uint64_t value) const;
    // True once the value is at least `value`, false when `timeout` ran out
    // first.
    [[nodiscard]] std::expected<bool, error::TimelineSemaphoreError> wait(
        std::uint64_t value, util::WaitTimeout timeout = util::WaitTimeout::Forever()) const;

    const util::Shared<Semaphore>& semaphore() const noexcept { return semaphore_; }
    const util::Shared<Semaphore>& operator*() const noexcept { return semaphore_; }
    Semaphore* operator->() const noexcept { return &*semaphore_; }

private:
    explicit TimelineSemaphore(util::Shared<Semaphore> semaphore) noexcept
        : semaphore_(std::move(semaphore)) {}

    util::Shared<Semaphore> semaphore_;
};

}  // namespace brindok_core::sync::semaphore

BRINDOK_SHARED_EXTERN(brindok_core::sync::semaphore::Semaphore);

template <>
struct fmt::formatter<brindok_core::sync::semaphore::Semaphore>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::sync::semaphore::Semaphore& semaphore,
                fmt::format_context& ctx) const;
};

// "BinarySemaphore(Semaphore { … })"
template <>
struct fmt::formatter<brindok_core::sync::semaphore::BinarySemaphore>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::sync::semaphore::BinarySemaphore& binary,
                fmt::format_context& ctx) const;
};

// "TimelineSemaphore(Semaphore { … })"
template <>
struct fmt::formatter<brindok_core::sync::semaphore::TimelineSemaphore>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::sync::semaphore::TimelineSemaphore& timeline,
                fmt::format_context& ctx) const;
};
