// Scene data: the mesh tables, the uniform and push-constant blocks, the
// device index from the environment and the SPIR-V shader files.
#include "gorlet_benches/src/data.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "tests/support/paths.hpp"

namespace {

namespace data = gorlet_benches::data;
using Vec3 = std::array<float, 3>;

// The nearest float to pi lies slightly above it, so the next float towards zero is already below
// pi. The wrap-around test relies on PI_F and its neighbours straddling the true value.
constexpr float PI_F = 3.1415927f;

// Sets (or unsets) an environment variable for one test and restores it.
class ScopedEnv {
public:
    // Pass a string that outlives the object, such as a literal: the pointer is stored uncopied
    // and used again in the destructor. A value of std::nullopt unsets the variable, which is a
    // different state from setting it to "".
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value goes into a std::string before anything is changed, because setenv or
        // unsetenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restoring tells "was unset" from "was empty": a variable that did not exist before is
    // removed again, not left as "". Guards in one scope unwind in reverse order.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly after another guard had changed
    // it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Borrowed from the caller, not owned.
    const char* name_;
    // Empty when the variable was not set at construction.
    std::optional<std::string> old_;
};

glm::vec3 to_vec(const Vec3& v) { return {v[0], v[1], v[2]}; }

// ---- Mesh ----

TEST(Mesh, ElementZeroIsUnusedAndEveryOtherVertexIsIndexed) {
    EXPECT_EQ(data::MESH_POSITIONS[0], (Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(data::MESH_NORMALS[0], (Vec3{0.0f, 0.0f, 0.0f}));

    // One counter per vertex, indexed by the vertex number itself, so slot 0 belongs to the unused
    // element.
    std::vector<int> uses(data::MESH_VERTEX_COUNT, 0);
    for (const std::uint16_t index : data::MESH_INDICES) {
        // The range checks are ASSERTs because a bad index must end the test before it becomes a
        // subscript into uses.
        ASSERT_GE(index, 1);
        ASSERT_LE(index, 530);
        ++uses[index];
    }
    EXPECT_EQ(uses[0], 0);
    // The count starts behind slot 0, which has to be zero, and looks for vertices no triangle
    // refers to.
    EXPECT_EQ(std::count(uses.begin() + 1, uses.end(), 0), 0) << "unused vertices";
}

// Closed, comparing positions (seams may repeat a position with another
// normal), and wound one way: every directed edge appears once and its
// reverse once.
TEST(Mesh, ClosedAndConsistentlyWoundByPosition) {
    // Keyed by the positions of both ends, not by their indices: along a seam two triangles use
    // different vertices at the same place, and by index that edge would look open.
    std::map<std::pair<Vec3, Vec3>, int> edges;
    for (std::size_t t = 0; t < data::MESH_INDICES.size(); t += 3) {
        for (std::size_t k = 0; k < 3; ++k) {
            const Vec3& a = data::MESH_POSITIONS[data::MESH_INDICES[t + k]];
            // The modulo closes the triangle: for k = 0, 1, 2 the edges run 0 to 1, 1 to 2 and 2
            // to 0.
            const Vec3& b = data::MESH_POSITIONS[data::MESH_INDICES[t + (k + 1) % 3]];
            // An edge from a point to itself would be its own reverse and could pass the pairing
            // check below, so it is ruled out first.
            ASSERT_NE(a, b) << "degenerate edge in triangle " << t / 3;
            ++edges[{a, b}];
        }
    }
    // 1024 triangles with three directed edges each give 3072 keys. Two triangles running along an
    // edge in the same direction would share a key and lower the size.
    EXPECT_EQ(edges.size(), 3u * 1024u);
    for (const auto& [edge, count] : edges) {
        const auto reverse = edges.find({edge.second, edge.first});
        ASSERT_EQ(count, 1);
        // Has to stop the test here, since the next line dereferences the iterator.
        ASSERT_NE(reverse, edges.end()) << "open edge";
        ASSERT_EQ(reverse->second, 1);
    }
}

TEST(Mesh, NormalsAreUnitAndOnTheFrontOfTheirTriangles) {
    // Starts at 1 because the normal of element 0 is the zero vector, whose length is 0.
    for (std::size_t i = 1; i < data::MESH_VERTEX_COUNT; ++i) {
        EXPECT_NEAR(glm::length(to_vec(data::MESH_NORMALS[i])), 1.0f, 1e-5f) << "vertex " << i;
    }
    for (std::size_t t = 0; t < data::MESH_INDICES.size(); t += 3) {
        const std::array<std::uint16_t, 3> tri = {data::MESH_INDICES[t], data::MESH_INDICES[t + 1],
                                                  data::MESH_INDICES[t + 2]};
        const glm::vec3 p0 = to_vec(data::MESH_POSITIONS[tri[0]]);
        // The cross product of two sides points to the side from which the corners run
        // counter-clockwise. It is left unnormalised, since what is tested below is the sign of a
        // dot product.
        const glm::vec3 face = glm::cross(to_vec(data::MESH_POSITIONS[tri[1]]) - p0,
                                          to_vec(data::MESH_POSITIONS[tri[2]]) - p0);
        for (const std::uint16_t v : tri) {
            // A positive dot product means the vertex normal is less than 90 degrees from the face
            // normal. Vertex normals may lean away from the face for smooth shading, so equality
            // is not required. A triangle without area gives 0 and fails as well.
            EXPECT_GT(glm::dot(face, to_vec(data::MESH_NORMALS[v])), 0.0f)
                << "triangle " << t / 3 << ", vertex " << v;
        }
    }
}

TEST(Mesh, ExtentsAndSampleRows) {
    // Both bounds start from a real vertex; element 0 is a placeholder at the origin and is kept
    // out of the extents.
    Vec3 low = data::MESH_POSITIONS[1];
    Vec3 high = low;
    for (std::size_t i = 1; i < data::MESH_VERTEX_COUNT; ++i) {
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], data::MESH_POSITIONS[i][a]);
            high[a] = std::max(high[a], data::MESH_POSITIONS[i][a]);
        }
    }
    const Vec3 expected_low = {-84.4f, -39.9f, -58.0f};
    const Vec3 expected_high = {98.3f, 49.7f, 55.7f};
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(low[a], expected_low[a], 0.5f) << "axis " << a;
        EXPECT_NEAR(high[a], expected_high[a], 0.5f) << "axis " << a;
    }

    // The sample rows are compared exactly, so a table that is shifted by one row or rounded
    // differently fails here even if its extents still fit.
    EXPECT_EQ(data::MESH_POSITIONS[1], (Vec3{40.6266f, 28.3457f, -1.10804f}));
    EXPECT_EQ(data::MESH_POSITIONS[2], (Vec3{40.0714f, 30.4443f, -1.10804f}));
    EXPECT_EQ(data::MESH_NORMALS[1], (Vec3{-0.966742f, -0.255752f, 0.0f}));
    EXPECT_EQ(data::MESH_NORMALS[2], (Vec3{-0.966824f, 0.255443f, 0.0f}));
    // The first four triangles form two quads: 7, 6, 1 with 1, 2, 7, then 8, 7, 2 with 2, 3, 8.
    const std::array<std::uint16_t, 12> first = {7, 6, 1, 1, 2, 7, 8, 7, 2, 2, 3, 8};
    EXPECT_TRUE(std::equal(first.begin(), first.end(), data::MESH_INDICES.begin()));
}

