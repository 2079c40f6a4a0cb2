// A test suite that shares one private X server among its tests; a server
// that does not come up fails every test of the suite.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/xvfb.hpp"

namespace brindok_window::test {

// A failed start is reported by each test's SetUp, not by SetUpTestSuite:
// GoogleTest marks the tests of a suite whose set-up failed as skipped.
class XvfbSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto server = gorlet::test::XvfbServer::try_start();
        if (server) {
            xvfb_.emplace(std::move(*server));
        } else {
            start_error_ = server.error();
        }
    }
    static void TearDownTestSuite() { xvfb_.reset(); }

    void SetUp() override { ASSERT_TRUE(xvfb_) << "no X server: " << start_error_; }

    static const std::string& display() { return xvfb_->display(); }

private:
    static inline std::optional<gorlet::test::XvfbServer> xvfb_;
    static inline std::string start_error_;
};

}  // namespace brindok_window::test
