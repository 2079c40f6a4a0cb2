// `Vutex`, the lock around a handle that Vulkan requires to be externally
// synchronised, and `AtomicVool`, the library's flag cell.
//
// The lock never waits: the library runs on one thread, so a held lock means
// a second use of the handle while the first is still running, which is a
// usage error that stops the program.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/object_type.hpp"
#include "brindok_core/util/safe_handle.hpp"

namespace brindok_core::util::sync::inner {

inline constexpr std::string_view VUTEX_POISONED = "vutex poisoned";
// The queue lock taken while presenting stops with its own message.
inline constexpr std::string_view QUEUE_VUTEX_POISONED = "queue Vutex poisoned";

enum class LockError : std::uint8_t {
    AlreadyHeld,
};

template <class T>
class VutexGuard;
template <VulkanHandle T>
class VutexSlotGuard;

// Vutex ("Vulkan mutex"): an exclusive lock around one externally
// synchronised handle that fails instead of waiting.
// One machine word of state (0 free, -1 held) beside the guarded value. Like
// a mutex, it is its own interior-mutable cell: locking a const Vutex is
// allowed, so that const objects can be locked and compared.
// The word is kept one above the state (1 free, 0 held): taking the lock is
// then one decrement whose zero result is the test, and freeing it one
// increment, so a lock costs three instructions on the frame path.
template <class T>
class Vutex {
public:
    explicit Vutex(T value) : value_(std::move(value)) {}
    static Vutex create(T value) { return Vutex(std::move(value)); }

    // The guard points at the Vutex, so it never moves.
    Vutex(const Vutex&) = delete;
    Vutex& operator=(const Vutex&) = delete;

    // Fails at once when the lock is held; never waits.
    [[nodiscard]] std::expected<VutexGuard<T>, LockError> lock() const {
        if (--free_ != 0) [[unlikely]] {
            // Only a held lock (0) fails, so the word goes back to 0: a
            // constant, so the word's old value need not be kept.
            free_ = 0;
            return std::unexpected(LockError::AlreadyHeld);
        }
        return VutexGuard<T>(*this);
    }

    std::int64_t state() const noexcept { return free_ - 1; }

    // The value read without locking, for debug renderings only.
    const T& peek() const noexcept { return value_; }

private:
    friend class VutexGuard<T>;
    template <VulkanHandle U>
    friend class VutexSlotGuard;

    // The value first: a guard's pointer to it is the Vutex's address.
    mutable T value_;
    // The state plus one.
    mutable std::int64_t free_ = 1;
};

// Access to the guarded value while the lock is held; dropping the guard
// frees the lock. Move-only.
template <class T>
class [[nodiscard]] VutexGuard {
public:
    VutexGuard(VutexGuard&& other) noexcept : vutex_(std::exchange(other.vutex_, nullptr)) {}
    VutexGuard& operator=(VutexGuard&&) = delete;
    VutexGuard(const VutexGuard&) = delete;
    ~VutexGuard() {
        if (vutex_) ++vutex_->free_;
    }

    T& operator*() const noexcept { return vutex_->value_; }
    T* operator->() const noexcept { return &vutex_->value_; }
    // Whether the guard holds a lock (only one from `lock_or_stop_if` may not).
    explicit operator bool() const noexcept { return vutex_ != nullptr; }

    // The locked handle as a handle that may be passed on unlocked while the
    // guard lives.
    handle::SafeHandle<T> borrow_safe() const noexcept {
        return handle::SafeHandle<T>::from_raw(vutex_->value_);
    }

private:
    friend class Vutex<T>;
    template <VulkanHandle U>
    friend VutexGuard<U> lock_or_stop_if(const Vutex<U>* vutex, std::string_view message);

    VutexGuard() noexcept : vutex_(nullptr) {}
    explicit VutexGuard(const Vutex<T>& vutex) noexcept : vutex_(&vutex) {}