// ---- UniformData ----

TEST(UniformData, ProjectionFollowsTheExtentAndMapsNearAndFarToMinusOneAndOne) {
    const data::UniformData uniform = data::UniformData::for_frame({1200, 675});
    const glm::mat4& p = uniform.projection;
    // The cotangent of half the vertical field of view: 75 * pi / 360 is 37.5 degrees in radians,
    // half of 75 degrees, and f is about 1.303. With 675 / 1200 = 0.5625 the x scale becomes about
    // 0.733.
    const float f = static_cast<float>(1.0 / std::tan(75.0 * std::numbers::pi / 360.0));
    EXPECT_NEAR(p[1][1], f, 1e-5f);
    EXPECT_NEAR(p[0][0], f * 675.0f / 1200.0f, 1e-5f);
    // glm indexes by column, then row. This element makes clip.w equal to -view_z, so points in
    // front of the camera have a negative view z and a positive w; the zero in [3][3] keeps w free
    // of any constant.
    EXPECT_FLOAT_EQ(p[2][3], -1.0f);
    EXPECT_FLOAT_EQ(p[3][3], 0.0f);

    // Returns the depth after the perspective division for a point on the view axis.
    const auto depth = [&](float view_z) {
        const glm::vec4 clip = p * glm::vec4(0.0f, 0.0f, view_z, 1.0f);
        return clip.z / clip.w;
    };
    // The near plane is at distance 1 and the far plane at 100. A depth of (-101/99 * z - 200/99)
    // / -z fits both: z = -1 gives -1, and z = -100 gives 100 / 100 = 1.
    EXPECT_NEAR(depth(-1.0f), -1.0f, 1e-5f);
    EXPECT_NEAR(depth(-100.0f), 1.0f, 1e-5f);

    // A square extent has no aspect correction.
    const glm::mat4 square = data::UniformData::for_frame({500, 500}).projection;
    EXPECT_FLOAT_EQ(square[0][0], square[1][1]);
}

