/*
 * Pins down how Vulkan result codes become typed errors and how those errors print. The sample
 * types in `test_errors` are built with the library's macro and payload templates, and the tests
 * turn a `VkResult` into them with `from`, then compare the variant, `code()` and the two
 * renderings: `{}` for the description and `{:?}` for the variant name. A result that a type does
 * not list ends the process, so those cases run as death tests that match the exit code and the
 * message on stderr.
 */
#include "brindok_core/util/error.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fatal/fatal.hpp"

// Error enumerations shaped like the ones the library's modules declare.
namespace test_errors {

BRINDOK_ERROR_ENUM(FenceError,
    (ERROR_OUT_OF_HOST_MEMORY),
    (ERROR_OUT_OF_DEVICE_MEMORY),
    (ERROR_DEVICE_LOST));

// The same three codes as FenceError, so only the type name in a fatal message can tell the two
// apart.
BRINDOK_ERROR_ENUM(QueueSubmitError,
    (ERROR_OUT_OF_HOST_MEMORY),
    (ERROR_OUT_OF_DEVICE_MEMORY),
    (ERROR_DEVICE_LOST));

// A positive code, an alias name and a variant that is not a code.
BRINDOK_ERROR_ENUM(MixedError,
    (ERROR_PIPELINE_COMPILE_REQUIRED_EXT),
    (ERROR_FRAGMENTATION_EXT),
    (NoSuitableMemoryType, "Suitable memory type could not be found"));

// Only variants that are not codes: no command's result.
BRINDOK_ERROR_ENUM(SharingModeError,
    (ZeroQueues, "Must specify at least one queue"),
    (NotUnique, "All specified queue families must be unique"));

// The code half of InstanceError below. Its own name must not show up in messages, which name the
// outer type instead.
BRINDOK_ERROR_ENUM(InstanceErrorCode,
    (ERROR_OUT_OF_HOST_MEMORY),
    (ERROR_EXTENSION_NOT_PRESENT));

struct LoadErrorTag {
    // Printed by `{:?}` in front of the value in parentheses, as in `LoadError(["vkFoo",
    // "vkBar"])`.
    static constexpr std::string_view name = "LoadError";
    // With this member present, `{}` prints the fixed sentence and leaves the strings out.
    // WrappedTag has no such member, so its `{}` prints whatever the inner error prints.
    static constexpr std::string_view text = "Instance load error.";
};
using LoadError = brindok_core::util::error::Payload<LoadErrorTag, std::vector<std::string>>;

// A payload whose display is the payload's own.
struct WrappedTag {
    // Seen only in the `{:?}` form, as in `AllocationError(NoSuitableMemoryType)`.
    static constexpr std::string_view name = "AllocationError";
};
using Wrapped = brindok_core::util::error::Payload<WrappedTag, MixedError>;

// Holds either a code from InstanceErrorCode or one of the two payloads. The class passes itself
// as the first template argument, so that `from` in the base can return an InstanceError and name
// it in messages.
class InstanceError
    : public brindok_core::util::error::PayloadError<InstanceError, InstanceErrorCode, LoadError,
                                                     Wrapped> {
public:
    using PayloadError::PayloadError;
    // The text put into "Cannot create InstanceError from ..." when a result is not listed.
    static constexpr std::string_view type_name = "InstanceError";
};

// Codes from the registry for the commands named, between written variants.
BRINDOK_ERROR_ENUM(AcquireError, (TIMEOUT), BRINDOK_ERROR_CODES_OF(vkAcquireNextImageKHR),
                   (Retired, "Retired"));
// The registry lists VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS_KHR for both.
BRINDOK_ERROR_ENUM(BufferErrorCode, BRINDOK_ERROR_CODES_OF(vkCreateBuffer, vkBindBufferMemory));

}  // namespace test_errors

