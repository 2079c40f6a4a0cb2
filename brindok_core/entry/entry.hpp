// `Entry`: the opened Vulkan loader and its global entry points, the root of
// every object of the library.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/dispatch/tables.hpp"
#include "brindok_core/entry/enumerate.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::entry {

// The loader library could not be opened, or lacks vkGetInstanceProcAddr;
// `message` is the platform's text.
struct LibraryLoadError {
    std::string message;
};

// The loader's file names on this platform, tried in order. On macOS the
// documented name "libvulkan.dylib" comes first; loader installs always carry
// the versioned name, while the plain one can be missing.
#if defined(_WIN32)
inline constexpr std::array LOADER_LIBRARY_NAMES{"vulkan-1.dll"};
#elif defined(__APPLE__)
inline constexpr std::array LOADER_LIBRARY_NAMES{"libvulkan.dylib", "libvulkan.1.dylib"};
#else
inline constexpr std::array LOADER_LIBRARY_NAMES{"libvulkan.so.1"};
#endif
inline constexpr const char* LOADER_LIBRARY_NAME = LOADER_LIBRARY_NAMES[0];

// A plain value: copies share the opened library, which is closed when the
// last copy goes. That count is the library's only atomic one, since the
// loader may outlive the thread that opened it.
class Entry {
public:
    // Opens the platform's loader: the first of its names that opens.
    [[nodiscard]] static std::expected<Entry, LibraryLoadError> create();
    // Opens a loader by another file name or path.
    [[nodiscard]] static std::expected<Entry, LibraryLoadError> open(const char* library_name);
    // Opens the first of `library_names` that opens; when none does, the
    // error is the first name's.
    [[nodiscard]] static std::expected<Entry, LibraryLoadError> open_first(
        std::span<const char* const> library_names);
    // Builds an entry over an already opened library: `library` keeps it
    // open, the global entry points are fetched through
    // `get_instance_proc_addr`.
    [[nodiscard]] static Entry from_loader(std::shared_ptr<void> library,
                                           PFN_vkGetInstanceProcAddr get_instance_proc_addr);

    const dispatch::EntryTable& table() const noexcept { return table_; }
    const dispatch::EntryTable& operator*() const noexcept { return table_; }
    const dispatch::EntryTable* operator->() const noexcept { return &table_; }
    PFN_vkGetInstanceProcAddr get_instance_proc_addr() const noexcept {
        return table_.vkGetInstanceProcAddr;
    }

    [[nodiscard]] std::expected<enumerate::ConvertedList<enumerate::InstanceLayerProperties>,
                                enumerate::EnumerateError>
    instance_layers() const;
    // The loader's and the implicitly enabled layers' extensions.
    [[nodiscard]] std::expected<enumerate::ConvertedList<enumerate::InstanceExtensionProperties>,
                                enumerate::EnumerateError>
    instance_extensions() const;
    // v1.0.0 for a loader without vkEnumerateInstanceVersion; a loader that
    // cannot answer (out of host memory) gives its error.
    [[nodiscard]] std::expected<util::fmt::VkVersion, enumerate::EnumerateError> instance_version() const;

private:
    Entry(std::shared_ptr<void> library, dispatch::EntryTable table)
        : library_(std::move(library)), table_(table) {}

    std::shared_ptr<void> library_;
    dispatch::EntryTable table_;
};

}  // namespace brindok_core::entry

// Display: the platform's text; debug: LibraryLoadError("<text>").
template <>
struct fmt::formatter<brindok_core::entry::LibraryLoadError>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::entry::LibraryLoadError& error, fmt::format_context& ctx) const;
};

// "Entry { entry: <global entry points> }": the table itself is not shown.
template <>
struct fmt::formatter<brindok_core::entry::Entry>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::entry::Entry&, fmt::format_context& ctx) const;
};
