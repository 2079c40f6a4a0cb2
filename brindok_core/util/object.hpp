// The skeleton of every object kind that owns one Vulkan handle.
//
// `HandleOwner<Self, Parent, Handle, Locking, Owned, Release>` holds, in this
// order: the owner of the parent the handle was made from, what else the
// object keeps alive (`Owned`, empty by default), the handle (plain, or in a
// Vutex when Vulkan requires it to be externally synchronised) and the host
// allocator. When the last owner goes it calls `Self::destroy(parent,
// handle, callbacks)`, under the handle's lock for a locked kind, and only
// then releases what it owns and, last, the parent (or, with
// `Release::ParentThenOwned`, the parent before what it owns). A kind
// derives from it, writes `friend util::SharedAccess;` and
// `using HandleOwner::HandleOwner;` (or its own constructor when it keeps
// plain values besides), and adds its records, operations and errors.
//
// The parent is held through `util::Shared<Parent>` when it is an object
// kind; any other `Parent` is itself the owner, held as it is (an image
// view's `MixedDynImage`), and `*parent` is what the handle was made from.
#pragma once

#include <type_traits>
#include <utility>

#include <vulkan/vulkan.h>

#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::util::object {

enum class Locking : bool { Plain, Vutex };

// Nothing kept alive besides the parent.
struct NothingOwned {};

// When what a kind keeps alive goes, relative to its parent: after the
// handle and before the parent (the usual order), or after the parent too
// (a framebuffer's views outlive its render pass reference).
enum class Release : bool { OwnedThenParent, ParentThenOwned };

// Parent kinds are held through the shared owner; anything else is an owner.
template <class Parent>
using ParentOwner = std::conditional_t<std::is_base_of_v<handle::HandleBase<Parent>, Parent>,
                                       Shared<Parent>, Parent>;

template <class Self, class Parent, class Handle, Locking L, class Owned = NothingOwned,
          Release R = Release::OwnedThenParent>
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
    HandleOwner(ParentOwner<Parent> parent, Handle handle,
                memory::host::HostMemoryAllocator host_memory_allocator, Owned owned = {}) noexcept
        : handle_(handle),
          late_(slot<LateSlot>(owned)),
          parent_(std::move(parent)),
          early_(slot<EarlySlot>(owned)),
          host_memory_allocator_(host_memory_allocator) {}

    ~HandleOwner() {
        if constexpr (L == Locking::Vutex) {
            const auto guard = sync::inner::lock_or_stop(handle_);
            Self::destroy(*parent_, *guard, host_memory_allocator_.as_ref());
        } else {
            Self::destroy(*parent_, handle_, host_memory_allocator_.as_ref());
        }
    }

    const ParentOwner<Parent>& parent() const noexcept { return parent_; }
    const Owned& owned() const noexcept {
        if constexpr (R == Release::ParentThenOwned) {
            return late_;
        } else {
            return early_;
        }
    }

private:
    // `Owned` sits in one of the two slots, the other is empty. Members are
    // released in reverse order.
    template <int>
    struct Empty {};
    using LateSlot = std::conditional_t<R == Release::ParentThenOwned, Owned, Empty<0>>;
    using EarlySlot = std::conditional_t<R == Release::OwnedThenParent, Owned, Empty<1>>;

    template <class Slot>
    static Slot slot(Owned& owned) noexcept {
        if constexpr (std::is_same_v<Slot, Owned>) {
            return std::move(owned);
        } else {
            return Slot{};
        }
    }

    // The handle first, at the object's own address, so that a call's
    // pointer to the locked handle is the object pointer itself; destroying
    // the cell releases nothing.
    Cell handle_;
    [[no_unique_address]] LateSlot late_;
    ParentOwner<Parent> parent_;
    [[no_unique_address]] EarlySlot early_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
};

}  // namespace brindok_core::util::object
