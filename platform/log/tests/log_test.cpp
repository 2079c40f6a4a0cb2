// This file's own statements are compiled in up to Debug, whatever the
// build's ceiling, so that filtering can be observed.
#define PLATFORM_LOG_TU_MAX_LEVEL Debug

#include "platform/log/log.hpp"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/log/tests/header_statements.hpp"

namespace platform::log {
namespace {

// Holds its own copies of the text, so a record can still be compared after the statement that
// logged it has ended. The defaulted equality lets a test compare whole vectors, which checks
// number and order as well as content.
struct OwnedRecord {
    Level level;
    std::string target;
    std::string message;
    bool operator==(const OwnedRecord&) const = default;
};

// Keeps every record it gets; `dropped` is set when the sink is destroyed.
class RecordingSink final : public Log {
public:
    // The destructor writes through `dropped`, so a flag passed here has to outlive the sink; null
    // means that nobody is told.
    explicit RecordingSink(bool* dropped = nullptr) : dropped_(dropped) {}
    ~RecordingSink() override {
        if (dropped_ != nullptr) *dropped_ = true;
    }
    bool enabled(const Metadata&) const override { return true; }
    void log(const Record& record) const override {
        records.push_back({record.metadata.level, std::string(record.metadata.target), std::string(record.message)});
    }
    void flush() const override {}

