/*
 * Extends the caller's extension lists with the portability names that the loader or device
 * offers, copying only pointers, so the strings must outlive the returned lists.
 */
#include "gorlet_benches/src/portability.hpp"

#include <algorithm>

namespace gorlet_benches::portability {
namespace {

bool has(std::span<const std::string_view> offered, std::string_view name) {
    return std::ranges::find(offered, name) != offered.end();
}

// `required` and `extra`, unless `required` already names `extra`.
std::vector<const char*> with(std::span<const char* const> required, const char* extra) {
    std::vector<const char*> names(required.begin(), required.end());
    // Compares characters, not addresses, so a name already in `required` is not listed twice.
    const bool named = std::ranges::any_of(names, [&](const char* name) { return std::string_view(name) == extra; });
    if (!named) names.push_back(extra);
    return names;
}

}  // namespace

InstanceChoice instance_choice(std::span<const char* const> required, std::span<const std::string_view> offered) {
    if (!has(offered, ENUMERATION_EXTENSION)) return {{required.begin(), required.end()}, 0};
    // Vulkan accepts this flag only with the extension enabled, so both are set together, even
    // when `required` already named it.
    return {with(required, ENUMERATION_EXTENSION), VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR};
}

std::vector<const char*> device_extensions(std::span<const char* const> required,
                                           std::span<const std::string_view> offered) {
    if (!has(offered, SUBSET_EXTENSION)) return {required.begin(), required.end()};
    // One required name gives a list of two here.
    return with(required, SUBSET_EXTENSION);
}

}  // namespace gorlet_benches::portability
