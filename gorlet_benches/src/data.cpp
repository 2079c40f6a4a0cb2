#include "gorlet_benches/src/data.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#if defined(GORLET_VALIDATE_SPIRV)
#include <spirv-tools/libspirv.hpp>
#endif

#include "platform/fatal/fatal.hpp"

namespace gorlet_benches::data {

namespace {

// ---- Scene constants ----

// 2 / sqrt(5) and 1 / sqrt(5): the camera looks down on the grid from above
// and behind.
constexpr float VIEW_A = 0.8944272f;
constexpr float VIEW_B = 0.4472136f;

constexpr float FOVY = 1.3089969f;  // 75 degrees
constexpr float Z_NEAR = 1.0f;
constexpr float Z_FAR = 100.0f;

constexpr float PI = 3.1415927f;
// Below this h * h the half angle is treated as zero and the rotation as the
// identity.
constexpr float MIN_HALF_ANGLE_SQUARED = 0x1p-46f;
constexpr float MODEL_SCALE = 0.1f;

constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;

// ---- Environment and files ----

// A decoder's view of UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;  // allowed range of the first continuation byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        if (byte(i + 1) < low || byte(i + 1) > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return false;
        }
        i += length;
    }
    return true;
}

// A path from the environment: its bytes as given, whatever their encoding,
// since the file system takes any; none when the variable is unset.
std::optional<std::string> read_path_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The variable's value; none when it is unset or its value is not UTF-8.
std::optional<std::string> read_env(const char* name) {
    auto value = read_path_env(name);
    if (value && !is_utf8(*value)) return std::nullopt;
    return value;
}

// errno values are generic codes: Windows' system category holds Win32 errors.
std::string system_error_text(int error) { return std::generic_category().message(error); }

// A shader module of the scene is a few kilobytes; a file above this is not
// one of them, and is refused before it is read.
constexpr std::uint64_t MAX_SHADER_FILE_SIZE = 64ull << 20;  // 64 MiB

#if defined(_WIN32)
constexpr int SHADER_OPEN_FLAGS = O_RDONLY | O_BINARY;
using FileStatus = struct _stat64;
int file_status(int fd, FileStatus* status) { return ::_fstat64(fd, status); }
#else
// Non-blocking, so that opening a FIFO does not wait for a writer.
constexpr int SHADER_OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
using FileStatus = struct stat;
int file_status(int fd, FileStatus* status) { return ::fstat(fd, status); }
#endif

// What a path names when it is not a regular file.
std::string_view file_kind(const FileStatus& status) {
    const auto mode = status.st_mode & S_IFMT;
    if (mode == S_IFDIR) return "a directory";
    if (mode == S_IFCHR) return "a character device";
#if !defined(_WIN32)
    if (mode == S_IFIFO) return "a FIFO";
    if (mode == S_IFBLK) return "a block device";
    if (mode == S_IFSOCK) return "a socket";
#endif
    return "not a regular file";
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Reads up to `bytes.size()` bytes; fewer only at the end of the file.
std::expected<std::size_t, int> read_fully(int fd, std::span<std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One read takes at most 1 GiB (the Windows C library counts in `unsigned`).
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30);
        const auto count = ::read(fd, bytes.data() + done, static_cast<unsigned>(chunk));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(errno);
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

// Only a regular file of at most MAX_SHADER_FILE_SIZE bytes, whose length and
// first word are SPIR-V's, is read whole.
std::vector<std::uint32_t> load_shader(const char* variable, const char* default_path, ShaderStage shader_stage) {
    const std::string_view stage = shader_stage == ShaderStage::Vertex ? "vertex" : "fragment";
    const std::string path = read_path_env(variable).value_or(default_path);
    const auto cannot_open = [&](std::string_view cause) {
        platform::fatal(fmt::format("Could not open {} shader file", stage), cause);
    };
    const auto cannot_read = [&](std::string_view cause) {
        platform::fatal(fmt::format("Could not read {} shader file", stage), cause);
    };
    const auto not_spirv = [&](SpirvError error) {
        platform::fatal(fmt::format("Could not read {} shader file as SPIR-V", stage), error);
    };

    const int fd = ::open(path.c_str(), SHADER_OPEN_FLAGS);
    if (fd < 0) cannot_open(system_error_text(errno));
    const FdCloser closer{fd};
    FileStatus status{};
    if (file_status(fd, &status) != 0) cannot_open(system_error_text(errno));
    if ((status.st_mode & S_IFMT) != S_IFREG) cannot_open(fmt::format("{}, not a regular file", file_kind(status)));

    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > MAX_SHADER_FILE_SIZE) {
        cannot_read(fmt::format("{} bytes, more than the {} a shader file may have", size, MAX_SHADER_FILE_SIZE));
    }
    if (size % 4 != 0) not_spirv(SpirvError::LengthNotMultipleOfFour);

    // The first word decides before room for the rest is made.
    std::array<std::byte, 4> head{};
    auto count = read_fully(fd, head);
    if (!count) cannot_read(system_error_text(count.error()));
    if (*count < head.size() || !read_spv(head)) not_spirv(SpirvError::MissingMagicNumber);

    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    std::copy(head.begin(), head.end(), bytes.begin());
    count = read_fully(fd, std::span(bytes).subspan(head.size()));
    if (!count) cannot_read(system_error_text(count.error()));
    // A file that shrank since it was measured is taken as it is now.
    bytes.resize(head.size() + *count);

    auto words = read_spv(bytes);
    if (!words) not_spirv(words.error());
    if (auto checked = check_module(*words, shader_stage); !checked) {
        platform::fatal(fmt::format("Could not read {} shader file as SPIR-V", stage), checked.error());
    }
    return std::move(*words);
}

