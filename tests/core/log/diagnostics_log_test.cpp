#include "core/log/diagnostics_log.hpp"
#include "core/log/log.hpp"
#include "core/log/log_file.hpp"
#include "core/log/log_format.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace ov::log {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;



// Installs a log file for the test and takes it away again afterwards.
class LogFolder : public ::testing::Test {
protected:
    void TearDown() override { install_log_file(std::nullopt); }

    fs::path install()
    {
        auto file = LogFile::open(log_path());
        EXPECT_TRUE(file.has_value());
        install_log_file(std::move(*file));
        return log_path();
    }
    fs::path log_path() const { return dir.path() / kLogFileName; }

    test::TempDir dir;
};

TEST(DiagnosticsFilter, OwnTargetsAtEveryLevelOthersOnlyErrorsAndWarnings)
{
    struct Case {
        std::string_view target;
        Level level;
        bool kept;
    };
    const Case cases[] = {
        {"ov_hotkey::service::recording", Level::Debug, true},
        {"orvane_lib::recording::inserter", Level::Debug, true},
        {"orvane", Level::Info, true},
        {"ov_core::config::manager", Level::Info, true},
        {"webkit::network", Level::Info, false},
        {"webkit::network", Level::Debug, false},
        {"webkit::network", Level::Warn, true},
        {"webkit::network", Level::Error, true},
        {"overlay", Level::Info, false}, // "ov" without the underscore is someone else
    };
    for (const auto& c : cases)
        EXPECT_EQ(log_enabled(c.level, c.target), c.kept) << c.target << " " << to_string(c.level);
}

TEST(DiagnosticsLine, HoldsUtcTimeLevelLastTargetSegmentAndMessage)
{
    using namespace std::chrono;
    const auto time = sys_days{2026y / December / 15} + 19h + 44min + 15s + 123ms;
    EXPECT_EQ(format_line(time, Level::Warn, "orvane_lib::recording::mute", "Could not mute [E-MUT-01]"),
              "[2026-12-15T19:44:15.123Z] [WARN] [mute] Could not mute [E-MUT-01]\n");
    EXPECT_EQ(format_line(sys_days{2026y / January / 2} + 3ms, Level::Debug, "standalone", "x"),
              "[2026-01-02T00:00:00.003Z] [DEBUG] [standalone] x\n");
}

TEST_F(LogFolder, InfoIsWrittenAndEchoedDebugOnlyWrittenOthersFiltered)
{
    auto own = get("ov_core::config::manager");
    auto other = get("gtk::widgets");
    own->info("before the file");
    const auto path = install();

    ::testing::internal::CaptureStdout();
    own->info("settings loaded");
    own->debug("quiet detail");
    other->info("chatter");
    other->warn("theme missing");
    const std::string echoed = ::testing::internal::GetCapturedStdout();

    const std::string written = read_file(path);
    EXPECT_EQ(written.find("before the file"), std::string::npos) << "records before the file reached it";
    EXPECT_NE(written.find("[INFO] [manager] settings loaded\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[DEBUG] [manager] quiet detail\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("chatter"), std::string::npos);
    EXPECT_NE(written.find("[WARN] [widgets] theme missing\n"), std::string::npos) << written;

    EXPECT_NE(echoed.find("settings loaded"), std::string::npos);
    EXPECT_EQ(echoed.find("quiet detail"), std::string::npos);
    EXPECT_NE(echoed.find("theme missing"), std::string::npos);
}

TEST(Logger, FormatsTheArgumentsAndKeepsARecordWhoseArgumentsCannotBeFormatted)
{
    Capture capture;
    auto log = get("ov_core::log::test");
    log->warn("{} of {} [E-TEST-01]", 3, std::string("five"));
    // A width argument is only known when the line runs; a bad one must not lose the record.
    const int width = -1;
    log->error("Could not open {:{}} [E-TEST-02]", "x", width);

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (Record{Level::Warn, "ov_core::log::test", "3 of five [E-TEST-01]"}));
    EXPECT_EQ(records[1].level, Level::Error);
    EXPECT_TRUE(
        records[1].message.starts_with("Could not open {:{}} [E-TEST-02] (log message could not be formatted: "))
        << records[1].message;
}

TEST_F(LogFolder, LineThatFitsExactlyDoesNotRotateOneByteMoreDoes)
{
    for (const auto& [line, rotates] : {std::pair{std::string("12345\n"), false}, {std::string("123456\n"), true}}) {
        write_file(log_path(), std::string(1'048'570, 'x'));
        fs::remove(dir.path() / "diagnostics.log.1");
        auto file = LogFile::open(log_path());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size(), 1'048'570u);
        file->append(line);
        EXPECT_EQ(fs::exists(dir.path() / "diagnostics.log.1"), rotates) << line.size();
        EXPECT_EQ(fs::file_size(log_path()), rotates ? line.size() : 1'048'576u);
        EXPECT_EQ(file->size(), fs::file_size(log_path()));
    }
}