    // Mutable because `log` is const in the sink interface. Nothing locks it, so the tests log
    // from one thread.
    mutable std::vector<OwnedRecord> records;

private:
    bool* dropped_;
};

// The process has one sink for good; every test shares the one installed
// here, whichever test runs first.
RecordingSink& installed_sink() {
    // The static's initialiser runs once per process, so later calls never reach `set_logger`
    // again. The raw pointer is taken before the move, which leaves `owned` empty.
    static RecordingSink* const sink = [] {
        auto owned = std::make_unique<RecordingSink>();
        RecordingSink* raw = owned.get();
        if (!set_logger(std::move(owned))) ADD_FAILURE() << "a sink was installed before the test's own";
        return raw;
    }();
    return *sink;
}

class LogStatements : public ::testing::Test {
protected:
    void SetUp() override {
        // The first call of `sink()` also installs the sink, so this has to run before a test
        // logs; later calls only remove what an earlier test recorded.
        sink().records.clear();
        // The maximum is shared by the process and a test may have lowered it. At Trace the
        // run-time filter lets everything through, leaving only the compiled-in ceiling to drop
        // statements.
        set_max_level(LevelFilter::Trace);
    }
    RecordingSink& sink() { return installed_sink(); }
};

constexpr std::string_view this_module = "platform::log::tests::log_test";

TEST(LevelNames, RenderAsRecordAndFilterNames) {
    struct Case {
        Level level;
        std::string_view record_form;
        std::string_view name;
    };
    for (const auto& c : {Case{Level::Error, "ERROR", "Error"}, Case{Level::Warn, "WARN", "Warn"},
                          Case{Level::Info, "INFO", "Info"}, Case{Level::Debug, "DEBUG", "Debug"},
                          Case{Level::Trace, "TRACE", "Trace"}}) {
        EXPECT_EQ(fmt::format("{}", c.level), c.record_form);
        EXPECT_EQ(fmt::format("{:?}", c.level), c.name);
        EXPECT_EQ(fmt::format("{}", to_level_filter(c.level)), c.name);
        EXPECT_EQ(fmt::format("{:?}", to_level_filter(c.level)), c.name);
    }
    EXPECT_EQ(fmt::format("{}", LevelFilter::Off), "Off");
    EXPECT_EQ(fmt::format("{}", SetLoggerError{}), "a log sink is already installed");
    EXPECT_EQ(fmt::format("{:?}", SetLoggerError{}), "SetLoggerError");
}

TEST(LevelNames, FilterPermitsItsLevelAndLessVerbose) {
    EXPECT_FALSE(permits(LevelFilter::Off, Level::Error));
    EXPECT_TRUE(permits(LevelFilter::Error, Level::Error));
    EXPECT_FALSE(permits(LevelFilter::Error, Level::Warn));
    EXPECT_TRUE(permits(LevelFilter::Info, Level::Warn));
    EXPECT_FALSE(permits(LevelFilter::Info, Level::Debug));
    EXPECT_TRUE(permits(LevelFilter::Trace, Level::Trace));
}

TEST(ModulePath, IsTheSourcePathBelowTheRootAsModules) {
    // A constexpr result makes the compiler itself evaluate `module_path`. The cases show that a
    // `src` directory vanishes, that only the last component loses its extension (`a.b/c` keeps
    // its dot), and that a path outside the root is kept whole but for its leading slash.
    static constexpr auto in_library = detail::module_path("/repo/brindok_core/sync/fence.cpp", "/repo/");
    static constexpr auto below_src = detail::module_path("/repo/gorlet_benches/src/mark.cpp", "/repo/");
    static constexpr auto header = detail::module_path("/repo/brindok_core/util/handle.hpp", "/repo/");
    static constexpr auto dotted_directory = detail::module_path("/repo/a.b/c", "/repo/");
    static constexpr auto outside_root = detail::module_path("/elsewhere/x/y.cpp", "/repo/");
    EXPECT_EQ(in_library.view(), "brindok_core::sync::fence");
    EXPECT_EQ(below_src.view(), "gorlet_benches::mark");
    EXPECT_EQ(header.view(), "brindok_core::util::handle");
    EXPECT_EQ(dotted_directory.view(), "a.b::c");
    EXPECT_EQ(outside_root.view(), "elsewhere::x::y");
}

TEST_F(LogStatements, DeliverFormattedMessageWithModuleTarget) {
    // `{:?}` formats the argument, not the record's level, hence "Trace" and not "TRACE" in the
    // message.
    PLATFORM_LOG_ERROR("{} + {} = {:?}", 1, 2, Level::Trace);
    PLATFORM_LOG_DEBUG("plain");
    PLATFORM_LOG_TARGET(Warn, "brindok_core::device", "lost {}", "device");
    const std::vector<OwnedRecord> expected{
        {Level::Error, std::string(this_module), "1 + 2 = Trace"},
        {Level::Debug, std::string(this_module), "plain"},
        {Level::Warn, "brindok_core::device", "lost device"},
    };
    EXPECT_EQ(sink().records, expected);
}

TEST_F(LogStatements, AboveRunTimeMaximumAreDroppedUnevaluated) {
    struct Case {
        LevelFilter max;
        int evaluated;  // of Error, Warn, Info, Debug in this file
    };
    for (const auto& c : {Case{LevelFilter::Off, 0}, Case{LevelFilter::Error, 1}, Case{LevelFilter::Info, 3},
                          Case{LevelFilter::Trace, 4}}) {
        SCOPED_TRACE(fmt::format("max level {}", c.max));
        // `SetUp` runs once per test, not per case, so the records of the previous maximum have to
        // go here.
        sink().records.clear();
        set_max_level(c.max);
        EXPECT_EQ(max_level(), c.max);
        int evaluated = 0;
        // The increment is a side effect that shows whether the arguments were evaluated. With a
        // maximum of Info, the first three statements run and Debug does not, so both the counter
        // and the number of records are 3.
        PLATFORM_LOG_ERROR("{}", ++evaluated);
        PLATFORM_LOG_WARN("{}", ++evaluated);
        PLATFORM_LOG_INFO("{}", ++evaluated);
        PLATFORM_LOG_DEBUG("{}", ++evaluated);
        EXPECT_EQ(evaluated, c.evaluated);
        EXPECT_EQ(sink().records.size(), static_cast<std::size_t>(c.evaluated));
    }
}

// `SetUp` has set the run-time maximum to Trace, so only this file's Debug ceiling can stop these
// statements, with or without an explicit target.
TEST_F(LogStatements, AboveCeilingAreRemovedFromTheBuild) {
    int evaluated = 0;
    PLATFORM_LOG_TRACE("{}", ++evaluated);
    PLATFORM_LOG_TARGET(Trace, "elsewhere", "{}", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(sink().records.empty());
}

TEST_F(LogStatements, InHeadersKeepTheBuildCeiling) {
    int evaluated = 0;
    tests::log_at_every_level(evaluated);
    // With a build ceiling of Info this is 3: Error, Warn and Info. This file's own Debug ceiling
    // would give 4.
    const int expected = static_cast<int>(STATIC_MAX_LEVEL);  // levels 1..ceiling survive
    EXPECT_EQ(evaluated, expected);
    ASSERT_EQ(sink().records.size(), static_cast<std::size_t>(expected));
    for (const auto& record : sink().records) EXPECT_EQ(record.target, "platform::log::tests::header_statements");
}

// Relies on `SetUp` having installed the shared sink; run without it, the second sink would be the
// first and be accepted.
TEST_F(LogStatements, SecondSinkIsRejectedAndDroppedFirstStays) {
    bool second_dropped = false;
    auto second = std::make_unique<RecordingSink>(&second_dropped);
    const auto result = set_logger(std::move(second));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(fmt::format("{}", result.error()), "a log sink is already installed");
    EXPECT_TRUE(second_dropped);
    EXPECT_EQ(&logger(), &sink());
    PLATFORM_LOG_INFO("still here");
    // Stops the test on a wrong count, so that the index below stays in range.
    ASSERT_EQ(sink().records.size(), 1u);
    EXPECT_EQ(sink().records[0].message, "still here");
}

}  // namespace
}  // namespace platform::log