    const Vutex<T>* vutex_;
};

// Stops with "<message>: lock is already held on <KIND 0x…>", naming the
// object whose lock was taken twice.
[[noreturn, gnu::cold]] void stop_on_lock_error(std::string_view message, LockError error, fmt::HandleFormat object);
// The same for a handle of `type` at `handle`, read there: the frame's locks
// pass the Vutex's own address, which they hold already, instead of loading
// the handle on their way to the stop.
[[noreturn, gnu::cold]] void stop_on_lock_error(std::string_view message, LockError error, VkObjectType type,
                                     const void* handle);

// How every call site in the library locks: a held lock stops the program
// with "vutex poisoned: lock is already held on <FENCE 0x…>" (or the message
// given), the object named by the guarded handle. A Vutex around anything
// else names its object itself, with the overload below.
template <VulkanHandle T>
VutexGuard<T> lock_or_stop(const Vutex<T>& vutex, std::string_view message = VUTEX_POISONED) {
    auto guard = vutex.lock();
    if (!guard) [[unlikely]] {
        stop_on_lock_error(message, guard.error(), object_type_of<T>, &vutex.peek());
    }
    // The guard always holds its lock. Said to the compiler: a Vutex at its
    // object's address comes through a loaded pointer that it cannot tell is
    // not null, and the release would test it.
    if (!*guard) std::unreachable();
    return std::move(*guard);
}

// The same for a Vutex whose value is not a handle (an allocation's mapping):
// `object` is the handle a stop names.
template <class T>
VutexGuard<T> lock_or_stop(const Vutex<T>& vutex, fmt::HandleFormat object,
                           std::string_view message = VUTEX_POISONED) {
    auto guard = vutex.lock();
    if (!guard) [[unlikely]] {
        stop_on_lock_error(message, guard.error(), object);
    }
    if (!*guard) std::unreachable();
    return std::move(*guard);
}

// A held lock whose value a Vulkan info structure names: taking it points
// `slot` (the info's member, `pWaitSemaphores` say) at the locked handle,
// and the release finds the Vutex again through that member. The info's
// address goes to the Vulkan call, so the member is in memory after the call
// anyway: the release reads it there instead of keeping the Vutex's address
// in a register that has to be saved across the call. A held lock stops as
// `lock_or_stop` does. Neither copied nor moved: `slot` must outlive it.
template <VulkanHandle T>
class [[nodiscard]] VutexSlotGuard {
public:
    VutexSlotGuard(const Vutex<T>& vutex, const T*& slot, std::string_view message = VUTEX_POISONED) noexcept
        : slot_(slot) {
        if (--vutex.free_ != 0) [[unlikely]] {
            vutex.free_ = 0;
            stop_on_lock_error(message, LockError::AlreadyHeld, object_type_of<T>, &vutex.value_);
        }
        slot = &vutex.value_;
    }
    VutexSlotGuard(const VutexSlotGuard&) = delete;
    VutexSlotGuard& operator=(const VutexSlotGuard&) = delete;
    ~VutexSlotGuard() {
        // The value is the Vutex's first member, so its address is the Vutex's.
        static_assert(std::is_standard_layout_v<Vutex<T>>);
        ++reinterpret_cast<const Vutex<T>*>(slot_)->free_;
    }

private:
    const T* const& slot_;
};

// The same for a lock that may be absent: no Vutex gives an empty guard,
// which holds and frees nothing. Spares an optional guard and its flag.
template <VulkanHandle T>
VutexGuard<T> lock_or_stop_if(const Vutex<T>* vutex, std::string_view message = VUTEX_POISONED) {
    if (vutex == nullptr) return VutexGuard<T>();
    return lock_or_stop(*vutex, message);
}

// AtomicVool ("atomic Vulkan bool"): a boolean flag cell with load, store and
// swap. Plain memory: nothing shares it between threads.
class AtomicVool {
public:
    explicit AtomicVool(bool value) noexcept : value_(value) {}
    static AtomicVool create(bool value) noexcept { return AtomicVool(value); }

    bool load() const noexcept { return value_; }
    void store(bool value) noexcept { value_ = value; }
    // Stores `value` and returns the previous one.
    bool swap(bool value) noexcept { return std::exchange(value_, value); }

private:
    bool value_;
};

}  // namespace brindok_core::util::sync::inner

// Display "lock is already held", debug "AlreadyHeld".
template <>
struct fmt::formatter<brindok_core::util::sync::inner::LockError>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::sync::inner::LockError error,
                                         fmt::format_context& ctx) const;
};

// "Vutex { state: 0, value: <QUEUE 0x…> }"
template <class T>
struct fmt::formatter<brindok_core::util::sync::inner::Vutex<T>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const brindok_core::util::sync::inner::Vutex<T>& vutex,
                fmt::format_context& ctx) const {
        return brindok_core::util::fmt::debug_record(ctx.out(), "Vutex")
            .field("state", vutex.state())
            .field("value", vutex.peek())
            .finish();
    }
};

// "false" / "true"
template <>
struct fmt::formatter<brindok_core::util::sync::inner::AtomicVool>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::util::sync::inner::AtomicVool& flag,
                fmt::format_context& ctx) const;
};
