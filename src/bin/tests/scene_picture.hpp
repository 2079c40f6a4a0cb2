// The picture both programs draw into their window, as the end-to-end tests
// check it in a screenshot.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/paths.hpp"
#include "tests/support/program_run.hpp"

namespace gorlet::test {

// The clear colour (0, 0.5, 0) as the sRGB swapchain format stores it.
inline constexpr std::array<int, 3> CLEAR_GREEN{0, 188, 0};

inline bool is_clear_green(std::array<std::uint8_t, 3> pixel) {
    for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(pixel[channel] - CLEAR_GREEN[channel]) > 6) return false;
    }
    return true;
}

// The scene as both programs draw it into their 1200 by 675 window. A
// picture that fails is kept as `<keep_as>.ppm` in the build directory.
inline void expect_scene_picture(const RgbImage& image, std::string_view keep_as) {
    ASSERT_EQ(image.width, 1200u);
    ASSERT_EQ(image.height, 675u);
    // The clear colour fills the top corners, where no object stands.
    for (const auto& [x, y] : {std::pair{5u, 5u}, std::pair{1194u, 5u}}) {
        const auto pixel = image.at(x, y);
        EXPECT_TRUE(is_clear_green(pixel))
            << fmt::format("({}, {}) is ({}, {}, {})", x, y, pixel[0], pixel[1], pixel[2]);
    }
    // The objects stand in a band across the middle: nothing above the
    // farthest row nor below the nearest one, and the outer columns of the
    // grid reach the window's sides.
    std::size_t drawn = 0;
    std::size_t drawn_outside_band = 0;
    std::array<std::size_t, 3> drawn_in_columns{};  // left edge, centre, right edge
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (is_clear_green(image.at(x, y))) continue;
            ++drawn;
            if (y < image.height / 7 || y > image.height * 6 / 7) ++drawn_outside_band;
            if (x < image.width / 10) ++drawn_in_columns[0];
            if (x > image.width * 9 / 20 && x < image.width * 11 / 20) ++drawn_in_columns[1];
            if (x > image.width * 9 / 10) ++drawn_in_columns[2];
        }
    }
    const double drawn_fraction = static_cast<double>(drawn) / (static_cast<double>(image.width) * image.height);
    EXPECT_GT(drawn_fraction, 0.1) << "objects cover too little of the window";
    EXPECT_LT(drawn_fraction, 0.6) << "the clear colour is missing";
    EXPECT_EQ(drawn_outside_band, 0u) << "pixels drawn above or below the object grid";
    for (const std::size_t column : drawn_in_columns) {
        EXPECT_GT(column, 1000u) << "a column of the object grid is missing";
    }
    if (::testing::Test::HasFailure()) {
        const auto path = build_dir() / fmt::format("{}.ppm", keep_as);
        const auto saved = save_ppm(image, path);
        ADD_FAILURE() << (saved ? "screenshot kept in " + path.string() : saved.error());
    }
}

}  // namespace gorlet::test
