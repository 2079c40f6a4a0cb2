/*
 * Renders DeviceError by handing the error and its debug flag to the shared payload-error
 * formatter.
 */
#include "brindok_core/device/error.hpp"

fmt::format_context::iterator fmt::formatter<brindok_core::device::error::DeviceError>::format(
    const brindok_core::device::error::DeviceError& error, fmt::format_context& ctx) const {
    return brindok_core::util::error::format_payload_error(error, debug, ctx);
}
