// One record line per Vulkan call: the command, its handle and scalar
// arguments, "->", the result and what the call created. The line is built
// in an inline buffer and written with one write, so concurrent writers and
// killed processes never leave half lines.
#pragma once

#include "tests/layer/handle_value.hpp"
#include "tests/layer/src/control.hpp"
#include "tests/layer/src/vulkan.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace gorlet::test::layer {

// Key of a member of the i-th element of an array argument: "pSubmits[0].fence".
struct Key {
    std::string_view param;
    uint32_t index;
    std::string_view member;
};

class Line {
public:
    explicit Line(std::string_view command);

    template <class K, class Handle>
    void handle(const K& key, Handle handle) {
        put_key(key);
        fmt::format_to(std::back_inserter(buffer_), "0x{:x}", handle_value(handle));
    }

    template <class K, class Handle>
    void handles(const K& key, const Handle* handles, uint32_t count) {
        put_key(key);
        for (uint32_t i = 0; i < count; ++i)
            fmt::format_to(std::back_inserter(buffer_), "{}0x{:x}", i == 0 ? "" : ",", handle_value(handles[i]));
    }

    template <class K, class T>
    void value(const K& key, T value) {
        put_key(key);
        fmt::format_to(std::back_inserter(buffer_), "{}", value);
    }

    template <class K, class T>
    void values(const K& key, const T* values, uint32_t count) {
        put_key(key);
        for (uint32_t i = 0; i < count; ++i)
            fmt::format_to(std::back_inserter(buffer_), "{}{}", i == 0 ? "" : ",", values[i]);
    }

    template <class K>
    void flags(const K& key, uint64_t flags) {
        put_key(key);
        fmt::format_to(std::back_inserter(buffer_), "0x{:x}", flags);
    }

    // The structure types of a pNext chain, "1000049007,1000053000", without
    // the loader's links; nothing (not even the key) for an empty chain.
    void chain(std::string_view key, const void* next);

    // Starts the part of the line that the call produced; written once.
    void arrow();
    void result(VkResult result);
    // Marks an injected result: "injected=skip" when the driver was not
    // called, "injected=<driver's result>" when its result was replaced.
    void injection(const Decision& decision, VkResult driver);
    void commit();

private:
    void put_key(std::string_view key);
    void put_key(const Key& key);
    void put_key(const char* key) { put_key(std::string_view(key)); }

    fmt::memory_buffer buffer_;
    bool arrow_ = false;
};

}  // namespace gorlet::test::layer
