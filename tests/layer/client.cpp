/*
 * Prepares a Vulkan layer for a test and reads back what it recorded. Settings become either a
 * list of environment variables for a child process or, in this process, variables plus calls to
 * control functions looked up in the layer's library, which is loaded once and kept in a static.
 * For the record, the log's text goes line by line through the parser into calls, and matches then
 * search those calls by command and handle. Field lookups return views into the strings of a call,
 * so the calls must outlive what is read from them.
 */
#include "tests/layer/client.hpp"

#include "tests/layer/record_fields.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <dlfcn.h>

namespace gorlet::test::layer {

namespace {

using ControlFunction = const char* (*)(const char*);

// Each function takes a C string and returns null on success or the text of an error, which is how
// `control` reads it.
struct Controls {
    ControlFunction set_injections = nullptr;
    ControlFunction set_log = nullptr;
    ControlFunction set_memory_types = nullptr;
};

// The same path as the manifest's, so the loader finds this very library
// already loaded; it is never closed (the layer stays resident anyway).
std::expected<Controls, std::string> controls() {
    // Initialised on the first call only. A failure is kept as well, so every later call returns
    // the same error without trying to load again.
    static std::expected<Controls, std::string> loaded = []() -> std::expected<Controls, std::string> {
        void* library = dlopen(GORLET_TEST_LAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return std::unexpected(fmt::format("cannot load the test layer: {}", dlerror()));
        Controls c;
        c.set_injections = reinterpret_cast<ControlFunction>(dlsym(library, "gorlet_test_layer_set_injections"));
        c.set_log = reinterpret_cast<ControlFunction>(dlsym(library, "gorlet_test_layer_set_log"));
        c.set_memory_types = reinterpret_cast<ControlFunction>(dlsym(library, "gorlet_test_layer_set_memory_types"));
        // One missing symbol rejects the whole set, so whoever gets a `Controls` can call its
        // three pointers without a null check.
        if (c.set_injections == nullptr || c.set_log == nullptr || c.set_memory_types == nullptr)
            return std::unexpected(std::string("the test layer lacks its control functions"));
        return c;
    }();
    return loaded;
}

// The function is named by a pointer to member because its address is known only after `controls`
// has loaded the library. The error text is copied into a string before returning.
std::expected<void, std::string> control(ControlFunction Controls::*function, const std::string& argument) {
    const auto c = controls();
    if (!c) return std::unexpected(c.error());
    if (const char* error = ((*c).*function)(argument.c_str())) return std::unexpected(std::string(error));
    return {};
}

// The list is separated by colons and this layer comes first, which puts it nearer the application
// than the validation layer.
std::string layer_list(const Settings& settings) {
    std::string layers(layer_name);
    if (settings.with_validation) layers += fmt::format(":{}", validation_layer_name);
    return layers;
}

// An empty setting becomes a variable without a value, which `enable_in_process` unsets rather
// than setting it to an empty string.
std::optional<std::string> unless_empty(std::string value) {
    if (value.empty()) return std::nullopt;
    return value;
}

// The whole text must be one number: "0x1f" gives 31, while "1f", "0x", "0x1g" and a value beyond
// 64 bits give nothing. The prefix is cut off first because `from_chars` does not accept it.
std::optional<uint64_t> parse_handle(std::string_view text) {
    if (!text.starts_with("0x")) return std::nullopt;
    text.remove_prefix(2);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Pieces that are not handles are dropped without an error, so "0x1,,0x2" gives 1 and 2.
std::vector<uint64_t> parse_handles(std::string_view text) {
    std::vector<uint64_t> handles;
    while (!text.empty()) {
        const auto comma = text.find(',');
        if (const auto h = parse_handle(text.substr(0, comma))) handles.push_back(*h);
        // The last piece has no comma after it. Without this stop, `npos + 1` would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return handles;
}

// With duplicate keys the first field wins. The view points into `fields` and is valid only while
// that string is unchanged.
std::optional<std::string_view> find_field(const std::vector<Field>& fields, std::string_view key) {
    for (const Field& f : fields)
        if (f.key == key) return f.value;
    return std::nullopt;
}

// The numbers in front of the lines are indices into `calls`, the same ones `calls_in_order` names
// in its message. For 250 calls it prints 0 to 199 and then "... 50 more".
std::string record_text(std::span<const Call> calls) {
    constexpr std::size_t shown = 200;
    std::string text;
    for (std::size_t i = 0; i < calls.size() && i < shown; ++i) text += fmt::format("  {:4} {}\n", i, calls[i].line);
    if (calls.size() > shown) text += fmt::format("  ... {} more\n", calls.size() - shown);
    return text;
}

std::string describe(const Match& match) {
    std::string text(match.command);
    for (const auto& [key, value] : match.handles) text += fmt::format(" {}=0x{:x}", key, value);
    return text;
}

}  // namespace

std::filesystem::path library_path() { return GORLET_TEST_LAYER_LIBRARY; }
std::filesystem::path manifest_dir() { return GORLET_TEST_LAYER_MANIFEST_DIR; }

// Lists the same variables whatever the settings are, so one left over from an earlier run is
// replaced or removed instead of staying in force.
std::vector<EnvVar> environment(const Settings& settings) {
    return {
        // Added to the default search path, so the validation layer is still found.
        {"VK_ADD_LAYER_PATH", manifest_dir().string()},
        {"VK_INSTANCE_LAYERS", layer_list(settings)},
        {"GORLET_LAYER_LOG", unless_empty(settings.log.string())},
        {"GORLET_LAYER_INJECT", unless_empty(settings.inject)},
        {"GORLET_LAYER_MEMORY_TYPES", unless_empty(settings.memory_types)},
    };
}

std::expected<std::vector<EnvVar>, std::string> validation_environment(Settings settings,
                                                                       const std::filesystem::path& dir) {
    const auto layer_settings = dir / "vk_layer_settings.txt";
    {
        // The inner scope closes the file, and so flushes it, before the environment naming it is
        // handed out.
        std::ofstream file(layer_settings);
        file << "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT,"
                "VALIDATION_CHECK_ENABLE_SYNCHRONIZATION_VALIDATION_QUEUE_SUBMIT\n";
        if (!file.good()) return std::unexpected("could not write " + layer_settings.string());
    }
    // Must be set before `environment` builds the layer list. `settings` is a copy, so the
    // caller's own stays as it was.
    settings.with_validation = true;
    auto env = environment(settings);
    env.push_back({"VK_LAYER_SETTINGS_PATH", layer_settings.string()});
    // Nothing from this process's environment may override the file.
    env.push_back({"VK_LAYER_ENABLES", std::nullopt});
    env.push_back({"VK_LOADER_DEBUG", "layer"});
    return env;
}

// Gives each marker at most once, however often it occurs, in the order of the list below. The
// views refer to string literals, so they stay valid after `text` is gone.
std::vector<std::string_view> validation_findings(std::string_view text) {
    std::vector<std::string_view> found;
    for (const std::string_view marker : {"Validation Error", "Validation Warning", "VUID-", "SYNC-HAZARD"}) {
        if (text.find(marker) != std::string_view::npos) found.push_back(marker);
    }
    return found;
}

std::expected<void, std::string> enable_in_process(const Settings& settings) {
    for (const EnvVar& variable : environment(settings)) {
        if (variable.value)
            ::setenv(variable.name.c_str(), variable.value->c_str(), 1);
        else
            ::unsetenv(variable.name.c_str());
    }
    // The variables serve the loader; these calls reach the layer library directly. The first
    // failure returns at once, leaving the later settings unapplied and the variables above
    // already changed.
    if (auto r = set_log(settings.log); !r) return r;
    if (auto r = set_injections(settings.inject); !r) return r;
    return set_memory_types(settings.memory_types);
}

// Copied into a string because a view need not end in a null character, which the C interface
// relies on.
std::expected<void, std::string> set_injections(std::string_view setting) {
    return control(&Controls::set_injections, std::string(setting));
}

std::expected<void, std::string> clear_injections() { return set_injections(""); }

std::expected<void, std::string> set_memory_types(std::string_view setting) {
    return control(&Controls::set_memory_types, std::string(setting));
}

std::expected<void, std::string> clear_memory_types() { return set_memory_types(""); }

std::expected<void, std::string> set_log(const std::filesystem::path& log) {
    return control(&Controls::set_log, log.string());
}

namespace {

// "pSubmits[].waitSemaphoreCount" for "pSubmits[2].waitSemaphoreCount".
std::string without_indices(std::string_view key) {
    std::string general;
    for (std::size_t i = 0; i < key.size(); ++i) {
        general += key[i];
        // After an opening bracket the digits are skipped, and the closing bracket is copied by
        // the next round: "a[12].b" becomes "a[].b".
        if (key[i] != '[') continue;
        while (i + 1 < key.size() && key[i + 1] >= '0' && key[i + 1] <= '9') ++i;
    }
    return general;
}

// A key no line of the command can hold is a fault of the test: asking for
// it would read nothing, the same as a call that left the field out.
void expect_recorded(std::string_view command, std::string_view key, bool output) {
    // Both failures here are non-fatal: the test is marked as failed but goes on, and the caller
    // still does its lookup.
    const RecordFields* fields = record_fields(command);
    if (fields == nullptr) {
        ADD_FAILURE() << "the test layer records no command " << command << " (asked for " << key << ")";
        return;
    }
    const auto keys = output ? fields->outputs : fields->arguments;
    // The table's keys carry empty brackets, so the index is taken out before comparing.
    if (std::ranges::find(keys, without_indices(key)) != keys.end()) return;
    ADD_FAILURE() << "a record of " << command << " has no " << (output ? "output " : "argument ") << key
                  << "; its " << (output ? "outputs" : "arguments") << " are: " << fmt::format("{}", fmt::join(keys, " "));
}

}  // namespace

// Nothing is returned, without a test failure, when the command can record this key but this call
// did not.
std::optional<std::string_view> Call::argument(std::string_view key) const {
    expect_recorded(command, key, false);
    return find_field(arguments, key);
}

std::optional<std::string_view> Call::output(std::string_view key) const {
    expect_recorded(command, key, true);
    return find_field(outputs, key);
}

// Meant for a single handle: a list such as "0x1,0x2" does not parse as one number and gives
// nothing, so use `handles` there.
std::optional<uint64_t> Call::handle(std::string_view key) const {
    const auto value = argument(key);
    if (!value) return std::nullopt;
    return parse_handle(*value);
}

std::vector<uint64_t> Call::handles(std::string_view key) const {
    const auto value = argument(key);
    if (!value) return {};
    return parse_handles(*value);
}

// Any call may be asked what it created: nothing, unless it creates handles.
std::optional<uint64_t> Call::created() const {
    // Looks the field up directly, since `output` would fail the test for a command that has no
    // "out".
    const auto value = find_field(outputs, "out");
    if (!value) return std::nullopt;
    return parse_handle(*value);
}

std::vector<uint64_t> Call::created_all() const {
    const auto value = find_field(outputs, "out");
    if (!value) return {};
    return parse_handles(*value);
}

// Reads tokens separated by spaces: first the command, then arguments as key=value, and after "->"
// a bare result followed by outputs. "vkCreateFence device=0x1 -> VK_SUCCESS out=0x2" gives one
// argument, the result VK_SUCCESS and one output.
std::expected<Call, std::string> parse_call(std::string_view line) {
    Call call;
    // Kept in full before the loop eats up `line`; the error messages quote it too.
    call.line = std::string(line);
    bool after_arrow = false;
    bool first = true;
    while (!line.empty()) {
        const auto space = line.find(' ');
        const std::string_view token = line.substr(0, space);
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (token.empty()) continue;
        if (first) {
            if (!token.starts_with("vk")) return std::unexpected(fmt::format("not a record line: {}", call.line));
            call.command = std::string(token);
            first = false;
            continue;
        }
        if (token == "->") {
            after_arrow = true;
            continue;
        }
        const auto equals = token.find('=');
        if (equals == std::string_view::npos) {
            // A token without "=" can only be the result: after the arrow, once, and ahead of
            // every output.
            if (!after_arrow || call.result || !call.outputs.empty())
                return std::unexpected(fmt::format("unexpected \"{}\" in record line: {}", token, call.line));
            call.result = std::string(token);
            continue;
        }
        // Split at the first "=", so a value may itself contain that character.
        Field field{std::string(token.substr(0, equals)), std::string(token.substr(equals + 1))};
        if (!after_arrow) {
            call.arguments.push_back(std::move(field));
        } else if (field.key == "injected") {
            // "injected=skip" means there is no driver result; any other value is the result the
            // driver gave, as in "injected=VK_SUCCESS". Before the arrow the same key would be an
            // ordinary argument.
            call.injection = field.value == "skip" ? Injection::skipped : Injection::replaced;
            if (call.injection == Injection::replaced) call.driver_result = field.value;
        } else {
            call.outputs.push_back(std::move(field));
        }
    }
    // Still set when the line held nothing but spaces.
    if (first) return std::unexpected(std::string("empty record line"));
    return call;
}

std::expected<std::vector<Call>, std::string> read_calls(const std::filesystem::path& log) {
    std::vector<Call> calls;
    std::ifstream in(log);
    if (!in) return calls;
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty()) continue;
        auto call = parse_call(text);
        // One malformed line fails the whole read, and the calls parsed before it are discarded.
        if (!call) return std::unexpected(call.error());
        calls.push_back(std::move(*call));
    }
    return calls;
}

std::expected<void, std::string> clear_calls(const std::filesystem::path& log) {
    std::error_code error;
    if (!std::filesystem::exists(log, error)) return {};
    // Cut to zero length instead of deleted, so a writer that has the file open stays on the same
    // file.
    std::filesystem::resize_file(log, 0, error);
    if (error) return std::unexpected(fmt::format("cannot empty {}: {}", log.string(), error.message()));
    return {};
}

bool Match::matches(const Call& call) const {
    // Compared first, because the lookups below fail the test when asked for a key the command
    // does not record.
    if (call.command != command) return false;
    for (const auto& [key, value] : handles) {
        const auto text = key == "out" ? call.output(key) : call.argument(key);
        if (!text) return false;
        // The handle has only to be among the listed ones: 0x2 matches a field holding "0x1,0x2".
        // Every pair in `handles` must match, and with no pairs the command alone decides.
        const auto values = parse_handles(*text);
        if (std::find(values.begin(), values.end(), value) == values.end()) return false;
    }
    return true;
}

// The index returned counts from the start of `calls`, not from `from`.
std::optional<std::size_t> find_call(std::span<const Call> calls, const Match& match, std::size_t from) {
    for (std::size_t i = from; i < calls.size(); ++i)
        if (match.matches(calls[i])) return i;
    return std::nullopt;
}

std::size_t count_calls(std::span<const Call> calls, const Match& match) {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return match.matches(c); }));
}

::testing::AssertionResult calls_in_order(std::span<const Call> calls, std::span<const Match> order) {
    // Takes the earliest match each time, which leaves the most calls for the matches after it. An
    // empty `order` succeeds.
    std::size_t from = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto found = find_call(calls, order[i], from);
        if (!found) {
            // Searches again from the start, so the message can tell a call in the wrong place
            // from one that was never made.
            const bool anywhere = find_call(calls, order[i]).has_value();
            return ::testing::AssertionFailure()
                   << "expected call " << i << " (" << describe(order[i]) << ") at record line " << from
                   << " or later, but it is " << (anywhere ? "only earlier" : "nowhere") << " in the record:\n"
                   << record_text(calls);
        }
        // Moves past the call just found, so one call cannot satisfy two matches: after a hit at 3
        // the next search starts at 4.
        from = *found + 1;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult calls_in_order(std::span<const Call> calls, std::initializer_list<Match> order) {
    return calls_in_order(calls, std::span<const Match>(order.begin(), order.size()));
}

}  // namespace gorlet::test::layer