TEST(UniformData, ViewIsTheConstantCameraInEveryFrame) {
    const glm::mat4 view = data::UniformData::for_frame({1200, 675}).view;
    EXPECT_EQ(view, data::UniformData::for_frame({640, 480}).view);

    // The two constants are 2 / sqrt(5) and 1 / sqrt(5), so a * a + b * b = 1 and the rows of the
    // rotation have unit length.
    const float a = 0.8944272f;
    const float b = 0.4472136f;
    // Written out row by row to be readable. The glm constructor takes columns, hence the
    // transpose in the comparison.
    const glm::mat4 expected_rows(-1, 0, 0, 0,  //
                                  0, -a, b, 10,  //
                                  0, b, a, 0,    //
                                  0, 0, 0, 1);
    EXPECT_EQ(view, glm::transpose(expected_rows));
    // Determinant +1 means a pure rotation without mirroring: the -1 on x and the -1 of the y-z
    // block, -(a * a + b * b), cancel out.
    EXPECT_NEAR(glm::determinant(glm::mat3(view)), 1.0f, 1e-6f);
}

TEST(UniformData, EveryObjectCentreIsInsideTheViewVolume) {
    const data::UniformData uniform = data::UniformData::for_frame({1200, 675});
    // The third time is pi / 2, where the sine, and with it the bobbing, is at its peak.
    for (const float t : {0.0f, 0.8f, 1.5707964f, 4.0f}) {
        for (std::uint64_t index = 0; index < 25; ++index) {
            const glm::mat4 model = data::PushData::for_object(index, t).model;
            // The model matrix applied to the origin yields the object's centre. At t = 0 object 0
            // is at (-30, -5, -30), which is about 29.07 in front of the camera, with ndc.x about
            // 0.733 * 30 / 29.07 = 0.76.
            const glm::vec4 clip = uniform.projection * uniform.view * model * glm::vec4(0, 0, 0, 1);
            // Checked before dividing: a centre behind the camera has a negative w and could still
            // land within the unit range after the division.
            ASSERT_GT(clip.w, 0.0f);
            const glm::vec3 ndc = glm::vec3(clip) / clip.w;
            EXPECT_LT(std::abs(ndc.x), 1.0f) << "object " << index << " at t " << t;
            EXPECT_LT(std::abs(ndc.y), 1.0f) << "object " << index << " at t " << t;
            EXPECT_GT(ndc.z, -1.0f);
            EXPECT_LT(ndc.z, 1.0f);
        }
    }
}

TEST(UniformDataDeathTest, ZeroSidedExtentStops) {
    // EXPECT_EXIT runs the call in a child process and searches the child's standard error for the
    // pattern, so the stop does not end the test program.
    EXPECT_EXIT((void)data::UniformData::for_frame({0, 675}), testing::ExitedWithCode(EXIT_FAILURE),
                "0x675 extent: width and height must be non-zero");
    EXPECT_EXIT((void)data::UniformData::for_frame({1200, 0}), testing::ExitedWithCode(EXIT_FAILURE),
                "1200x0 extent: width and height must be non-zero");
}

