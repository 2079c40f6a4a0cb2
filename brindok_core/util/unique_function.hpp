// `UniqueFunction<R(Args...)>`: an owned, move-only callable, as the
// allocators hand their map, unmap and release steps to an allocation. A
// callable of up to three pointers' size, whose move cannot throw, is kept
// in place; a larger one on the heap. The library's own rather than the
// standard one, whose header brings hash tables and searchers into every
// file that names an allocation.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace brindok_core::util {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() noexcept = default;
    UniqueFunction(std::nullptr_t) noexcept {}

    // A callable object or a function pointer; a null function pointer
    // makes an empty function.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, UniqueFunction> &&
                 !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> &&
                 !std::is_member_pointer_v<std::decay_t<F>> &&
                 std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    UniqueFunction(F&& f) {
        using Callable = std::decay_t<F>;
        if constexpr (std::is_pointer_v<Callable>) {
            if (f == nullptr) return;
        }
        if constexpr (in_place<Callable>) {
            ::new (static_cast<void*>(storage_)) Callable(std::forward<F>(f));
        } else {
            ::new (static_cast<void*>(storage_)) Callable*(new Callable(std::forward<F>(f)));
        }
        invoke_ = &invoke<Callable>;
        manage_ = &manage<Callable>;
    }

    UniqueFunction(UniqueFunction&& other) noexcept { take(other); }
    UniqueFunction& operator=(UniqueFunction&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    UniqueFunction& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;
    ~UniqueFunction() { reset(); }

    explicit operator bool() const noexcept { return invoke_ != nullptr; }

    // Calls the callable; an empty function may not be called.
    R operator()(Args... args) { return invoke_(storage_, std::forward<Args>(args)...); }

private:
    template <class Callable>
    static constexpr bool in_place = sizeof(Callable) <= sizeof(void* [3]) &&
                                     alignof(Callable) <= alignof(void*) &&
                                     std::is_nothrow_move_constructible_v<Callable>;

    template <class Callable>
    static Callable& stored(void* storage) noexcept {
        if constexpr (in_place<Callable>) {
            return *std::launder(static_cast<Callable*>(storage));
        } else {
            return **std::launder(static_cast<Callable**>(storage));
        }
    }

    template <class Callable>
    static R invoke(void* storage, Args&&... args) {
        if constexpr (std::is_void_v<R>) {
            stored<Callable>(storage)(std::forward<Args>(args)...);
        } else {
            return stored<Callable>(storage)(std::forward<Args>(args)...);
        }
    }

    // Moves the callable from `from` to `to` and ends it in `from`, or, with
    // no `to`, destroys it.
    template <class Callable>
    static void manage(void* to, void* from) noexcept {
        if constexpr (in_place<Callable>) {
            Callable& callable = stored<Callable>(from);
            if (to != nullptr) ::new (to) Callable(std::move(callable));
            callable.~Callable();
        } else {
            Callable* callable = &stored<Callable>(from);
            if (to != nullptr) {
                ::new (to) Callable*(callable);
            } else {
                delete callable;
            }
        }
    }

    void take(UniqueFunction& other) noexcept {
        if (other.manage_ == nullptr) return;
        other.manage_(storage_, other.storage_);
        invoke_ = std::exchange(other.invoke_, nullptr);
        manage_ = std::exchange(other.manage_, nullptr);
    }

    void reset() noexcept {
        if (manage_ == nullptr) return;
        manage_(nullptr, storage_);
        invoke_ = nullptr;
        manage_ = nullptr;
    }

    alignas(void*) unsigned char storage_[sizeof(void* [3])];
    R (*invoke_)(void*, Args&&...) = nullptr;
    void (*manage_)(void*, void*) noexcept = nullptr;
};

}  // namespace brindok_core::util
