// How objects give out their handles, and their identity.
//
// An object whose handle needs no external synchronisation has `handle()`
// and derives from `HandleBase<Self>`; one whose handle sits in a Vutex has
// `vutex()` and derives from `SynchronizedHandleBase<Self>`, which adds
// `lock_handle()`. Either base gives `==` and `<=>` by the raw handle
// compared as an unsigned 64-bit value.
#pragma once

#include <compare>
#include <cstdint>
#include <type_traits>

#include "brindok_core/util/object_type.hpp"
#include "brindok_core/util/safe_handle.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::util::handle {

template <class T>
concept HasHandle = requires(const T& object) {
    requires VulkanHandle<std::remove_cvref_t<decltype(object.handle())>>;
};

template <class T>
concept HasSynchronizedHandle = requires(const T& object) {
    object.vutex();
    requires VulkanHandle<std::remove_cvref_t<decltype(*object.lock_handle())>>;
};

// The value an object is compared by. A locked object is read under its own
// lock, released before the caller reads the other operand, so that no two
// locks are ever held at once and an object equals itself.
template <class T>
std::uint64_t identity_key(const T& object) {
    if constexpr (HasSynchronizedHandle<T>) {
        const auto guard = object.lock_handle();
        return handle_bits(*guard);
    } else {
        return handle_bits(object.handle());
    }
}

template <class Self>
class HandleBase {
public:
    friend bool operator==(const Self& a, const Self& b) {
        const std::uint64_t left = identity_key(a);
        return left == identity_key(b);
    }
    friend std::strong_ordering operator<=>(const Self& a, const Self& b) {
        const std::uint64_t left = identity_key(a);
        return left <=> identity_key(b);
    }
};

template <class Self>
class SynchronizedHandleBase : public HandleBase<Self> {
public:
    // Locks the object's handle; a held lock stops with "vutex poisoned".
    auto lock_handle() const { return sync::inner::lock_or_stop(self().vutex()); }

private:
    const Self& self() const noexcept { return static_cast<const Self&>(*this); }
};

}  // namespace brindok_core::util::handle
