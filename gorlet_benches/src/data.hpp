// The scene both benchmarks draw: the mesh tables, the per-frame uniform
// block, the per-object push constants, the choice of physical device and the
// two SPIR-V shaders read from disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <vulkan/vulkan.h>

namespace gorlet_benches::data {

// ---- Mesh -------------------------------------------------------------------

inline constexpr std::size_t MESH_VERTEX_COUNT = 531;
inline constexpr std::size_t MESH_INDEX_COUNT = 3072;

// A closed triangle list. Element 0 of both vertex tables is (0, 0, 0) and no
// index refers to it: the indices run from 1 to 530.
extern const std::array<std::array<float, 3>, MESH_VERTEX_COUNT> MESH_POSITIONS;
extern const std::array<std::array<float, 3>, MESH_VERTEX_COUNT> MESH_NORMALS;
extern const std::array<std::uint16_t, MESH_INDEX_COUNT> MESH_INDICES;

// The tables go to the device buffers byte for byte.
static_assert(sizeof(MESH_POSITIONS) == 6372);
static_assert(sizeof(MESH_NORMALS) == 6372);
static_assert(sizeof(MESH_INDICES) == 6144);

// ---- Uniform and push-constant blocks ---------------------------------------

// The per-frame uniform block, copied byte for byte into the uniform buffer.
struct UniformData {
    glm::mat4 view;
    glm::mat4 projection;

    // The constant view and the perspective projection for the swapchain
    // extent. Stops the program when either side of the extent is zero.
    [[nodiscard]] static UniformData for_frame(VkExtent2D extent);
};

// One object's push constants: the model matrix and the colour.
struct PushData {
    glm::mat4 model;
    glm::vec4 color;

    // Object `index` of the grid five objects wide (0 to 24 fill the 5 by 5
    // square of the default scene; further rows recede) at animation time
    // `t` seconds.
    [[nodiscard]] static PushData for_object(std::uint64_t index, float t);
};

static_assert(sizeof(UniformData) == 128 && std::is_trivially_copyable_v<UniformData>);
static_assert(sizeof(PushData) == 80 && std::is_trivially_copyable_v<PushData>);

// ---- Physical device choice -------------------------------------------------

enum class DeviceIndexError { Empty, InvalidDigit, Overflow };

// An unsigned decimal number, optionally preceded by "+"; nothing else.
[[nodiscard]] std::expected<std::size_t, DeviceIndexError> parse_device_index(std::string_view text);

// The index in "BK_GORLET_DEVICE_INDEX", 0 when it is unset or not UTF-8.
// Stops the program when the value does not parse.
[[nodiscard]] std::size_t physical_device_index();

// ---- Scene size -------------------------------------------------------------

// The copies of the mesh drawn per frame: the default scene's 25, or the
// value of "BK_GORLET_DRAWS", from 1 to `MAX_DRAW_COUNT`.
inline constexpr std::uint32_t DEFAULT_DRAW_COUNT = 25;
inline constexpr std::uint32_t MAX_DRAW_COUNT = 100'000;

// Stops the program when the value is not an unsigned number in that range.
[[nodiscard]] std::uint32_t draw_count();

// ---- Shaders ----------------------------------------------------------------

enum class SpirvError { LengthNotMultipleOfFour, MissingMagicNumber };

// The bytes of a SPIR-V file as little-endian words; a file written with the
// opposite byte order is recognised by its magic number and swapped.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, SpirvError> read_spv(
    std::span<const std::byte> bytes);

enum class ShaderStage { Vertex, Fragment };

// Whether `words` (read by `read_spv`) is a module the programs may make a
// shader module of: valid SPIR-V for Vulkan 1.0 (the validator's first
// message, on one line, when not; builds without SPIRV-Tools, the Windows
// ones, skip this), with an entry point "main" of `stage` ("no entry point
// "main" for the Vertex stage", "entry point "main" is for the Fragment
// stage, not the Vertex stage").
[[nodiscard]] std::expected<void, std::string> check_module(std::span<const std::uint32_t> words,
                                                            ShaderStage stage);

// The SPIR-V code from the file that "BK_GORLET_VERT_SHADER" /
// "BK_GORLET_FRAG_SHADER" names (its bytes as given, in any encoding), or
// from "src/assets/vert.spv" / "src/assets/frag.spv" relative to the working
// directory. Stops the program when the file cannot be read, is not SPIR-V
// or fails `check_module` ("Could not read vertex shader file as SPIR-V:
// <why>"), before any Vulkan object is made from it.
[[nodiscard]] std::vector<std::uint32_t> vertex_shader();
[[nodiscard]] std::vector<std::uint32_t> fragment_shader();

}  // namespace gorlet_benches::data

namespace gorlet_benches::data::detail {

// Accepts `{}` (the error's text) and `{:?}` (its variant name).
struct ErrorFormatter {
    bool debug = false;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '?') {
            debug = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') ctx.on_error("expected {} or {:?}");
        return it;
    }
};

}  // namespace gorlet_benches::data::detail

template <>
struct fmt::formatter<gorlet_benches::data::DeviceIndexError> : gorlet_benches::data::detail::ErrorFormatter {
    fmt::format_context::iterator format(gorlet_benches::data::DeviceIndexError error,
                                         fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<gorlet_benches::data::SpirvError> : gorlet_benches::data::detail::ErrorFormatter {
    fmt::format_context::iterator format(gorlet_benches::data::SpirvError error,
                                         fmt::format_context& ctx) const;
};
