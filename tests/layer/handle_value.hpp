// A Vulkan handle as the number the layer records: dispatchable handles are
// pointers, the others 64-bit values (or pointers on 64-bit builds).
#pragma once

#include <cstdint>
#include <type_traits>

namespace gorlet::test::layer {

template <class Handle>
uint64_t handle_value(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>)
        return reinterpret_cast<uintptr_t>(handle);
    else
        return static_cast<uint64_t>(handle);
}

}  // namespace gorlet::test::layer