// ---- PushData ----

void expect_near(const glm::vec4& actual, const glm::vec4& expected, const std::string& what) {
    // Compares component by component with an absolute tolerance; the label and component number
    // identify the failing value inside loops.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " [" << i << "]";
}

TEST(PushData, AtTimeZeroEveryObjectRestsUnrotatedOnTheGrid) {
    for (std::uint64_t index = 0; index < 25; ++index) {
        const data::PushData push = data::PushData::for_object(index, 0.0f);
        // The grid has five columns and five rows, 15 apart. Index 7 is column 2 of row 1: x = 2 *
        // 15 - 30 = 0 and z = -30 - 15 = -45.
        const float x = static_cast<float>(index % 5) * 15.0f - 30.0f;
        const float z = -30.0f - static_cast<float>(index / 5) * 15.0f;
        const std::string what = fmt::format("object {}", index);
        // The literal lists columns, so the last four numbers are the translation. Exact equality
        // is possible because nothing is rotated or displaced at t = 0.
        EXPECT_EQ(push.model, glm::mat4(0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0, x, -5.0f, z, 1))
            << what;
        EXPECT_EQ(push.color, glm::vec4(0, 0, 0, 1)) << what;
    }
}

TEST(PushData, ObjectsBobInOppositePhaseAndColourIsNotClamped) {
    // One object at one time. The expected height is -5 + 2 sin t for even indices and -5 - 2 sin
    // t for odd ones; the displacement's size goes to red when up and to blue when down, so a
    // channel reaches 2. For index 0 at pi / 6 that is y = -4 and red = 1.
    struct Case {
        std::uint64_t index;
        float t;
        glm::vec4 position;
        glm::vec4 color;
    };
    const Case cases[] = {
        {7, PI_F / 2.0f, {0, -7, -45, 1}, {0, 0, 2, 1}},      // odd: down, blue
        {6, PI_F / 2.0f, {-15, -3, -45, 1}, {2, 0, 0, 1}},    // even: up, red
        {24, 3.0f * PI_F / 2.0f, {30, -7, -90, 1}, {0, 0, 2, 1}},  // even, sin < 0: down
        {0, PI_F / 6.0f, {-30, -4, -30, 1}, {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const data::PushData push = data::PushData::for_object(c.index, c.t);
        const std::string what = fmt::format("object {} at t {}", c.index, c.t);
        // Column 3 of the model matrix is the translation.
        expect_near(push.model[3], c.position, what + " position");
        expect_near(push.color, c.color, what + " colour");
    }
}

TEST(PushData, TurnsAboutPlusYOnceEveryPiSeconds) {
    // t = pi/4 is a quarter turn: x goes to -z, z goes to +x, scaled by 0.1.
    const glm::mat4 quarter = data::PushData::for_object(0, PI_F / 4.0f).model;
    // With w = 0 the vectors are directions, so the object's position does not enter the result.
    expect_near(quarter * glm::vec4(1, 0, 0, 0), {0, 0, -0.1f, 0}, "x axis");
    expect_near(quarter * glm::vec4(0, 0, 1, 0), {0.1f, 0, 0, 0}, "z axis");
    expect_near(quarter * glm::vec4(0, 1, 0, 0), {0, 0.1f, 0, 0}, "y axis");

    // Just below and just above pi the angle wraps from nearly 2 pi to
    // nearly 0: both are the rest orientation, and no step jumps.
    const auto rotation = [](float t) { return glm::mat3(data::PushData::for_object(3, t).model); };
    // The 3x3 part holds the rotation times the 0.1 scale, without the translation, which also
    // changes with time.
    const glm::mat3 rest = rotation(0.0f);
    // Together with the next line this samples the floats directly beside PI_F, on either side of
    // it.
    const glm::mat3 before = rotation(std::nextafter(PI_F, 0.0f));
    const glm::mat3 after = rotation(std::nextafter(PI_F, 4.0f));
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(before[c][r], rest[c][r], 1e-6f);
            EXPECT_NEAR(after[c][r], rest[c][r], 1e-6f);
        }
    }
    float largest_step = 0.0f;
    // Each step of 0.001 s turns the object by 0.002 radians, which moves an element by at most
    // about 0.0002 after the 0.1 scale. The limit of 0.001 leaves room for rounding but would
    // catch a visible jump at the wrap.
    for (float t = PI_F - 0.05f; t < PI_F + 0.05f; t += 0.001f) {
        const glm::mat3 step = rotation(t + 0.001f) - rotation(t);
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 3; ++r) largest_step = std::max(largest_step, std::abs(step[c][r]));
        }
    }
    EXPECT_LT(largest_step, 1e-3f);
}

