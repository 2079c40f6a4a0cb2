#include "tests/layer/src/control.hpp"

#include "tests/layer/src/commands.hpp"
#include "tests/layer/src/dispatch.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace gorlet::test::layer {

namespace {

// One injection: the result for the occurrence-th call of the command
// (0: every call).
struct Rule {
    Command command;
    uint64_t occurrence;
    VkResult code;
};

struct State {
    std::mutex mutex;
    std::vector<Rule> rules;
    std::optional<MemoryTypes> memory;
    // Serialises record writes so that the file order is the completion order.
    std::mutex log_mutex;
    int log_fd = -1;
};

State& state() {
    static State* s = new State();  // never destroyed: calls may come during exit
    return *s;
}

std::atomic<bool> any_rules{false};
std::atomic<bool> log_open{false};
std::array<std::atomic<uint64_t>, command_count> call_counts{};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

template <class F>
void for_each_part(std::string_view text, char separator, F&& f) {
    while (!text.empty()) {
        const auto end = text.find(separator);
        f(trim(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::expected<std::vector<Rule>, std::string> parse_injections(std::string_view setting) {
    std::vector<Rule> rules;
    std::string error;
    for_each_part(setting, ';', [&](std::string_view entry) {
        if (entry.empty() || !error.empty()) return;
        const auto at = entry.find('@');
        const auto equals = entry.find('=');
        if (at == std::string_view::npos || equals == std::string_view::npos || equals < at) {
            error = fmt::format("bad injection \"{}\": expected <command>@<occurrence|*>=<result>", entry);
            return;
        }
        const auto name = trim(entry.substr(0, at));
        const auto occurrence_text = trim(entry.substr(at + 1, equals - at - 1));
        const auto code_text = trim(entry.substr(equals + 1));
        const CommandInfo* info = find_command(name);
        if (info == nullptr) {
            error = fmt::format("bad injection \"{}\": the layer does not intercept {}", entry, name);
            return;
        }
        if (!info->returns_result) {
            error = fmt::format("bad injection \"{}\": {} returns no VkResult", entry, name);
            return;
        }
        uint64_t occurrence = 0;
        if (occurrence_text != "*") {
            const auto n = parse_number<uint64_t>(occurrence_text);
            if (!n || *n == 0) {
                error = fmt::format("bad injection \"{}\": the occurrence is a call number from 1, or *", entry);
                return;
            }
            occurrence = *n;
        }
        std::optional<VkResult> code = result_from_name(code_text);
        if (!code) {
            if (const auto n = parse_number<int32_t>(code_text)) code = static_cast<VkResult>(*n);
        }
        if (!code) {
            error = fmt::format("bad injection \"{}\": unknown result {}", entry, code_text);
            return;
        }
        rules.push_back(Rule{static_cast<Command>(info - command_infos), occurrence, *code});
    });
    if (!error.empty()) return std::unexpected(error);
    return rules;
}

std::optional<VkMemoryPropertyFlags> parse_memory_flag(std::string_view name) {
    if (name.starts_with("VK_MEMORY_PROPERTY_")) name.remove_prefix(19);
    if (name.ends_with("_BIT")) name.remove_suffix(4);
    static constexpr std::pair<std::string_view, VkMemoryPropertyFlags> flags[] = {
        {"DEVICE_LOCAL", VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT},
        {"HOST_VISIBLE", VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT},
        {"HOST_COHERENT", VK_MEMORY_PROPERTY_HOST_COHERENT_BIT},
        {"HOST_CACHED", VK_MEMORY_PROPERTY_HOST_CACHED_BIT},
        {"LAZILY_ALLOCATED", VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT},
        {"PROTECTED", VK_MEMORY_PROPERTY_PROTECTED_BIT},
        {"NONE", 0},
        {"0", 0},
    };
    for (const auto& [n, f] : flags)
        if (n == name) return f;
    return std::nullopt;
}

// "types=HOST_VISIBLE|HOST_COHERENT:0,DEVICE_LOCAL:0;bits=0x3"
std::expected<MemoryTypes, std::string> parse_memory_types(std::string_view setting) {
    MemoryTypes memory;
    std::optional<uint32_t> bits;
    bool have_types = false;
    std::string error;
    for_each_part(setting, ';', [&](std::string_view part) {
        if (part.empty() || !error.empty()) return;
        if (part.starts_with("bits=")) {
            bits = parse_number<uint32_t>(trim(part.substr(5)));
            if (!bits) error = fmt::format("bad memory types \"{}\": bits is a number", setting);
            return;
        }
        if (!part.starts_with("types=")) {
            error = fmt::format("bad memory types \"{}\": expected types=<flags>:<heap>,... and bits=<mask>", setting);
            return;
        }
        have_types = true;
        for_each_part(part.substr(6), ',', [&](std::string_view type) {
            if (type.empty() || !error.empty()) return;
            const auto colon = type.find(':');
            const auto heap = colon == std::string_view::npos ? std::nullopt : parse_number<uint32_t>(trim(type.substr(colon + 1)));
            if (!heap || *heap >= VK_MAX_MEMORY_HEAPS) {
                error = fmt::format("bad memory type \"{}\": expected <flags>:<heap index>", type);
                return;
            }
            if (memory.count == VK_MAX_MEMORY_TYPES) {
                error = fmt::format("bad memory types \"{}\": more than {} types", setting, VK_MAX_MEMORY_TYPES);
                return;
            }
            VkMemoryPropertyFlags flags = 0;
            for_each_part(type.substr(0, colon), '|', [&](std::string_view flag) {
                const auto f = parse_memory_flag(flag);
                if (!f) error = fmt::format("bad memory type \"{}\": unknown flag {}", type, flag);
                else flags |= *f;
            });
            memory.types[memory.count++] = VkMemoryType{flags, *heap};
        });
    });
    if (error.empty() && !have_types) error = fmt::format("bad memory types \"{}\": no types= part", setting);
    if (!error.empty()) return std::unexpected(error);
    memory.type_bits = bits ? *bits : (memory.count == 32 ? ~0u : (1u << memory.count) - 1);
    return memory;
}

std::expected<void, std::string> open_log(std::string_view path) {
    int fd = -1;
    if (!path.empty()) {
        const std::string p(path);
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return std::unexpected(fmt::format("cannot open the record file {}", path));
    }
    State& s = state();
    std::lock_guard lock(s.log_mutex);
    if (s.log_fd >= 0) ::close(s.log_fd);
    s.log_fd = fd;
    log_open.store(fd >= 0);
    return {};
}

void apply_injections(std::vector<Rule> rules) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.rules = std::move(rules);
    for (auto& count : call_counts) count.store(0);
    any_rules.store(!s.rules.empty());
}

void apply_memory_types(std::optional<MemoryTypes> memory) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.memory = memory;
}

// A bad setting in the environment must not quietly turn into "no
// injection": the test that set it would pass without testing anything.
[[noreturn]] void bad_environment(std::string_view variable, std::string_view message) {
    fmt::print(stderr, "{}: {}: {}\n", layer_name, variable, message);
    std::fflush(stderr);
    std::abort();
}

// Whether a call with an injected result still goes to the driver. Errors
// and "nothing happened" codes (VK_NOT_READY, VK_TIMEOUT) stop the call, so
// that no object is created and no semaphore, fence or image changes state
// behind the caller's back. Other success codes (VK_SUBOPTIMAL_KHR,
// VK_INCOMPLETE, ...) call down and replace the driver's result, so that
// outputs such as the acquired image index are real. vkQueuePresentKHR is the
// exception among errors: a present rejected with VK_ERROR_OUT_OF_DATE_KHR or
// VK_ERROR_SURFACE_LOST_KHR still executes its semaphore waits and releases
// the image, so it is called down and its result replaced.
bool calls_down(Command command, VkResult code) {
    if (command == Command::vkQueuePresentKHR &&
        (code == VK_ERROR_OUT_OF_DATE_KHR || code == VK_ERROR_SURFACE_LOST_KHR))
        return true;
    return code >= 0 && code != VK_NOT_READY && code != VK_TIMEOUT;
}

}  // namespace

void configure_from_environment() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (const char* path = std::getenv("GORLET_LAYER_LOG"); path != nullptr && *path != '\0') {
            if (auto opened = open_log(path); !opened) bad_environment("GORLET_LAYER_LOG", opened.error());
        }
        if (const char* setting = std::getenv("GORLET_LAYER_INJECT"); setting != nullptr) {
            auto rules = parse_injections(setting);
            if (!rules) bad_environment("GORLET_LAYER_INJECT", rules.error());
            apply_injections(std::move(*rules));
        }
        if (const char* setting = std::getenv("GORLET_LAYER_MEMORY_TYPES"); setting != nullptr && *setting != '\0') {
            auto memory = parse_memory_types(setting);
            if (!memory) bad_environment("GORLET_LAYER_MEMORY_TYPES", memory.error());
            apply_memory_types(*memory);
        }
    });
}