constexpr std::uint32_t OP_ENTRY_POINT = 15;
constexpr std::size_t SPIRV_HEADER_WORDS = 5;

std::string_view execution_model_name(std::uint32_t model) {
    switch (model) {
        case 0: return "Vertex";
        case 1: return "TessellationControl";
        case 2: return "TessellationEvaluation";
        case 3: return "Geometry";
        case 4: return "Fragment";
        case 5: return "GLCompute";
        case 6: return "Kernel";
        default: return "";
    }
}

std::string execution_model_text(std::uint32_t model) {
    const std::string_view name = execution_model_name(model);
    return name.empty() ? fmt::format("execution model {}", model) : std::string(name);
}

// The literal string at `words`: its bytes up to the first zero byte.
std::string literal_string(std::span<const std::uint32_t> words) {
    std::string text;
    for (const std::uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) {
            const auto c = static_cast<char>((word >> shift) & 0xff);
            if (c == '\0') return text;
            text.push_back(c);
        }
    }
    return text;
}

}  // namespace

std::expected<void, std::string> check_module(std::span<const std::uint32_t> words, ShaderStage stage) {
#if defined(GORLET_VALIDATE_SPIRV)
    {
        spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
        std::string first_error;
        tools.SetMessageConsumer([&](spv_message_level_t level, const char*, const spv_position_t&,
                                     const char* message) {
            if (first_error.empty() && level <= SPV_MSG_ERROR && message != nullptr) first_error = message;
        });
        if (!tools.Validate(words.data(), words.size())) {
            // The validator adds the offending instruction on further lines.
            const std::string line = first_error.substr(0, first_error.find('\n'));
            return std::unexpected(line.empty() ? std::string("the validator rejects the module") : line);
        }
    }
#endif
    const std::uint32_t expected = stage == ShaderStage::Vertex ? 0 : 4;
    std::vector<std::uint32_t> main_models;
    for (std::size_t at = SPIRV_HEADER_WORDS; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        if (count == 0 || count > words.size() - at) break;  // unvalidated and damaged: nothing more to find
        if ((words[at] & 0xffff) == OP_ENTRY_POINT && count >= 4 &&
            literal_string(words.subspan(at + 3, count - 3)) == "main") {
            if (words[at + 1] == expected) return {};
            main_models.push_back(words[at + 1]);
        }
        at += count;
    }
    const std::string wanted = execution_model_text(expected);
    if (main_models.empty()) return std::unexpected(fmt::format("no entry point \"main\" for the {} stage", wanted));
    return std::unexpected(fmt::format("entry point \"main\" is for the {} stage, not the {} stage",
                                       execution_model_text(main_models.front()), wanted));
}

// ---- Uniform and push-constant blocks ----

UniformData UniformData::for_frame(VkExtent2D extent) {
    // A zero width would give a zero aspect, a zero height an infinite one;
    // neither is a projection.
    if (extent.width == 0 || extent.height == 0) [[unlikely]] {
        platform::fatal(fmt::format(
            "Cannot build the projection for a {}x{} extent: width and height must be non-zero",
            extent.width, extent.height));
    }

    // Columns; as rows it reads (-1 0 0 0), (0 -a b 10), (0 b a 0), (0 0 0 1).
    const glm::mat4 view(glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, -VIEW_A, VIEW_B, 0.0f),
                         glm::vec4(0.0f, VIEW_B, VIEW_A, 0.0f), glm::vec4(0.0f, 10.0f, 0.0f, 1.0f));

    // Maps near to -1 and far to +1 in clip-space depth.
    const float aspect = static_cast<float>(extent.width) / static_cast<float>(extent.height);
    const float f = 1.0f / std::tan(FOVY / 2.0f);
    glm::mat4 projection(0.0f);
    projection[0][0] = f / aspect;
    projection[1][1] = f;
    projection[2][2] = (Z_NEAR + Z_FAR) / (Z_NEAR - Z_FAR);
    projection[2][3] = -1.0f;
    projection[3][2] = 2.0f * Z_NEAR * Z_FAR / (Z_NEAR - Z_FAR);

    return {view, projection};
}

