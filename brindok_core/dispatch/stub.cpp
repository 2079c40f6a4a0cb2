/*
 * Ends the program through platform::fatal, naming the entry point whose stub was called.
 */
#include "brindok_core/dispatch/stub.hpp"

#include <fmt/format.h>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::dispatch {

void stop_missing_entry_point(std::string_view name) {
    platform::fatal(fmt::format("Vulkan entry point {} is not loaded", name));
}

}  // namespace brindok_core::dispatch
