// The main of every test program. A skipped test counts as a failure: a
// test that cannot find its device or X server must never read as success.
// Death tests run in the thread-safe style. Temporary files go to a scratch
// directory of the program's own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

// The system's temporary directory while the program runs is one of its own,
// removed when the program ends. A death test's child is a new run of the
// program that dies without cleaning up: it inherits the directory through the
// environment and leaves its files where its parent removes them.
class ScratchDirectory {
public:
    ScratchDirectory(int argc, char** argv) {
        for (int i = 1; i < argc; ++i) {
            if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) return;
        }
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) return;  // the tests that need one report it themselves
#ifdef _WIN32
        const std::string name = "gorlet_test_" + std::to_string(::_getpid());
#else
        const std::string name = "gorlet_test_" + std::to_string(::getpid());
#endif
        // A directory of a crashed earlier run with the same pid is left alone.
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto candidate = base / (attempt == 0 ? name : name + "_" + std::to_string(attempt));
            if (std::filesystem::create_directory(candidate, error)) path_ = std::move(candidate);
            if (error) return;
        }
        if (path_.empty()) return;
        const std::string value = path_.string();
#ifdef _WIN32
        ::_putenv_s("TMP", value.c_str());
        ::_putenv_s("TEMP", value.c_str());
#else
        ::setenv("TMPDIR", value.c_str(), 1);
#endif
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::filesystem::path path_;
};

// Forwards to GoogleTest's own printer, but reports skipped tests as failed
// (and not in GoogleTest's skip wording, which CTest would take as a skip).
class SkipsFail : public testing::EmptyTestEventListener {
public:
    explicit SkipsFail(testing::TestEventListener* printer) : printer_(printer) {}

    void OnTestProgramStart(const testing::UnitTest& unit) override { printer_->OnTestProgramStart(unit); }
    void OnTestIterationStart(const testing::UnitTest& unit, int iteration) override {
        printer_->OnTestIterationStart(unit, iteration);
    }
    void OnEnvironmentsSetUpStart(const testing::UnitTest& unit) override { printer_->OnEnvironmentsSetUpStart(unit); }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& unit) override { printer_->OnEnvironmentsSetUpEnd(unit); }
    void OnTestSuiteStart(const testing::TestSuite& suite) override { printer_->OnTestSuiteStart(suite); }
    void OnTestStart(const testing::TestInfo& info) override { printer_->OnTestStart(info); }
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.skipped()) {
            std::printf("%s:%d: a test must not skip: %s\n", result.file_name() ? result.file_name() : "?",
                        result.line_number(), result.message());
            return;
        }
        printer_->OnTestPartResult(result);
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        if (info.result()->Skipped()) {
            ++skipped_;
            std::printf("[  FAILED  ] %s.%s (skipped)\n", info.test_suite_name(), info.name());
            return;
        }
        printer_->OnTestEnd(info);
    }
    void OnTestSuiteEnd(const testing::TestSuite& suite) override { printer_->OnTestSuiteEnd(suite); }
    void OnEnvironmentsTearDownStart(const testing::UnitTest& unit) override {
        printer_->OnEnvironmentsTearDownStart(unit);
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& unit) override { printer_->OnEnvironmentsTearDownEnd(unit); }
    void OnTestIterationEnd(const testing::UnitTest& unit, int iteration) override {
        if (skipped_ > 0) {
            std::printf("[  FAILED  ] %d test(s) skipped; skipping is a failure here\n", skipped_);
            std::fflush(stdout);
            return;
        }
        printer_->OnTestIterationEnd(unit, iteration);
    }
    void OnTestProgramEnd(const testing::UnitTest& unit) override { printer_->OnTestProgramEnd(unit); }

    [[nodiscard]] int skipped() const { return skipped_; }

private:
    std::unique_ptr<testing::TestEventListener> printer_;
    int skipped_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Death tests re-run the test program for the dying child instead of
    // forking a process that holds the driver's threads. Set before the
    // command line is read, which may still choose otherwise; a flag set in a
    // static initialiser would be lost when GoogleTest sets up its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ScratchDirectory scratch(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    auto owned = std::make_unique<SkipsFail>(listeners.Release(listeners.default_result_printer()));
    const SkipsFail& skips_fail = *owned;
    listeners.Append(owned.release());  // the listener list takes ownership
    const int status = RUN_ALL_TESTS();
    return skips_fail.skipped() > 0 ? 1 : status;
}