PushData PushData::for_object(std::uint64_t index, float t) {
    // Neighbours bob in opposite phase.
    const float s = std::sin(t);
    const float p = index % 2 == 0 ? 2.0f * s : -2.0f * s;
    const glm::vec3 position(static_cast<float>(index % 5) * 15.0f - 30.0f, p - 5.0f,
                             -30.0f - static_cast<float>(index / 5) * 15.0f);

    // One full turn about +y every pi seconds.
    const float theta = 2.0f * std::fmod(t, PI);
    const float h = theta / 2.0f;
    glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
    if (h * h > MIN_HALF_ANGLE_SQUARED) rotation = glm::quat(std::cos(h), 0.0f, std::sin(h), 0.0f);

    const glm::mat4 model = glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(MODEL_SCALE));
    return {model, glm::vec4(std::max(p, 0.0f), 0.0f, std::max(-p, 0.0f), 1.0f)};
}

// ---- Physical device choice ----

std::expected<std::size_t, DeviceIndexError> parse_device_index(std::string_view text) {
    if (text.empty()) return std::unexpected(DeviceIndexError::Empty);
    if (text.front() == '+') text.remove_prefix(1);
    // A lone "+" leaves nothing to parse and counts as an invalid digit.
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (error == std::errc::result_out_of_range) return std::unexpected(DeviceIndexError::Overflow);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected(DeviceIndexError::InvalidDigit);
    }
    return index;
}

std::size_t physical_device_index() {
    const auto value = read_env("BK_GORLET_DEVICE_INDEX");
    if (!value) return 0;
    const auto index = parse_device_index(*value);
    if (!index) {
        platform::fatal(fmt::format("Could not parse BK_GORLET_DEVICE_INDEX value \"{}\"", *value),
                        index.error());
    }
    return *index;
}

std::uint32_t draw_count() {
    const auto value = read_env("BK_GORLET_DRAWS");
    if (!value) return DEFAULT_DRAW_COUNT;
    const auto count = parse_device_index(*value);
    if (!count) {
        platform::fatal(fmt::format("Could not parse BK_GORLET_DRAWS value \"{}\"", *value), count.error());
    }
    if (*count == 0 || *count > MAX_DRAW_COUNT) {
        platform::fatal(fmt::format("BK_GORLET_DRAWS value {} is not a draw count from 1 to {}", *count,
                                    MAX_DRAW_COUNT));
    }
    return static_cast<std::uint32_t>(*count);
}

// ---- Shaders ----

std::expected<std::vector<std::uint32_t>, SpirvError> read_spv(std::span<const std::byte> bytes) {
    if (bytes.size() % 4 != 0) return std::unexpected(SpirvError::LengthNotMultipleOfFour);

    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto byte = [&](std::size_t k) { return std::to_integer<std::uint32_t>(bytes[4 * i + k]); };
        words[i] = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    }
    if (!words.empty() && words.front() == std::byteswap(SPIRV_MAGIC)) {
        for (auto& word : words) word = std::byteswap(word);
    }
    if (words.empty() || words.front() != SPIRV_MAGIC) return std::unexpected(SpirvError::MissingMagicNumber);
    return words;
}

std::vector<std::uint32_t> vertex_shader() {
    return load_shader("BK_GORLET_VERT_SHADER", "src/assets/vert.spv", ShaderStage::Vertex);
}

std::vector<std::uint32_t> fragment_shader() {
    return load_shader("BK_GORLET_FRAG_SHADER", "src/assets/frag.spv", ShaderStage::Fragment);
}

}  // namespace gorlet_benches::data

using gorlet_benches::data::DeviceIndexError;
using gorlet_benches::data::SpirvError;

fmt::format_context::iterator fmt::formatter<DeviceIndexError>::format(DeviceIndexError error,
                                                                        fmt::format_context& ctx) const {
    const auto [name, text] = [&]() -> std::pair<std::string_view, std::string_view> {
        switch (error) {
            case DeviceIndexError::Empty: return {"Empty", "cannot parse an index from an empty value"};
            case DeviceIndexError::InvalidDigit: return {"InvalidDigit", "invalid digit in the value"};
            case DeviceIndexError::Overflow: return {"Overflow", "the number is too large for an index"};
        }
        return {"Unknown", "unknown parse error"};
    }();
    return fmt::format_to(ctx.out(), "{}", debug ? name : text);
}

fmt::format_context::iterator fmt::formatter<SpirvError>::format(SpirvError error,
                                                                  fmt::format_context& ctx) const {
    const auto [name, text] = [&]() -> std::pair<std::string_view, std::string_view> {
        switch (error) {
            case SpirvError::LengthNotMultipleOfFour:
                return {"LengthNotMultipleOfFour", "input length not divisible by 4"};
            case SpirvError::MissingMagicNumber:
                return {"MissingMagicNumber", "input missing SPIR-V magic number"};
        }
        return {"Unknown", "unknown SPIR-V read error"};
    }();
    return fmt::format_to(ctx.out(), "{}", debug ? name : text);
}
