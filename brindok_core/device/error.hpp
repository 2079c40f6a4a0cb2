// Errors of device creation and of waiting for a device to be idle.
#pragma once

#include <string_view>

#include "brindok_core/instance/error.hpp"
#include "brindok_core/util/error.hpp"

namespace brindok_core::device::error {

BRINDOK_ERROR_ENUM(DeviceErrorCode, BRINDOK_ERROR_CODES_OF(vkCreateDevice));

struct DeviceNulErrorTag {
    static constexpr std::string_view name = "NulError";
    static constexpr std::string_view text =
        "Device layer and/or extension strings could not be converted into CStr";
};
// A layer or extension name holds a zero byte. Device creation takes names
// that are already zero-terminated, so it never produces this.
using DeviceNulError = util::error::Payload<DeviceNulErrorTag, instance::error::NulByteError>;

class DeviceError
    : public util::error::PayloadError<DeviceError, DeviceErrorCode, DeviceNulError> {
public:
    using PayloadError::PayloadError;
    static constexpr std::string_view type_name = "DeviceError";

    DeviceError(instance::error::NulByteError error) : PayloadError(DeviceNulError{error}) {}

    // The conversion error behind a NulError.
    const instance::error::NulByteError* source() const noexcept {
        const auto* nul = payload<DeviceNulError>();
        return nul ? &nul->value : nullptr;
    }
};

BRINDOK_ERROR_ENUM(DeviceWaitError, BRINDOK_ERROR_CODES_OF(vkDeviceWaitIdle));

}  // namespace brindok_core::device::error

// Declared here and rendered in the library: code variants by their name,
// the payload variant as "NulError(NulByteError { … })".
template <>
struct fmt::formatter<brindok_core::device::error::DeviceError>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::device::error::DeviceError& error,
                                         fmt::format_context& ctx) const;
};
