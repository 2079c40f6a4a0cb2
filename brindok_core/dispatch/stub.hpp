// How the entry-point tables fill a slot: the pointer the loader gave, or a
// stub of the same signature that stops the program naming the entry point.
// Used by the generated table loaders only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <vulkan/vulkan.h>

namespace brindok_core::dispatch {

// Stops with "Vulkan entry point <name> is not loaded".
[[noreturn]] void stop_missing_entry_point(std::string_view name);

// An entry point's name as a template argument, one stub per name.
template <std::size_t N>
struct EntryPointName {
    char text[N];
    constexpr EntryPointName(const char (&name)[N]) { std::copy_n(name, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <EntryPointName Name, class Pfn>
struct Stub;

template <EntryPointName Name, class R, class... Args>
struct Stub<Name, R(VKAPI_PTR*)(Args...)> {
    static R VKAPI_CALL call(Args...) { stop_missing_entry_point(Name.view()); }
};

template <class Pfn, EntryPointName Name>
Pfn resolve(PFN_vkVoidFunction function) noexcept {
    if (function == nullptr) return &Stub<Name, Pfn>::call;
    return reinterpret_cast<Pfn>(function);
}

template <class Pfn, EntryPointName Name>
bool is_stub(Pfn function) noexcept {
    return function == &Stub<Name, Pfn>::call;
}

}  // namespace brindok_core::dispatch