// Element [0][2] is -0.1 * sin(2t), so it is exactly 0 for the identity and about -2e-7 at t =
// 1e-6. The half angle h equals t, as the full angle is 2t.
TEST(PushData, TinyHalfAnglesGiveTheIdentityRotation) {
    // h * h = 1e-16 is below 2^-46: exactly the identity.
    EXPECT_EQ(data::PushData::for_object(0, 1e-8f).model[0][2], 0.0f);
    // h * h = 1e-12 is above it: a real, if small, turn.
    EXPECT_LT(data::PushData::for_object(0, 1e-6f).model[0][2], 0.0f);
}

// ---- Physical device index ----

TEST(DeviceIndex, ParsesUnsignedDecimalWithOptionalPlus) {
    using E = data::DeviceIndexError;
    // Each expectation holds either a value or an error, so a wrong kind of error fails too. The
    // two long numbers are 2^64 - 1, the largest 64-bit index, and 2^64, the first to overflow. A
    // lone "+" counts as a bad digit, not as empty.
    const std::pair<const char*, std::expected<std::size_t, E>> cases[] = {
        {"0", 0},
        {"3", 3},
        {"+3", 3},
        {"007", 7},
        {"18446744073709551615", SIZE_MAX},
        {"", std::unexpected(E::Empty)},
        {"x", std::unexpected(E::InvalidDigit)},
        {"+", std::unexpected(E::InvalidDigit)},
        {"++3", std::unexpected(E::InvalidDigit)},
        {"-1", std::unexpected(E::InvalidDigit)},
        {" 3", std::unexpected(E::InvalidDigit)},
        {"3 ", std::unexpected(E::InvalidDigit)},
        {"2x", std::unexpected(E::InvalidDigit)},
        {"18446744073709551616", std::unexpected(E::Overflow)},
    };
    for (const auto& [text, expected] : cases) {
        // The quotes make leading and trailing spaces visible in a failure message.
        EXPECT_EQ(data::parse_device_index(text), expected) << '"' << text << '"';
    }
}

TEST(DeviceIndex, ErrorRenderings) {
    using E = data::DeviceIndexError;
    EXPECT_EQ(fmt::format("{}", E::Empty), "cannot parse an index from an empty value");
    EXPECT_EQ(fmt::format("{}", E::InvalidDigit), "invalid digit in the value");
    EXPECT_EQ(fmt::format("{}", E::Overflow), "the number is too large for an index");
    // The debug format gives the enumerator's name instead of the sentence.
    EXPECT_EQ(fmt::format("{:?}", E::InvalidDigit), "InvalidDigit");
}

TEST(DeviceIndex, FromEnvironment) {
    // An absent value means the variable is unset, for which the index is 0. An empty string is
    // left out here because it stops the program, as the death test below checks.
    const std::pair<std::optional<std::string>, std::size_t> cases[] = {
        {std::nullopt, 0},
        {"+3", 3},
        {"2", 2},
        // Not UTF-8, as if unset: stray bytes, an overlong "0", a surrogate,
        // a cut-off sequence.
        {"\xff\xfe", 0},
        {"\xc0\xb0", 0},
        {"\xed\xa0\x80", 0},
        {"1\xe2\x82", 0},
    };
    for (const auto& [value, expected] : cases) {
        // Built anew in each round, so the variable is restored before the next value is set.
        ScopedEnv env("BK_GORLET_DEVICE_INDEX", value);
        EXPECT_EQ(data::physical_device_index(), expected) << value.value_or("<unset>");
    }
}

