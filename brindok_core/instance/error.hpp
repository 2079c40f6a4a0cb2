// Errors of instance creation and physical device enumeration.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::instance::error {

// A text meant for Vulkan as a zero-terminated string holds a zero byte.
struct NulByteError {
    std::size_t position;

    friend bool operator==(NulByteError, NulByteError) = default;
};

BRINDOK_ERROR_ENUM(InstanceErrorCode, BRINDOK_ERROR_CODES_OF(vkCreateInstance, vkCreateDebugReportCallbackEXT));

struct InstanceLoadErrorTag {
    static constexpr std::string_view name = "LoadError";
    static constexpr std::string_view text = "Instance load error.";
};
// The instance entry points that could not be loaded. The tables turn a
// missing entry point into a stub instead, so instance creation never
// produces it.
using InstanceLoadError = util::error::Payload<InstanceLoadErrorTag, std::vector<std::string>>;

struct InstanceNulErrorTag {
    static constexpr std::string_view name = "NulError";
    static constexpr std::string_view text =
        "Instance layer and/or extension strings could not be converted into CStr";
};
// The application or engine name holds a zero byte; the payload says where.
using InstanceNulError = util::error::Payload<InstanceNulErrorTag, NulByteError>;

class InstanceError : public util::error::PayloadError<InstanceError, InstanceErrorCode,
                                                       InstanceLoadError, InstanceNulError> {
public:
    using PayloadError::PayloadError;
    static constexpr std::string_view type_name = "InstanceError";

    InstanceError(NulByteError error) : PayloadError(InstanceNulError{error}) {}

    // The conversion error behind a NulError.
    const NulByteError* source() const noexcept {
        const auto* nul = payload<InstanceNulError>();
        return nul ? &nul->value : nullptr;
    }
};

BRINDOK_ERROR_ENUM(PhysicalDeviceEnumerationError, BRINDOK_ERROR_CODES_OF(vkEnumeratePhysicalDevices));

}  // namespace brindok_core::instance::error

// "nul byte found in provided data at position: 3"; debug: the record.
template <>
struct fmt::formatter<brindok_core::instance::error::NulByteError>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::instance::error::NulByteError error, fmt::format_context& ctx) const;
};

// Declared here and rendered in the library: code variants by their name,
// the payload variants as "LoadError([…])" and "NulError(NulByteError { … })".
template <>
struct fmt::formatter<brindok_core::instance::error::InstanceError>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::instance::error::InstanceError& error,
                                         fmt::format_context& ctx) const;
};