TEST_F(LogFolder, SixRotationsKeepFiveOlderFilesNewestFirst)
{
    auto file = LogFile::open(log_path(), 10);
    ASSERT_TRUE(file);
    for (int i = 1; i <= 7; ++i)
        file->append("line-" + std::to_string(i) + "\n");
    EXPECT_EQ(read_file(log_path()), "line-7\n");
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(read_file(dir.path() / ("diagnostics.log." + std::to_string(n))), "line-" + std::to_string(7 - n) + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "diagnostics.log.6"));
}

TEST_F(LogFolder, RotationMovesWhatExistsAndFillsNoGaps)
{
    write_file(log_path(), "current\n");
    write_file(dir.path() / "diagnostics.log.1", "first\n");
    write_file(dir.path() / "diagnostics.log.3", "third\n");
    auto file = LogFile::open(log_path(), 8);
    ASSERT_TRUE(file);
    file->append("a line longer than the whole limit\n");
    EXPECT_EQ(read_file(log_path()), "a line longer than the whole limit\n");
    EXPECT_EQ(read_file(dir.path() / "diagnostics.log.1"), "current\n");
    EXPECT_EQ(read_file(dir.path() / "diagnostics.log.2"), "first\n");
    EXPECT_EQ(read_file(dir.path() / "diagnostics.log.4"), "third\n");
    EXPECT_FALSE(fs::exists(dir.path() / "diagnostics.log.3"));
}

TEST(DiagnosticsLogs, ListingKeepsOnlyTheLogAndItsNumberedFilesOrderedForTheBundle)
{
    test::TempDir dir;
    for (const char* name : {"diagnostics.log.10", "diagnostics.log", "diagnostics.log.2", "diagnostics.log.bak",
                             "diagnostics.log.", "diagnostics.logs", "diagnostics.log.2.gz",
                             "diagnostics.log.99999999999999999999999"})
        write_file(dir.path() / name, "x");
    fs::create_directory(dir.path() / "diagnostics.log.3");
    // A link named like a log is left out: it could point at any file.
    write_file(dir.path() / "secret", "x");
    fs::create_symlink(dir.path() / "secret", dir.path() / "diagnostics.log.4");

    auto entries = list_diagnostics_logs(dir.path());
    order_for_bundle(entries);
    const std::vector<LogFileEntry> expected{{std::nullopt, "diagnostics.log"},
                                             {2, "diagnostics.log.2"},
                                             {10, "diagnostics.log.10"},
                                             {UINT64_MAX, "diagnostics.log.99999999999999999999999"}};
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(list_diagnostics_logs(dir.path() / "missing").empty());
}

TEST(ThreadNames, WholeNameIsKeptWhileTheKernelGetsFifteenBytes)
{
    Capture capture;
    std::string seen, kernel, unnamed;
    std::thread([&] {
        set_thread_name("ov-hotkey-swallow-events");
        seen = thread_name();
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        kernel = name;
        log_unexpected_error();
    }).join();
    std::thread([&] { unnamed = thread_name(); }).join();

    EXPECT_EQ(seen, "ov-hotkey-swallow-events");
    EXPECT_EQ(kernel, "ov-hotkey-swall");
    EXPECT_EQ(unnamed, "unnamed");
    EXPECT_EQ(thread_name(), "main");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (Record{Level::Error, "orvane_lib::startup",
                                  "Unexpected error on thread ov-hotkey-swallow-events [E-START-07]"}));
}

TEST_F(LogFolder, UncaughtExceptionOnANamedThreadIsLoggedBeforeTheDefaultReport)
{
    const auto path = log_path();
    EXPECT_DEATH(
        {
            install_log_file(*LogFile::open(path));
            install_panic_hook();
            std::thread([] {
                set_thread_name("ov-correction");
                throw std::runtime_error("boom");
            }).join();
        },
        "boom");
    EXPECT_NE(read_file(path).find("[ERROR] [startup] Unexpected error on thread ov-correction [E-START-07]\n"),
              std::string::npos)
        << read_file(path);
}

TEST_F(LogFolder, FatalSignalOnANamedThreadIsLoggedOnceBeforeTheProcessDies)
{
    const auto path = log_path();
    EXPECT_EXIT(
        {
            install_log_file(*LogFile::open(path));
            install_panic_hook();
            std::thread([] {
                set_thread_name("ov-indicator");
                ::raise(SIGSEGV);
            }).join();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::string written = read_file(path);
    EXPECT_NE(written.find("Z] [ERROR] [startup] Unexpected error on thread ov-indicator [E-START-07]\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("[E-START-07]"), written.rfind("[E-START-07]")) << "logged twice";
}

TEST_F(LogFolder, AbortAfterAnUncaughtExceptionIsLoggedOnlyOnce)
{
    const auto path = log_path();
    EXPECT_DEATH(
        {
            install_log_file(*LogFile::open(path));
            install_panic_hook();
            // gtest would catch an exception escaping the statement itself; noexcept sends it to terminate.
            []() noexcept { std::rethrow_exception(std::make_exception_ptr(std::logic_error("unexpected"))); }();
        },
        "unexpected");
    const std::string written = read_file(path);
    EXPECT_NE(written.find("Unexpected error on thread main [E-START-07]"), std::string::npos) << written;
    EXPECT_EQ(written.find("[E-START-07]"), written.rfind("[E-START-07]")) << "logged twice";
}

} // namespace
} // namespace ov::log