TEST(DeviceIndexDeathTest, MalformedValueStops) {
    {
        // Set but empty is an error, unlike unset. The guard stands before EXPECT_EXIT so that the
        // child process sees the value; the parent survives the stop and restores the variable.
        ScopedEnv env("BK_GORLET_DEVICE_INDEX", "");
        EXPECT_EXIT((void)data::physical_device_index(), testing::ExitedWithCode(EXIT_FAILURE),
                    "Could not parse BK_GORLET_DEVICE_INDEX value \"\": cannot parse an index from an "
                    "empty value");
    }
    {
        ScopedEnv env("BK_GORLET_DEVICE_INDEX", "x");
        EXPECT_EXIT((void)data::physical_device_index(), testing::ExitedWithCode(EXIT_FAILURE),
                    "Could not parse BK_GORLET_DEVICE_INDEX value \"x\": invalid digit in the value");
    }
    {
        // Valid UTF-8, so it is parsed, and a full-width digit is no digit.
        ScopedEnv env("BK_GORLET_DEVICE_INDEX", "\xef\xbc\x93");
        EXPECT_EXIT((void)data::physical_device_index(), testing::ExitedWithCode(EXIT_FAILURE),
                    "invalid digit in the value");
    }
}

// ---- SPIR-V ----

std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values) {
    std::vector<std::byte> bytes;
    // std::byte has no implicit conversion from integers, hence the cast. Values should stay
    // within 0 to 255, as higher bits are dropped.
    for (const unsigned v : values) bytes.push_back(static_cast<std::byte>(v));
    return bytes;
}

TEST(Spirv, ReadsLittleEndianWordsAndAcceptsSwappedFiles) {
    // The first word is SPIR-V's magic number, from which a reader can tell the byte order. The
    // last word has four different bytes, so a wrong swap shows.
    const std::vector<std::uint32_t> expected = {0x07230203, 0x00010000, 0xdeadbeef};
    const auto little = bytes_of({0x03, 0x02, 0x23, 0x07, 0x00, 0x00, 0x01, 0x00, 0xef, 0xbe, 0xad, 0xde});
    const auto big = bytes_of({0x07, 0x23, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef});
    EXPECT_EQ(data::read_spv(little), expected);
    EXPECT_EQ(data::read_spv(big), expected);
}

TEST(Spirv, RejectsBadInput) {
    using E = data::SpirvError;
    // The cases also fix which error wins. Six bytes with a correct magic number report the
    // length; an empty input has a length divisible by 4 and so reports the missing number; a
    // magic number in the second word does not count.
    const std::pair<std::vector<std::byte>, E> cases[] = {
        {bytes_of({0x03, 0x02, 0x23, 0x07, 0x00, 0x00}), E::LengthNotMultipleOfFour},
        {{}, E::MissingMagicNumber},
        {bytes_of({0x00, 0x00, 0x00, 0x00, 0x03, 0x02, 0x23, 0x07}), E::MissingMagicNumber},
        {bytes_of({0x03, 0x02, 0x23}), E::LengthNotMultipleOfFour},
    };
    for (const auto& [bytes, error] : cases) {
        EXPECT_EQ(data::read_spv(bytes), std::unexpected(error)) << bytes.size() << " bytes";
    }
    EXPECT_EQ(fmt::format("{}", E::LengthNotMultipleOfFour), "input length not divisible by 4");
    EXPECT_EQ(fmt::format("{}", E::MissingMagicNumber), "input missing SPIR-V magic number");
    EXPECT_EQ(fmt::format("{:?}", E::MissingMagicNumber), "MissingMagicNumber");
}