Decision decide(Command command) {
    const uint64_t n = call_counts[static_cast<size_t>(command)].fetch_add(1) + 1;
    if (!any_rules.load(std::memory_order_relaxed)) return {};
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const Rule& rule : s.rules) {
        if (rule.command == command && (rule.occurrence == 0 || rule.occurrence == n))
            return Decision{true, calls_down(command, rule.code), rule.code};
    }
    return {};
}

void count_call(Command command) { call_counts[static_cast<size_t>(command)].fetch_add(1, std::memory_order_relaxed); }

bool recording() { return log_open.load(std::memory_order_relaxed); }

void write_line(std::string_view line) {
    State& s = state();
    std::lock_guard lock(s.log_mutex);
    if (s.log_fd < 0) return;
    // O_APPEND puts the whole line at the end even when another process
    // writes to the same file.
    while (!line.empty()) {
        const ssize_t written = ::write(s.log_fd, line.data(), line.size());
        if (written <= 0) return;
        line.remove_prefix(static_cast<size_t>(written));
    }
}

std::optional<MemoryTypes> memory_types() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.memory;
}

}  // namespace gorlet::test::layer

// In-process control, reached by the client through dlsym. Each returns null
// on success and otherwise a message that stays valid until the calling
// thread's next control call.
namespace {
thread_local std::string control_error;

const char* control_result(const std::expected<void, std::string>& result) {
    if (result) return nullptr;
    control_error = result.error();
    return control_error.c_str();
}
}  // namespace

