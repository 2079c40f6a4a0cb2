/*
 * Builds the error text that Restricted::from returns when no member matches the Vulkan value.
 */
#include "brindok_core/util/restricted.hpp"

namespace brindok_core::util::restricted {

std::string conversion_error(std::string_view vulkan_type, std::optional<std::string_view> name,
                             std::int32_t value, std::string_view type_name) {
    // The leading :: is needed, since plain fmt here would find the namespace
    // brindok_core::util::fmt first.
    if (name) return ::fmt::format("Cannot convert from vk::{}::{} to {}", vulkan_type, *name, type_name);
    return ::fmt::format("Cannot convert from vk::{}::{} to {}", vulkan_type, value, type_name);
}

}  // namespace brindok_core::util::restricted