// The build compiles the project's shaders to <build>/src/assets, and the
// tests run in the build directory, where the default paths point.
TEST(Spirv, LoadsTheProjectShaders) {
    const std::filesystem::path assets = gorlet::test::build_dir() / "src/assets";
    const auto file_words = [](const std::filesystem::path& path) {
        // A SPIR-V word has four bytes, so this is the number of words the loader should return.
        return std::filesystem::file_size(path) / 4;
    };
    {
        // Unsetting both variables keeps values from the caller's environment from replacing the
        // default paths.
        ScopedEnv vert("BK_GORLET_VERT_SHADER", std::nullopt);
        ScopedEnv frag("BK_GORLET_FRAG_SHADER", std::nullopt);
        // The defaults depend on the working directory; without this check, starting the tests
        // elsewhere would look like a loader failure.
        ASSERT_EQ(std::filesystem::current_path(), gorlet::test::build_dir());
        const auto vertex = data::vertex_shader();
        const auto fragment = data::fragment_shader();
        EXPECT_EQ(vertex.size(), file_words(assets / "vert.spv"));
        EXPECT_EQ(fragment.size(), file_words(assets / "frag.spv"));
        // Would fail if both loaders read the same file.
        EXPECT_NE(vertex, fragment);
        EXPECT_EQ(vertex.front(), 0x07230203u);
    }
    {
        // The variables choose the files: each the same file again, by name.
        ScopedEnv vert("BK_GORLET_VERT_SHADER", (assets / "vert.spv").string());
        ScopedEnv frag("BK_GORLET_FRAG_SHADER", (assets / "frag.spv").string());
        EXPECT_EQ(data::vertex_shader().size(), file_words(assets / "vert.spv"));
        EXPECT_EQ(data::fragment_shader().size(), file_words(assets / "frag.spv"));
    }
}

// Swapped, each file is a module of the other stage: both stop, in the
// words of the stage check.
TEST(SpirvDeathTest, AModuleOfTheOtherStageStops) {
    const std::filesystem::path assets = gorlet::test::build_dir() / "src/assets";
    ScopedEnv vert("BK_GORLET_VERT_SHADER", (assets / "frag.spv").string());
    ScopedEnv frag("BK_GORLET_FRAG_SHADER", (assets / "vert.spv").string());
    // The anchors make the pattern cover the child's entire standard error, so an extra line of
    // output fails the test.
    EXPECT_EXIT((void)data::vertex_shader(), testing::ExitedWithCode(EXIT_FAILURE),
                "^Could not read vertex shader file as SPIR-V: entry point \"main\" is for the Fragment stage, "
                "not the Vertex stage\n$");
    EXPECT_EXIT((void)data::fragment_shader(), testing::ExitedWithCode(EXIT_FAILURE),
                "^Could not read fragment shader file as SPIR-V: entry point \"main\" is for the Vertex stage, "
                "not the Fragment stage\n$");
}

// A path is the bytes the variable holds: one that is not UTF-8 names its
// file like any other.
TEST(Spirv, AShaderPathThatIsNotUtf8IsUsedAsGiven) {
    const std::filesystem::path assets = gorlet::test::build_dir() / "src/assets";
    // The process id keeps test programs running at the same time out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      fmt::format("gorlet_data_test_bytes_{}", ::getpid());
    std::filesystem::create_directories(dir);
    // The hex escape ends at the "g", which is no hex digit; a letter from a to f there would be
    // taken into the escape.
    const std::filesystem::path latin1 = dir / std::string("fr\xe4g.spv");  // "fräg" in Latin-1
    std::filesystem::copy_file(assets / "frag.spv", latin1);
    {
        ScopedEnv frag("BK_GORLET_FRAG_SHADER", latin1.string());
        EXPECT_EQ(data::fragment_shader().size(), std::filesystem::file_size(latin1) / 4);
    }
    {
        // The file is never created, so the error has to come from opening that name. A device
        // index that is not UTF-8 counts as unset, but a path must not fall back to the default.
        ScopedEnv frag("BK_GORLET_FRAG_SHADER", (dir / std::string("m\xe4ssing.spv")).string());
        EXPECT_EXIT((void)data::fragment_shader(), testing::ExitedWithCode(EXIT_FAILURE),
                    "^Could not open fragment shader file: No such file or directory\n$");
    }
    std::filesystem::remove_all(dir);
}

