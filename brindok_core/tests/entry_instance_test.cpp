// The loader entry, instance creation and destruction, and debug reporting,
// on lavapipe behind the test layer.
#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/entry/entry.hpp"
#include "brindok_core/instance/debug.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/tests/core_fixture.hpp"

namespace {

using namespace brindok_core;
using brindok_core::test::clear_record;
using brindok_core::test::inject;
using brindok_core::test::make_entry;
using brindok_core::test::make_instance;
using brindok_core::test::recorded_calls;
using brindok_core::test::recorded_calls_of;
using gorlet::test::layer::calls_in_order;
using gorlet::test::layer::find_call;
using gorlet::test::layer::Injection;
using instance::debug::DebugCallback;
using instance::Instance;
using instance::error::InstanceError;
using util::fmt::VkVersion;

// Exercises the entry and instance types through their public calls and judges them by rendered
// text, by error variants and by the calls the test layer saw. The layer's record and its
// injections are state the tests share: a test that reads the record clears it first, and an
// injection is set before the call it should hit. Where destruction matters, the instance lives in
// an inner block and the record is read after that block. The tests at the end create no instance
// and check value types, report formatting and the default callback directly.
instance::ApplicationInfo application(std::string name = "app") {
    return {.application_name = std::move(name),
            .engine_name = "engine",
            .application_version = VkVersion::create(0, 1, 0),
            .engine_version = VkVersion::create(0, 1, 0),
            .api_version = VkVersion::create(1, 2, 0)};
}

// Tests that install a debug callback must enable this, because the debug report commands may only
// be used on an instance created with the extension.
constexpr std::array<const char*, 1> debug_report_extension{VK_EXT_DEBUG_REPORT_EXTENSION_NAME};

// Takes the field as an array reference, so N is its true size; a plain char pointer would not
// match the template.
template <std::size_t N>
void copy_text(char (&field)[N], const char* text) {
    // The copy below writes at most N - 1 bytes, so the last byte stays zero from here. In a field
    // of 256 bytes, a text of 300 is cut to 255 and still terminated.
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

TEST(Entry, ListsTheLoadersLayersAndExtensionsAndItsVersion) {
    const entry::Entry entry = make_entry();
    const auto version = entry.instance_version();
    ASSERT_TRUE(version.has_value());
    // Only a lower bound, since the installed loader decides the version and may be newer.
    EXPECT_GE(*version, VkVersion::create(1, 2, 0));

    const auto layers = entry.instance_layers();
    ASSERT_TRUE(layers.has_value());
    std::vector<std::string> layer_lines;
    // Each element is a result of its own: converting one layer can fail, for instance on text
    // that is not UTF-8, so it is checked before it is dereferenced.
    for (const auto& layer : *layers) {
        ASSERT_TRUE(layer.has_value());
        layer_lines.push_back(fmt::format("{}", *layer));
    }
    // Passes only if the loader finds the test layer, which the recording and injecting tests
    // below depend on. On failure the joined list shows which layers were found.
    EXPECT_NE(std::find(layer_lines.begin(), layer_lines.end(),
                        "VK_LAYER_GORLET_test v1.3.239 (impl. v0.0.1): Gorlet test layer: records "
                        "calls, injects results"),
              layer_lines.end())
        << fmt::format("{}", fmt::join(layer_lines, "\n"));

    const auto extensions = entry.instance_extensions();
    ASSERT_TRUE(extensions.has_value());
    // Without this flag a list lacking the extension would pass, because the comparison inside the
    // loop would never run.
    bool debug_report = false;
    for (const auto& extension : *extensions) {
        ASSERT_TRUE(extension.has_value());
        if (extension->extension_name == VK_EXT_DEBUG_REPORT_EXTENSION_NAME) {
            debug_report = true;
            // An extension's version is a plain counter, not a packed version. Read as packed, a
            // number below 4096 fits in the 12 patch bits, so 10 renders as v0.0.10.
            EXPECT_EQ(fmt::format("{}", *extension),
                      fmt::format("VK_EXT_debug_report v0.0.{}", extension->spec_version.value()));
        }
    }
    EXPECT_TRUE(debug_report);
}

TEST(Entry, MissingLibraryIsALoadErrorWithThePlatformsText) {
    const auto entry = entry::Entry::open("libgorlet_no_such_loader.so.1");
    ASSERT_FALSE(entry.has_value());
    // The loading error of the platform names the file it looked for, so the name must survive
    // into the message.
    EXPECT_NE(entry.error().message.find("libgorlet_no_such_loader.so.1"), std::string::npos)
        << entry.error().message;
    EXPECT_EQ(fmt::format("{:?}", entry.error()),
              fmt::format("LibraryLoadError({:?})", entry.error().message));
}

// A loader of Vulkan 1.0, which has no vkEnumerateInstanceVersion.
PFN_vkGetInstanceProcAddr real_get_instance_proc_addr = nullptr;
// A plain function pointer cannot carry state, so the real lookup is reached through the global
// above. All names but one are forwarded unchanged.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL loader_1_0(VkInstance instance, const char* name) {
    // A null result is how this lookup reports a command it does not have.
    if (std::strcmp(name, "vkEnumerateInstanceVersion") == 0) return nullptr;
    return real_get_instance_proc_addr(instance, name);
}

TEST(Entry, LoaderWithoutInstanceVersionIsVulkan10) {
    const entry::Entry real = make_entry();
    // Must be set before loader_1_0 is first called for any other command, since it calls through
    // this pointer without a null check.
    real_get_instance_proc_addr = real.get_instance_proc_addr();
    const entry::Entry old = entry::Entry::from_loader(nullptr, &loader_1_0);
    // The absent command is read as version 1.0.0, not as an error; value() would throw if it were
    // one.
    EXPECT_EQ(fmt::format("{:?}", old.instance_version().value()), "v1.0.0");
    EXPECT_EQ(fmt::format("{:?}", old), "Entry { entry: <global entry points> }");
}

TEST(EnumerateProperties, RenderAsNameAndVersions) {
    VkLayerProperties layer{};
    copy_text(layer.layerName, "VK_LAYER_X");
    // Variant 0, major 1, minor 2, patch 135. The variant does not show in the rendering v1.2.135.
    layer.specVersion = VK_MAKE_API_VERSION(0, 1, 2, 135);
    // The bare number 1 lies in the lowest bits of a packed version, which hold the patch, hence
    // v0.0.1 below.
    layer.implementationVersion = 1;
    copy_text(layer.description, "Example");
    const auto converted = entry::enumerate::InstanceLayerProperties::from(layer);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(fmt::format("{}", *converted), "VK_LAYER_X v1.2.135 (impl. v0.0.1): Example");
    EXPECT_EQ(fmt::format("{:?}", *converted),
              "InstanceLayerProperties { layer_name: VK_LAYER_X, spec_version: v1.2.135, "
              "implementation_version: v0.0.1, description: Example }");

    // The byte 0xff cannot occur in UTF-8, so the conversion has to fail on it.
    copy_text(layer.description, "bad \xff text");
    const auto bad = entry::enumerate::InstanceLayerProperties::from(layer);
    ASSERT_FALSE(bad.has_value());
    // Counts the bytes before the broken one: "bad " with its space is 4 bytes, at offsets 0 to 3.
    EXPECT_EQ(bad.error().valid_up_to, 4u);

    VkExtensionProperties extension{};
    copy_text(extension.extensionName, "VK_KHR_surface");
    extension.specVersion = 25;
    const auto surface = entry::enumerate::InstanceExtensionProperties::from(extension);
    ASSERT_TRUE(surface.has_value());
    // The counter 25 is shown as a patch number, in the same way as the layer's implementation
    // version.
    EXPECT_EQ(fmt::format("{}", *surface), "VK_KHR_surface v0.0.25");
    EXPECT_EQ(fmt::format("{:?}", *surface),
              "InstanceExtensionProperties { extension_name: VK_KHR_surface, spec_version: v0.0.25 }");
}

TEST(Instance, WithoutDebugCallbackDestructionOnlyDestroysTheInstance) {
    clear_record();
    {
        // The inner block makes the instance's lifetime end before the record is read, so the
        // destruction calls are in it.
        const auto instance = make_instance();
        EXPECT_FALSE(instance->debug().has_value());
        EXPECT_NE(instance->handle(), VK_NULL_HANDLE);
        const std::string rendering = fmt::format("{:?}", instance);
        // Doubled braces are literal braces to fmt; only the handle's hex digits are filled in,
        // because they differ from run to run.
        EXPECT_EQ(rendering,
                  fmt::format("Instance {{ entry: Entry {{ entry: <global entry points> }}, instance: "
                              "<INSTANCE 0x{:x}>, host_memory_allocator: "
                              "HostMemoryAllocator(Unspecified), debug: None }}",
                              reinterpret_cast<std::uintptr_t>(instance->handle())));
    }
    const auto calls = recorded_calls();
    EXPECT_TRUE(calls_in_order(calls, {{"vkCreateInstance"}, {"vkDestroyInstance"}}));
    // The order check above names only the two instance commands, so the absence of both callback
    // commands is checked separately.
    EXPECT_FALSE(find_call(calls, {"vkCreateDebugReportCallbackEXT"}));
    EXPECT_FALSE(find_call(calls, {"vkDestroyDebugReportCallbackEXT"}));
}

TEST(Instance, DefaultDebugCallbackIsDestroyedBeforeTheInstance) {
    clear_record();
    // Kept outside the block because the handle is still needed for the comparison after the
    // instance is gone.
    VkDebugReportCallbackEXT callback = VK_NULL_HANDLE;
    {
        const auto instance = make_instance(debug_report_extension, DebugCallback::Default());
        ASSERT_TRUE(instance->debug().has_value());
        callback = instance->debug()->callback;
        EXPECT_NE(callback, VK_NULL_HANDLE);
        // Searches for the debug part alone; the rest of the rendering is covered by the test
        // without a callback.
        EXPECT_NE(fmt::format("{:?}", instance).find(fmt::format(
                      "debug: Some(InstanceDebug {{ loader: ExtDebugReportTable, callback: "
                      "<DEBUG_REPORT_CALLBACK_EXT 0x{:x}>, host_memory_allocator: "
                      "HostMemoryAllocator(Unspecified) }})",
                      util::handle_bits(callback))),
                  std::string::npos);
        // A report the library's callback takes and lets pass.
        instance->debug()->loader.vkDebugReportMessageEXT(
            instance->handle(), VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT,
            VK_DEBUG_REPORT_OBJECT_TYPE_INSTANCE_EXT, 0, 0, 0, "test", "a report");
    }
    // The layer records handles as numbers, so the handle is turned into its bits to be compared
    // with them.
    const std::uint64_t handle = util::handle_bits(callback);
    const auto calls = recorded_calls();
    // The same handle must appear as the output of the creation and as the argument of the
    // destruction, which ties both calls to one callback. Vulkan requires an instance's child
    // objects to be destroyed before the instance itself.
    EXPECT_TRUE(calls_in_order(calls, {{"vkCreateInstance"},
                                       {"vkCreateDebugReportCallbackEXT", {{"out", handle}}},
                                       {"vkDestroyDebugReportCallbackEXT", {{"callback", handle}}},
                                       {"vkDestroyInstance"}}));
}

// Collects what collect_report receives; its address travels to the callback as pUserData.
struct Reports {
    std::vector<std::string> messages;
};

// Relies on user_data pointing to a live Reports, and copies the text into a string so that
// nothing depends on the caller's buffer afterwards. VK_FALSE lets the reporting call continue.
VKAPI_ATTR VkBool32 VKAPI_CALL collect_report(VkDebugReportFlagsEXT, VkDebugReportObjectTypeEXT,
                                              std::uint64_t, std::size_t, std::int32_t, const char*,
                                              const char* message, void* user_data) {
    static_cast<Reports*>(user_data)->messages.emplace_back(message);
    return VK_FALSE;
}

TEST(Instance, CustomDebugCallbackIsMadeExactlyAsGiven) {
    // Declared before the instance, so it is destroyed after it. Reports raised while the instance
    // is being torn down still find a live object.
    Reports reports;
    const VkDebugReportCallbackCreateInfoEXT info{
        .sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT,
        .pNext = nullptr,
        .flags = VK_DEBUG_REPORT_ERROR_BIT_EXT,
        .pfnCallback = &collect_report,
        .pUserData = &reports,
    };
    const auto instance = make_instance(debug_report_extension, DebugCallback::Custom(info));
    ASSERT_TRUE(instance->debug().has_value());
    const auto& loader = instance->debug()->loader;
    // The create info asks for the error bit only, so this warning has to be filtered out before
    // the callback.
    loader.vkDebugReportMessageEXT(instance->handle(), VK_DEBUG_REPORT_WARNING_BIT_EXT,
                                   VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 0, "test", "warning");
    loader.vkDebugReportMessageEXT(instance->handle(), VK_DEBUG_REPORT_ERROR_BIT_EXT,
                                   VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 0, "test", "error");
    // The report may reach the callback more than once on its way through
    // the loader; the warning must not reach it at all.
    EXPECT_FALSE(reports.messages.empty());
    // An empty list would pass this loop unchecked, which is why it is tested for emptiness first.
    for (const std::string& message : reports.messages) EXPECT_EQ(message, "error");
}

TEST(Instance, ZeroByteInANameIsNulErrorWithoutAnyVulkanCall) {
    clear_record();
    // Runs once for the application name and once for the engine name, as both have to become C
    // strings.
    for (const bool in_engine : {false, true}) {
        // Built anew in each round, so the zero byte of the first round does not remain in the
        // second. The explicit length 4 below keeps that byte in the string; without it the text
        // would end after "ab".
        instance::ApplicationInfo info = application();
        (in_engine ? info.engine_name : info.application_name) = std::string("ab\0c", 4);
        const auto instance = Instance::create(make_entry(), info, {}, {}, {}, DebugCallback::None());
        ASSERT_FALSE(instance.has_value());
        EXPECT_EQ(fmt::format("{}", instance.error()),
                  "Instance layer and/or extension strings could not be converted into CStr");
        // Positions count from zero: a is 0, b is 1, the zero byte is 2.
        EXPECT_EQ(fmt::format("{:?}", instance.error()), "NulError(NulByteError { position: 2 })");
        ASSERT_NE(instance.error().source(), nullptr);
        EXPECT_EQ(fmt::format("{}", *instance.error().source()),
                  "nul byte found in provided data at position: 2");
    }
    // Checked after both rounds: the names are converted before anything is asked of Vulkan, so a
    // bad name leaves nothing to undo.
    EXPECT_TRUE(recorded_calls().empty());
}

TEST(Instance, ListedCreationFailuresComeBackAsTheirVariants) {
    // Each name is used twice, as the result to inject and, without its prefix, as the expected
    // debug text.
    const std::pair<const char*, InstanceError::Code::Value> cases[] = {
        {"VK_ERROR_OUT_OF_HOST_MEMORY", InstanceError::Code::ERROR_OUT_OF_HOST_MEMORY},
        {"VK_ERROR_OUT_OF_DEVICE_MEMORY", InstanceError::Code::ERROR_OUT_OF_DEVICE_MEMORY},
        {"VK_ERROR_INITIALIZATION_FAILED", InstanceError::Code::ERROR_INITIALIZATION_FAILED},
        {"VK_ERROR_LAYER_NOT_PRESENT", InstanceError::Code::ERROR_LAYER_NOT_PRESENT},
        {"VK_ERROR_EXTENSION_NOT_PRESENT", InstanceError::Code::ERROR_EXTENSION_NOT_PRESENT},
        {"VK_ERROR_INCOMPATIBLE_DRIVER", InstanceError::Code::ERROR_INCOMPATIBLE_DRIVER},
    };
    for (const auto& [code, variant] : cases) {
        SCOPED_TRACE(code);
        // The form is command, @ with the number of the call to hit, and the result it gives.
        // Every round expects @1 to hit its own creation, so counting has to begin again with each
        // injection.
        inject(fmt::format("vkCreateInstance@1={}", code));
        const auto instance = Instance::create(make_entry(), application(), {}, {}, {}, {});
        ASSERT_FALSE(instance.has_value());
        EXPECT_TRUE(instance.error() == variant);
        // Cutting three characters removes "VK_": VK_ERROR_LAYER_NOT_PRESENT is rendered as
        // ERROR_LAYER_NOT_PRESENT.
        EXPECT_EQ(fmt::format("{:?}", instance.error()), std::string_view(code).substr(3));
    }
    // The real extension check of the loader gives the same variant.
    brindok_core::test::inject("");
    const std::array<const char*, 1> unknown{"VK_GORLET_no_such_extension"};
    // Layers come third and extensions fourth in this call, so the unknown name is passed as an
    // extension.
    const auto instance = Instance::create(make_entry(), application(), {}, unknown, {}, {});
    ASSERT_FALSE(instance.has_value());
    EXPECT_TRUE(instance.error() == InstanceError::Code::ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_EQ(fmt::format("{}", instance.error()), "Extension specified does not exist");
}

TEST(Instance, FailedDebugCallbackCreationDestroysTheNewInstance) {
    clear_record();
    // The first callback creation fails, at a point where the Vulkan instance exists already.
    inject("vkCreateDebugReportCallbackEXT@1=VK_ERROR_OUT_OF_HOST_MEMORY");
    const auto instance = Instance::create(make_entry(), application(), {}, debug_report_extension,
                                           {}, DebugCallback::Default());
    ASSERT_FALSE(instance.has_value());
    EXPECT_TRUE(instance.error() == InstanceError::Code::ERROR_OUT_OF_HOST_MEMORY);
    // The caller gets only an error and no object that could clean up, so the creating function
    // itself has to destroy the instance; otherwise it would leak.
    EXPECT_TRUE(calls_in_order(recorded_calls(), {{"vkCreateInstance"},
                                                  {"vkCreateDebugReportCallbackEXT"},
                                                  {"vkDestroyInstance"}}));
}

TEST(InstanceDeathTest, UnlistedCreationResultStops) {
    // The statement runs in a child process, so the injection set inside it does not reach the
    // tests that follow in the parent.
    EXPECT_DEATH(
        {
            inject("vkCreateInstance@1=VK_ERROR_DEVICE_LOST");
            (void)Instance::create(make_entry(), application(), {}, {}, {}, {});
        },
        "internal error: entered unreachable code: Cannot create InstanceError from The logical "
        "device has been lost. See <<devsandqueues-lost-device>>");
}

// The loader answers each vkEnumeratePhysicalDevices of the application by
// enumerating the devices itself, so the layer sees (and counts) more calls
// than the application makes. This is how many one count query costs.
std::size_t layer_calls_per_count_query(const util::Shared<Instance>& instance) {
    // Counting starts from an empty record. The query's calls stay in it afterwards, so a caller
    // that wants its own count has to clear it again.
    clear_record();
    std::uint32_t count = 0;
    // A null array asks for the number of devices only.
    EXPECT_EQ(instance->table().vkEnumeratePhysicalDevices(instance->handle(), &count, nullptr),
              VK_SUCCESS);
    EXPECT_GT(count, 0u);
    return recorded_calls_of("vkEnumeratePhysicalDevices").size();
}

TEST(Instance, PhysicalDeviceEnumerationFailureLeavesTheInstanceUsable) {
    const auto instance = make_instance();
    const std::size_t per_query = layer_calls_per_count_query(instance);
    // With zero here, the injection below would be @1 and hit the count query instead of the fill
    // call.
    ASSERT_GT(per_query, 0u);

    // The count query goes through; the first call the loader makes for the
    // fill call fails.
    clear_record();
    // If a query costs 2 layer calls, this is @3: the calls at indexes 0 and 1 succeed and the one
    // at index 2 fails.
    inject(fmt::format("vkEnumeratePhysicalDevices@{}=VK_ERROR_INITIALIZATION_FAILED", per_query + 1));
    const auto failed = Instance::physical_devices(instance);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(fmt::format("{:?}", failed.error()), "ERROR_INITIALIZATION_FAILED");
    // Only the local variable still shares the instance, so the failed enumeration left no device
    // or other owner behind.
    EXPECT_EQ(instance.use_count(), 1u);
    const auto calls = recorded_calls_of("vkEnumeratePhysicalDevices");
    // Ensures that index per_query exists before it is read below.
    ASSERT_GT(calls.size(), per_query);
    for (std::size_t i = 0; i < per_query; ++i) EXPECT_EQ(calls[i].result, "VK_SUCCESS") << calls[i].line;
    EXPECT_EQ(calls[per_query].injection, Injection::skipped) << calls[per_query].line;

    // Removes the injection, so that the second attempt on the same instance reaches the driver.
    inject("");
    const auto devices = Instance::physical_devices(instance);
    ASSERT_TRUE(devices.has_value());
    ASSERT_FALSE(devices->empty());
    // Each returned device holds one share of the instance: with one device the count is 2, with
    // three it is 4.
    EXPECT_EQ(instance.use_count(), 1u + devices->size());
}

TEST(ApplicationInfo, RendersItsFiveFieldsInOrder) {
    // The debug form quotes the two names but not the versions.
    EXPECT_EQ(fmt::format("{:?}", application()),
              "ApplicationInfo { application_name: \"app\", engine_name: \"engine\", "
              "application_version: v0.1.0, engine_version: v0.1.0, api_version: v1.2.0 }");
}

TEST(DebugCallback, ChoicesGiveTheirCreateInfos) {
    // A default-constructed choice means no callback, which is why other tests can pass empty
    // braces for it.
    EXPECT_FALSE(DebugCallback().create_info().has_value());
    EXPECT_EQ(fmt::format("{:?}", DebugCallback()), "DebugCallback(None)");

    const auto defaults = DebugCallback::Default().create_info();
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->sType, VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT);
    // All five report bits together: 1 + 2 + 4 + 8 + 16 = 31, which is 0x1F.
    EXPECT_EQ(defaults->flags, 0x1Fu);
    EXPECT_EQ(defaults->pfnCallback, &instance::debug::default_debug_callback);
    EXPECT_EQ(defaults->pUserData, nullptr);
    EXPECT_EQ(fmt::format("{:?}", DebugCallback::Default()), "DebugCallback(Default)");

    // Only its address matters, as a recognisable user pointer; the callback is never called in
    // this test.
    int user = 0;
    const VkDebugReportCallbackCreateInfoEXT info{
        .sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT,
        .pNext = nullptr,
        .flags = VK_DEBUG_REPORT_ERROR_BIT_EXT,
        .pfnCallback = &collect_report,
        .pUserData = &user,
    };
    const auto custom = DebugCallback::Custom(info).create_info();
    ASSERT_TRUE(custom.has_value());
    EXPECT_EQ(std::memcmp(&*custom, &info, sizeof info), 0);
    // The error bit is 0x8. Both addresses are known only at run time, so they are formatted into
    // the expected text, and the function pointer is cast because fmt::ptr prints object pointers.
    EXPECT_EQ(fmt::format("{:?}", DebugCallback::Custom(info)),
              fmt::format("DebugCallback(Custom {{ info: VkDebugReportCallbackCreateInfoEXT {{ "
                          "sType: 1000011000, pNext: 0x0, flags: 0x8, pfnCallback: {}, pUserData: "
                          "{} }} }})",
                          fmt::ptr(reinterpret_cast<const void*>(&collect_report)),
                          fmt::ptr(&user)));
}

TEST(DebugReportLine, JoinsMarkPrefixPlaceObjectAndMessage) {
    struct Case {
        // Decides only whether the {PERF} mark is put in front.
        VkDebugReportFlagsEXT flags;
        // An unknown type drops the object part even if the handle is not zero, as the rows with 7
        // and 0x99 show; a value without a name is printed as its number.
        VkDebugReportObjectTypeEXT type;
        std::uint64_t object;
        // Printed in decimal before the code, so location 12 and code -3 give (12:-3).
        std::size_t location;
        std::int32_t code;
        const char* prefix;
        const char* message;
        const char* line;
    };
    // Literals are split after \xff and \xbd because the f of "fix" would otherwise be read as
    // another hex digit. In the last row \xed may not be followed by \xa0, so those three bytes
    // are three broken sequences and give three replacements, while \xe2\x82\xac is valid and
    // stays as it is. The empty prefix there still leaves its space.
    const Case cases[] = {
        {VK_DEBUG_REPORT_WARNING_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT, 5, 0, 4,
         "Validation", "buffer too small", "Validation (0:4) <BUFFER 0x5> buffer too small"},
        {VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_COMMAND_BUFFER_EXT,
         0xabc, 12, -3, "Perf", "slow", "{PERF} Perf (12:-3) <COMMAND_BUFFER 0xabc> slow"},
        // Performance mark only for exactly the performance bit.
        {VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT | VK_DEBUG_REPORT_ERROR_BIT_EXT,
         VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 7, 1, 2, "L", "m", "L (1:2) m"},
        {VK_DEBUG_REPORT_ERROR_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0x99, 3, 1, "Loader",
         "no object part", "Loader (3:1) no object part"},
        {VK_DEBUG_REPORT_INFORMATION_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_SURFACE_KHR_EXT, 0x1f00, 0,
         0, "P", "t", "P (0:0) <SURFACE_KHR 0x1f00> t"},
        {VK_DEBUG_REPORT_INFORMATION_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_DEBUG_REPORT_CALLBACK_EXT_EXT,
         1, 0, 0, "P", "t", "P (0:0) <DEBUG_REPORT_CALLBACK_EXT 0x1> t"},
        {VK_DEBUG_REPORT_INFORMATION_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_SAMPLER_YCBCR_CONVERSION_EXT,
         2, 0, 0, "P", "t", "P (0:0) <SAMPLER_YCBCR_CONVERSION 0x2> t"},
        {VK_DEBUG_REPORT_INFORMATION_BIT_EXT, static_cast<VkDebugReportObjectTypeEXT>(31), 2, 0, 0,
         "P", "t", "P (0:0) <31 0x2> t"},
        // Invalid UTF-8: one replacement character per broken sequence.
        {VK_DEBUG_REPORT_DEBUG_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 0,
         "Pre\xff" "fix", "a\xe2\x82 b\xc3", "Pre\xef\xbf\xbd" "fix (0:0) a\xef\xbf\xbd b\xef\xbf\xbd"},
        {VK_DEBUG_REPORT_DEBUG_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 0, "",
         "\xed\xa0\x80 \xe2\x82\xac", " (0:0) \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(instance::debug::debug_report_line(c.flags, c.type, c.object, c.location, c.code,
                                                     c.prefix, c.message),
                  c.line);
    }
}

TEST(DefaultDebugCallback, LetsTheReportingCallGoOn) {
    // Each of the five known bits on its own, which is the only form of flags the callback
    // accepts.
    for (const VkDebugReportFlagsEXT flags : {0x1u, 0x2u, 0x4u, 0x8u, 0x10u}) {
        // Prefix and message are both invalid UTF-8, so this also shows that broken text does not
        // stop the callback. VK_TRUE would ask for the reporting call to be aborted.
        EXPECT_EQ(instance::debug::default_debug_callback(flags, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT,
                                                          0, 0, 0, "\xff", "\xfe", nullptr),
                  VK_FALSE);
    }
}

TEST(DefaultDebugCallbackDeathTest, FlagsThatAreNotOneKnownBitStop) {
    // No bit at all, two known bits together (1 + 2), and one bit above the five known ones.
    for (const VkDebugReportFlagsEXT flags : {0x0u, 0x3u, 0x20u}) {
        // The anchors demand that the child's error output is exactly this line, so no report may
        // be printed before the stop.
        EXPECT_DEATH((void)instance::debug::default_debug_callback(
                         flags, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 0, "p", "m", nullptr),
                     "^internal error: entered unreachable code\n$");
    }
}

}  // namespace
