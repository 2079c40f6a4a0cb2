/*
 * Opens the Vulkan loader library at run time and asks it what it offers before an instance
 * exists. The create, open_first and open calls lead to the platform's open_library, which finds
 * vkGetInstanceProcAddr and passes it with the library to from_loader, where the global table is
 * filled. The library sits in a shared_ptr whose deleter closes it, so the table's pointers stay
 * callable as long as some Entry holds it. The listing and version calls then go through that
 * table and turn Vulkan failures into EnumerateError values.
 */
#include "brindok_core/entry/entry.hpp"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "brindok_core/util/count_then_fill.hpp"

namespace brindok_core::entry {

namespace {

#if defined(_WIN32)
// Call this straight after the failing call, since another Windows call may replace the thread's
// last error.
std::string last_error_text() {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into `text`, hence
    // the cast of a char** and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1
    // alone, as no arguments are passed for them. On failure the length is 0 and `text` stays
    // null.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, GetLastError(), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : std::string("unknown error");
    LocalFree(text);
    return message;
}

std::expected<Entry, LibraryLoadError> open_library(const char* name) {
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr) return std::unexpected(LibraryLoadError{last_error_text()});
    // From here each return path closes the library unless an Entry has taken it over.
    std::shared_ptr<void> library(module, [](void* m) { FreeLibrary(static_cast<HMODULE>(m)); });
    auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        reinterpret_cast<void*>(GetProcAddress(module, "vkGetInstanceProcAddr")));
    // The error text is built before `library` is destroyed, so FreeLibrary cannot change the last
    // error first.
    if (gipa == nullptr) return std::unexpected(LibraryLoadError{last_error_text()});
    return Entry::from_loader(std::move(library), gipa);
}
#else
std::expected<Entry, LibraryLoadError> open_library(const char* name) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the loader's symbols from resolving those of libraries opened later.
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() may have nothing to say (an interposed dlopen, say).
        const char* error = dlerror();
        return std::unexpected(LibraryLoadError{error ? error : "the loader library could not be opened"});
    }
    std::shared_ptr<void> library(handle, [](void* h) { dlclose(h); });
    (void)dlerror();
    // The old dlerror() text has just been dropped, so what is read after a null result belongs to
    // this lookup.
    auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(handle, "vkGetInstanceProcAddr"));
    if (gipa == nullptr) {
        const char* error = dlerror();
        // The text is copied into the error before `library` closes, as dlclose may overwrite the
        // buffer dlerror() points to.
        return std::unexpected(LibraryLoadError{error ? error : "vkGetInstanceProcAddr is null"});
    }
    return Entry::from_loader(std::move(library), gipa);
}
#endif

}  // namespace

std::expected<Entry, LibraryLoadError> Entry::create() { return open_first(LOADER_LIBRARY_NAMES); }

std::expected<Entry, LibraryLoadError> Entry::open_first(std::span<const char* const> library_names) {
    if (library_names.empty()) return std::unexpected(LibraryLoadError{"no loader library name to open"});
    // Kept for its error: on macOS, if neither name opens, the caller reads about libvulkan.dylib,
    // not libvulkan.1.dylib.
    auto first = open(library_names.front());
    if (first) return first;
    for (const char* name : library_names.subspan(1)) {
        if (auto entry = open(name)) return entry;
    }
    return first;
}

std::expected<Entry, LibraryLoadError> Entry::open(const char* library_name) {
    return open_library(library_name);
}

Entry Entry::from_loader(std::shared_ptr<void> library,
                         PFN_vkGetInstanceProcAddr get_instance_proc_addr) {
    return Entry(std::move(library), dispatch::EntryTable::load(get_instance_proc_addr));
}

std::expected<enumerate::ConvertedList<enumerate::InstanceLayerProperties>, enumerate::EnumerateError>
Entry::instance_layers() const {
    // Follows Vulkan's two-call listing: with null data the command writes the count, with an
    // array it fills the records.
    const auto raw = util::count_then_fill<VkLayerProperties>(
        [&](std::uint32_t* count, VkLayerProperties* data) {
            return table_.vkEnumerateInstanceLayerProperties(count, data);
        });
    if (!raw) return std::unexpected(enumerate::EnumerateError::from(raw.error()));
    enumerate::ConvertedList<enumerate::InstanceLayerProperties> layers;
    layers.reserve(raw->size());
    for (const VkLayerProperties& layer : *raw) {
        // A failed conversion is pushed too, so entry i of the result always stands for raw record
        // i.
        layers.push_back(enumerate::InstanceLayerProperties::from(layer));
    }
    return layers;
}

std::expected<enumerate::ConvertedList<enumerate::InstanceExtensionProperties>,
              enumerate::EnumerateError>
Entry::instance_extensions() const {
    const auto raw = util::count_then_fill<VkExtensionProperties>(
        [&](std::uint32_t* count, VkExtensionProperties* data) {
            // The lambda fixes the layer name, which gives this command the same count-and-data
            // shape as the layer listing.
            return table_.vkEnumerateInstanceExtensionProperties(nullptr, count, data);
        });
    if (!raw) return std::unexpected(enumerate::EnumerateError::from(raw.error()));
    enumerate::ConvertedList<enumerate::InstanceExtensionProperties> extensions;
    extensions.reserve(raw->size());
    for (const VkExtensionProperties& extension : *raw) {
        extensions.push_back(enumerate::InstanceExtensionProperties::from(extension));
    }
    return extensions;
}

std::expected<util::fmt::VkVersion, enumerate::EnumerateError> Entry::instance_version() const {
    // Asked afresh: the table holds a stub, not null, for a missing entry point.
    const auto enumerate_version = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
        table_.vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"));
    // Vulkan 1.0 loaders lack this command, so null is an answer here and not a failure; calling
    // the table's stub would end the program.
    if (enumerate_version == nullptr) return util::fmt::VkVersion::create(1, 0, 0);
    std::uint32_t version = 0;
    const VkResult result = enumerate_version(&version);
    if (result != VK_SUCCESS) return std::unexpected(enumerate::EnumerateError::from(result));
    return util::fmt::VkVersion::from(version);
}

}  // namespace brindok_core::entry

fmt::format_context::iterator fmt::formatter<brindok_core::entry::LibraryLoadError>::format(
    const brindok_core::entry::LibraryLoadError& error, fmt::format_context& ctx) const {
    // {:?} quotes and escapes the message, so line breaks in a platform text stay visible as
    // escapes.
    if (debug) return fmt::format_to(ctx.out(), "LibraryLoadError({:?})", error.message);
    return fmt::format_to(ctx.out(), "{}", error.message);
}

fmt::format_context::iterator fmt::formatter<brindok_core::entry::Entry>::format(
    const brindok_core::entry::Entry&, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "Entry {{ entry: <global entry points> }}");
}