TEST(SpirvDeathTest, UnreadableShaderFilesStop) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      fmt::format("gorlet_data_test_{}", ::getpid());
    std::filesystem::create_directories(dir);
    const std::filesystem::path six_bytes = dir / "six.spv";
    // The length is passed explicitly because the data contains zero bytes. The temporary stream
    // closes at the end of the statement, so the file is complete before a loader opens it.
    std::ofstream(six_bytes, std::ios::binary).write("\x03\x02\x23\x07\x00\x00", 6);
    const std::filesystem::path wrong_magic = dir / "wrong.spv";
    // Four bytes pass the length check and so reach the check of the magic number.
    std::ofstream(wrong_magic, std::ios::binary).write("GLSL", 4);

    {
        ScopedEnv env("BK_GORLET_VERT_SHADER", (dir / "missing.spv").string());
        EXPECT_EXIT((void)data::vertex_shader(), testing::ExitedWithCode(EXIT_FAILURE),
                    "Could not open vertex shader file: No such file or directory");
    }
    {
        ScopedEnv env("BK_GORLET_FRAG_SHADER", (dir / "missing.spv").string());
        EXPECT_EXIT((void)data::fragment_shader(), testing::ExitedWithCode(EXIT_FAILURE),
                    "Could not open fragment shader file: No such file or directory");
    }
    {
        ScopedEnv env("BK_GORLET_FRAG_SHADER", six_bytes.string());
        EXPECT_EXIT((void)data::fragment_shader(), testing::ExitedWithCode(EXIT_FAILURE),
                    "fragment shader file as SPIR-V: input length not divisible by 4");
    }
    {
        ScopedEnv env("BK_GORLET_VERT_SHADER", wrong_magic.string());
        EXPECT_EXIT((void)data::vertex_shader(), testing::ExitedWithCode(EXIT_FAILURE),
                    "vertex shader file as SPIR-V: input missing SPIR-V magic number");
    }
    std::filesystem::remove_all(dir);
}

// Paths that are no shader module stop before anything is read from them:
// a FIFO would block in open, a device never ends, a huge file would be read
// whole. The size limit itself is still read.
TEST(SpirvDeathTest, PathsThatAreNoModulesStopBeforeTheyAreRead) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      fmt::format("gorlet_data_test_files_{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "fifo.spv";
    // With no writer, opening this for reading would block, so a loader that opened it without
    // looking at its type first could hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse files with SPIR-V's magic number: they take no room.
    const auto sized = [&](std::string_view name, std::uintmax_t size) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary).write("\x03\x02\x23\x07", 4);
        std::filesystem::resize_file(path, size);
        return path;
    };
    // 64 * 2^20 = 67108864 bytes, the number in the message below.
    constexpr std::uintmax_t limit = std::uintmax_t{64} << 20;
    const auto at_limit = sized("limit.spv", limit);
    // Four bytes more, not one, keep the length divisible by 4, so the size is the one thing wrong
    // with it.
    const auto above_limit = sized("above.spv", limit + 4);

    // A path to load as the vertex shader and the pattern for the complete error output.
    struct Case {
        std::filesystem::path path;
        std::string_view message;
    };
    const Case cases[] = {
        {fifo, "^Could not open vertex shader file: a FIFO, not a regular file\n$"},
        {"/dev/zero", "^Could not open vertex shader file: a character device, not a regular file\n$"},
        {dir, "^Could not open vertex shader file: a directory, not a regular file\n$"},
        {above_limit,
         "^Could not read vertex shader file: 67108868 bytes, more than the 67108864 a shader file may have\n$"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("BK_GORLET_VERT_SHADER", c.path.string());
        EXPECT_EXIT((void)data::vertex_shader(), testing::ExitedWithCode(EXIT_FAILURE), std::string(c.message))
            << c.path;
    }
    {
        // At the limit the file is read whole; then, all zeros after its
        // magic number, the validator rejects it.
        ScopedEnv env("BK_GORLET_VERT_SHADER", at_limit.string());
        EXPECT_EXIT((void)data::vertex_shader(), testing::ExitedWithCode(EXIT_FAILURE),
                    "^Could not read vertex shader file as SPIR-V: Invalid SPIR-V header.\n$");
    }
    // Comes last because the child processes need the files to exist while they run.
    std::filesystem::remove_all(dir);
}

}  // namespace
