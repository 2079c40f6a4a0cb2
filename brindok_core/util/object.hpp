// The skeleton of every object kind that owns one Vulkan handle.
//
// `HandleOwner<Self, Parent, Handle, Locking, Owned>` holds, in this order:
// the shared owner of the parent the handle was made from, what else the
// object keeps alive (`Owned`, empty by default), the handle (plain, or in a
// Vutex when Vulkan requires it to be externally synchronised) and the host
// allocator. When the last owner goes it calls `Self::destroy(parent,
// handle, callbacks)`, under the handle's lock for a locked kind, and only
// then releases what it owns and, last, the parent. A kind derives from it,
// writes `friend util::SharedAccess;` and `using HandleOwner::HandleOwner;`,
// and adds its records, operations and errors.
#pragma once

#include <type_traits>
#include <utility>

#include <vulkan/vulkan.h>

#include "brindok_core/memory/host/host_memory_allocator.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::util::object {

enum class Locking : bool { Plain, Vutex };

// Nothing kept alive besides the parent.
struct NothingOwned {};

template <class Self, class Parent, class Handle, Locking L, class Owned = NothingOwned>
class HandleOwner
    : public std::conditional_t<L == Locking::Vutex, handle::SynchronizedHandleBase<Self>,
                                handle::HandleBase<Self>> {
public:
    using Cell = std::conditional_t<L == Locking::Vutex, sync::inner::Vutex<Handle>, Handle>;

    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;

    Handle handle() const noexcept
        requires(L == Locking::Plain)
    {
        return handle_;
    }
    const sync::inner::Vutex<Handle>& vutex() const noexcept
        requires(L == Locking::Vutex)
    {
        return handle_;
    }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }

protected:
    HandleOwner(Shared<Parent> parent, Handle handle,
                memory::host::HostMemoryAllocator host_memory_allocator, Owned owned = {}) noexcept
        : parent_(std::move(parent)),
          owned_(std::move(owned)),
          handle_(handle),
          host_memory_allocator_(host_memory_allocator) {}

    ~HandleOwner() {
        if constexpr (L == Locking::Vutex) {
            const auto guard = sync::inner::lock_or_stop(handle_);
            Self::destroy(*parent_, *guard, host_memory_allocator_.as_ref());
        } else {
            Self::destroy(*parent_, handle_, host_memory_allocator_.as_ref());
        }
    }

    const Shared<Parent>& parent() const noexcept { return parent_; }
    const Owned& owned() const noexcept { return owned_; }

private:
    Shared<Parent> parent_;  // first, so released last
    [[no_unique_address]] Owned owned_;
    Cell handle_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
};

}  // namespace brindok_core::util::object