extern "C" {

// Replaces every injection and restarts the per-command call counts, so that
// "@2" means the second call after this one. An empty setting clears them.
__attribute__((visibility("default"))) const char* gorlet_test_layer_set_injections(const char* setting) {
    using namespace gorlet::test::layer;
    configure_from_environment();
    auto rules = parse_injections(setting == nullptr ? "" : setting);
    if (!rules) return control_result(std::unexpected(rules.error()));
    apply_injections(std::move(*rules));
    return nullptr;
}

// Appends the record to the file at path from now on; empty or null stops recording.
__attribute__((visibility("default"))) const char* gorlet_test_layer_set_log(const char* path) {
    using namespace gorlet::test::layer;
    configure_from_environment();
    return control_result(open_log(path == nullptr ? "" : path));
}

// Reports made-up memory types from now on; empty or null reports the device's own.
__attribute__((visibility("default"))) const char* gorlet_test_layer_set_memory_types(const char* setting) {
    using namespace gorlet::test::layer;
    configure_from_environment();
    if (setting == nullptr || *setting == '\0') {
        apply_memory_types(std::nullopt);
        return nullptr;
    }
    auto memory = parse_memory_types(setting);
    if (!memory) return control_result(std::unexpected(memory.error()));
    apply_memory_types(*memory);
    return nullptr;
}

}  // extern "C"