namespace {

using test_errors::FenceError;
using test_errors::InstanceError;
using test_errors::MixedError;

// One byte cannot hold a 32-bit VkResult such as -1000011001, so `code()` has to look the result
// up from the variant and cannot simply return a stored one.
static_assert(sizeof(FenceError) == 1);

TEST(ErrorEnum, ListedCodesBecomeTheirVariants) {
    struct Case {
        VkResult result;
        FenceError expected;
        std::string_view display, debug;
    };
    // The third description keeps the raw cross-reference marker in angle brackets, so the text is
    // passed through without clean-up.
    const Case cases[] = {
        {VK_ERROR_OUT_OF_HOST_MEMORY, FenceError::ERROR_OUT_OF_HOST_MEMORY,
         "A host memory allocation has failed", "ERROR_OUT_OF_HOST_MEMORY"},
        {VK_ERROR_OUT_OF_DEVICE_MEMORY, FenceError::ERROR_OUT_OF_DEVICE_MEMORY,
         "A device memory allocation has failed", "ERROR_OUT_OF_DEVICE_MEMORY"},
        {VK_ERROR_DEVICE_LOST, FenceError::ERROR_DEVICE_LOST,
         "The logical device has been lost. See <<devsandqueues-lost-device>>", "ERROR_DEVICE_LOST"},
    };
    for (const Case& c : cases) {
        const FenceError error = FenceError::from(c.result);
        EXPECT_EQ(error, c.expected) << c.debug;
        // The round trip must give back the same result that went in.
        EXPECT_EQ(error.code(), c.result);
        EXPECT_EQ(fmt::format("{}", error), c.display);
        EXPECT_EQ(fmt::format("{:?}", error), c.debug);
    }
    // Guards against an equality that holds for every pair, which the loop above would not notice.
    EXPECT_NE(FenceError::from(VK_ERROR_OUT_OF_HOST_MEMORY), FenceError::ERROR_DEVICE_LOST);
}

// What any command with a result may return comes after the declared
// variants of every enumeration with a code, and of no other.
TEST(ErrorEnum, EveryEnumerationWithACodeListsTheCodesAnyCommandMayReturn) {
    const auto names = [](const auto& variants) {
        std::vector<std::string> list;
        for (const auto& variant : variants) list.emplace_back(variant.name);
        return list;
    };
    // Three declared variants come first, then the two common codes, five in all. The declared
    // ones keep their positions.
    EXPECT_EQ(names(FenceError::variants),
              (std::vector<std::string>{"ERROR_OUT_OF_HOST_MEMORY", "ERROR_OUT_OF_DEVICE_MEMORY", "ERROR_DEVICE_LOST",
                                        "ERROR_UNKNOWN", "ERROR_VALIDATION_FAILED_EXT"}));
    // The common codes go behind the last written variant even when that one is not a code.
    EXPECT_EQ(names(MixedError::variants),
              (std::vector<std::string>{"ERROR_PIPELINE_COMPILE_REQUIRED_EXT", "ERROR_FRAGMENTATION_EXT",
                                        "NoSuitableMemoryType", "ERROR_UNKNOWN", "ERROR_VALIDATION_FAILED_EXT"}));
    // Without a single code in the list nothing is appended, so these errors cannot come out of a
    // command's result.
    EXPECT_EQ(names(test_errors::SharingModeError::variants),
              (std::vector<std::string>{"ZeroQueues", "NotUnique"}));

    // FenceError never writes this code in its declaration, yet `from` accepts it because it was
    // appended.
    const FenceError unknown = FenceError::from(VK_ERROR_UNKNOWN);
    EXPECT_EQ(unknown, FenceError::ERROR_UNKNOWN);
    EXPECT_EQ(fmt::format("{} / {:?}", unknown, unknown),
              "An unknown error has occurred, due to an implementation or application bug / ERROR_UNKNOWN");
    // InstanceError gets the appended codes through InstanceErrorCode. This code has no
    // description, so `{}` falls back to its name without the `VK_` prefix and both renderings are
    // equal.
    const InstanceError validation = InstanceError::from(VK_ERROR_VALIDATION_FAILED_EXT);
    EXPECT_EQ(validation, test_errors::InstanceErrorCode::ERROR_VALIDATION_FAILED_EXT);
    // Named, so never the bare number -1000011001.
    EXPECT_EQ(fmt::format("{} / {:?}", validation, validation),
              "ERROR_VALIDATION_FAILED_EXT / ERROR_VALIDATION_FAILED_EXT");
}

TEST(ErrorEnum, CodesOfCommandsComeFromTheRegistryInTheirPlace) {
    const auto names = [](const auto& variants) {
        std::vector<std::string> list;
        for (const auto& variant : variants) list.emplace_back(variant.name);
        return list;
    };
    using test_errors::AcquireError;
    // TIMEOUT is written by hand, the next six come from the registry, Retired is written again,
    // and the last two are the common codes. The registry's codes are spliced in where the macro
    // stands and are not moved to an end.
    EXPECT_EQ(names(AcquireError::variants),
              (std::vector<std::string>{"TIMEOUT", "ERROR_OUT_OF_HOST_MEMORY", "ERROR_OUT_OF_DEVICE_MEMORY",
                                        "ERROR_DEVICE_LOST", "ERROR_OUT_OF_DATE_KHR", "ERROR_SURFACE_LOST_KHR",
                                        "ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT", "Retired", "ERROR_UNKNOWN",
                                        "ERROR_VALIDATION_FAILED_EXT"}));
    // The enumeration also remembers which commands its codes came from, by their full names.
    EXPECT_EQ(std::vector<std::string_view>(AcquireError::commands.begin(), AcquireError::commands.end()),
              std::vector<std::string_view>{"vkAcquireNextImageKHR"});
    EXPECT_EQ(AcquireError::from(VK_ERROR_OUT_OF_DATE_KHR), AcquireError::ERROR_OUT_OF_DATE_KHR);
    EXPECT_EQ(fmt::format("{} / {:?}", AcquireError(AcquireError::Retired), AcquireError(AcquireError::TIMEOUT)),
              "Retired / TIMEOUT");

    // Codes the registry gives by an alias are named by what they alias;
    // two commands' codes come once each.
    using test_errors::BufferErrorCode;
    // The two commands share codes, but a duplicate is dropped: three distinct codes plus the two
    // common ones make five variants.
    EXPECT_EQ(names(BufferErrorCode::variants),
              (std::vector<std::string>{"ERROR_OUT_OF_HOST_MEMORY", "ERROR_OUT_OF_DEVICE_MEMORY",
                                        "ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS", "ERROR_UNKNOWN",
                                        "ERROR_VALIDATION_FAILED_EXT"}));
    // Commands are counted as named, even though their codes overlap.
    EXPECT_EQ(BufferErrorCode::commands.size(), 2u);
    // A list written out names no command.
    EXPECT_TRUE(FenceError::commands.empty());
}

TEST(ErrorEnum, CodeNamesAliasesAndOtherVariants) {
    // The result is spelled by its core name and the variant by its older alias. Both have the
    // same value, so the lookup finds the variant, while `{}` prints the core name because the
    // code has no description.
    const MixedError compile = MixedError::from(VK_PIPELINE_COMPILE_REQUIRED_EXT);
    EXPECT_EQ(compile, MixedError::ERROR_PIPELINE_COMPILE_REQUIRED_EXT);
    EXPECT_EQ(fmt::format("{}", compile), "PIPELINE_COMPILE_REQUIRED");

    // The variant keeps the name it was declared with, the alias.
    const MixedError fragmentation = MixedError::from(VK_ERROR_FRAGMENTATION);
    EXPECT_EQ(fmt::format("{:?}", fragmentation), "ERROR_FRAGMENTATION_EXT");
    // The display goes by the code and not by the variant, so the alias suffix is gone here.
    EXPECT_EQ(fmt::format("{}", fragmentation), "ERROR_FRAGMENTATION");

    const MixedError other = MixedError::NoSuitableMemoryType;
    // An empty optional keeps this case apart from every real result, including VK_SUCCESS, which
    // is zero.
    EXPECT_EQ(other.code(), std::nullopt);
    EXPECT_EQ(fmt::format("{}", other), "Suitable memory type could not be found");
    EXPECT_EQ(fmt::format("{:?}", other), "NoSuitableMemoryType");
}

TEST(ErrorEnumDeathTest, UnlistedCodesStopNamingTheType) {
    // The type's name and the description of the rejected code both appear in the message. The
    // anchors make sure nothing else is written to stderr, and exit code 1 shows an orderly exit
    // and not an abort signal.
    EXPECT_EXIT((void)FenceError::from(VK_NOT_READY), testing::ExitedWithCode(1),
                "^internal error: entered unreachable code: Cannot create FenceError from A fence or "
                "query has not yet completed\n$");
    // Success is not an error either, so a caller must check the result before it calls `from`.
    EXPECT_EXIT((void)FenceError::from(VK_SUCCESS), testing::ExitedWithCode(1),
                "^internal error: entered unreachable code: Cannot create FenceError from Command "
                "completed successfully\n$");
    // A code without a description is named in the message by its bare name.
    EXPECT_EXIT((void)test_errors::QueueSubmitError::from(VK_ERROR_OUT_OF_DATE_KHR),
                testing::ExitedWithCode(1),
                "^internal error: entered unreachable code: Cannot create QueueSubmitError from "
                "ERROR_OUT_OF_DATE_KHR\n$");
    // A non-code variant is never reached from a result.
    EXPECT_EXIT((void)MixedError::from(static_cast<VkResult>(0)), testing::ExitedWithCode(1),
                "Cannot create MixedError from Command completed successfully\n$");
}

TEST(ErrorEnumDeathTest, FatalStopAppendsTheDisplay) {
    // `fatal` joins the message and the error with a colon and a space and prints the error as
    // `{}` would; `fatal_debug` below uses the `{:?}` form.
    EXPECT_EXIT(platform::fatal("Could not create fence", FenceError::from(VK_ERROR_OUT_OF_HOST_MEMORY)),
                testing::ExitedWithCode(1),
                "^Could not create fence: A host memory allocation has failed\n$");
    EXPECT_EXIT(platform::fatal_debug("Could not create fence", FenceError(FenceError::ERROR_DEVICE_LOST)),
                testing::ExitedWithCode(1), "^Could not create fence: ERROR_DEVICE_LOST\n$");
}

TEST(PayloadError, CodesAndPayloadsRenderByTheSameRules) {
    // The comparison on the next line is made directly with a value of the code enumeration,
    // without unwrapping the outer error.
    const InstanceError missing = InstanceError::from(VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_TRUE(missing == test_errors::InstanceErrorCode::ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_EQ(fmt::format("{}", missing), "Extension specified does not exist");
    EXPECT_EQ(fmt::format("{:?}", missing), "ERROR_EXTENSION_NOT_PRESENT");

    // The inner braces fill the vector, so the payload has two separate strings; the size and the
    // `{:?}` check below confirm it.
    const InstanceError load = test_errors::LoadError{{"vkFoo", "vkBar"}};
    EXPECT_EQ(load.code(), std::nullopt);
    // Must stop the test on failure, because the next line dereferences the pointer.
    ASSERT_NE(load.payload<test_errors::LoadError>(), nullptr);
    EXPECT_EQ(load.payload<test_errors::LoadError>()->value.size(), 2u);
    EXPECT_EQ(fmt::format("{}", load), "Instance load error.");
    EXPECT_EQ(fmt::format("{:?}", load), "LoadError([\"vkFoo\", \"vkBar\"])");

    // The wrapped error is itself a variant without a code, so its written text has to pass
    // through two layers to reach `{}`.
    const InstanceError wrapped = test_errors::Wrapped{MixedError::NoSuitableMemoryType};
    EXPECT_EQ(fmt::format("{}", wrapped), "Suitable memory type could not be found");
    EXPECT_EQ(fmt::format("{:?}", wrapped), "AllocationError(NoSuitableMemoryType)");
}

TEST(PayloadErrorDeathTest, UnlistedCodesStopNamingTheOuterType) {
    // Device loss is missing from InstanceErrorCode and is not one of the appended codes. The
    // message must say InstanceError, the type the caller used.
    EXPECT_EXIT((void)InstanceError::from(VK_ERROR_DEVICE_LOST), testing::ExitedWithCode(1),
                "^internal error: entered unreachable code: Cannot create InstanceError from The "
                "logical device has been lost. See <<devsandqueues-lost-device>>\n$");
}

}  // namespace
