// The settings that every test program's main makes.
#include <cstdlib>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A forked child would carry the parent's value of `test_process`; a child
// that re-ran the program ran this body itself and finds its own pid there.
TEST(TestMain, DeathTestsRunInAFreshRunOfTheProgram) {
    const pid_t test_process = ::getpid();
    EXPECT_EXIT(std::_Exit(::getpid() == test_process ? 3 : 4), testing::ExitedWithCode(3), "");
}

}  // namespace
