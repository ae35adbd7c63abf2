#include "backend/ai/selection.hpp"

#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::backend::ai {
namespace {

using Text = std::expected<std::string, PlatformError>;
using Step = std::expected<void, PlatformError>;
using Backup = std::expected<ClipboardBackup, PlatformError>;

const std::string kWindow = "0x3a00007";

PlatformError refused()
{
    return PlatformError{.permission = true, .message = "not allowed to send keystrokes"};
}

PlatformError broken(std::string message = "the display went away")
{
    return PlatformError{.permission = false, .message = std::move(message)};
}

// What each platform operation answers, call after call; an operation whose
// list has run out answers as a quiet desktop would.
struct Script {
    std::vector<Text> primary{};
    std::vector<Backup> backup{};
    std::vector<Step> set{};
    std::vector<Step> focus{};
    std::vector<Step> copy{};
    std::vector<Text> read{};
    std::vector<Step> restore{};
};

// Records every call, and the reader's waits, in one list, so that tests see
// the order of clipboard changes, keystrokes and waits. Backups are numbered
// so that a restore shows which one it put back.
class ScriptedPlatform final : public SelectionPlatform {
public:
    explicit ScriptedPlatform(Script script)
        : primary_(script.primary.begin(), script.primary.end()), backup_(script.backup.begin(), script.backup.end()),
          set_(script.set.begin(), script.set.end()), focus_(script.focus.begin(), script.focus.end()),
          copy_(script.copy.begin(), script.copy.end()), read_(script.read.begin(), script.read.end()),
          restore_(script.restore.begin(), script.restore.end())
    {
    }

    Text read_primary_text() override
    {
        calls.push_back("primary");
        return next(primary_, Text(""));
    }
    Backup backup_clipboard() override
    {
        calls.push_back("backup");
        Backup answer = next(backup_, Backup(ClipboardBackup{}));
        if (answer)
            answer->formats = {{"text/plain", fmt::format("backup-{}", ++backups_)}};
        return answer;
    }
    Step set_clipboard_text(const std::string& text) override
    {
        calls.push_back(fmt::format("set '{}'", text));
        return next(set_, Step());
    }
    Step restore_focus(const std::string& window, bool flag) override
    {
        calls.push_back(fmt::format("focus {} {}", window, flag));
        return next(focus_, Step());
    }
    Step copy() override
    {
        calls.push_back("copy");
        if (throw_on_copy)
            throw std::runtime_error("input backend crashed");
        return next(copy_, Step());
    }
    Text read_clipboard_text() override
    {
        calls.push_back("read");
        return next(read_, Text(""));
    }
    Step restore_clipboard(const ClipboardBackup& backup) override
    {
        calls.push_back(fmt::format("restore {}", backup.formats.empty() ? "?" : backup.formats[0].second));
        return next(restore_, Step());
    }

    SelectionSleep sleeper()
    {
        return [this](std::chrono::milliseconds duration) { calls.push_back(fmt::format("sleep {}", duration.count())); };
    }

    std::vector<std::string> calls_starting_with(std::string_view prefix) const
    {
        std::vector<std::string> found;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                     [&](const std::string& call) { return call.starts_with(prefix); });
        return found;
    }

    std::vector<std::string> calls;
    bool throw_on_copy = false;

private:
    template <class T>
    static T next(std::deque<T>& answers, T otherwise)
    {
        if (answers.empty())
            return otherwise;
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }

    std::deque<Text> primary_;
    std::deque<Backup> backup_;
    std::deque<Step> set_, focus_, copy_;
    std::deque<Text> read_;
    std::deque<Step> restore_;
    int backups_ = 0;
};

struct ReadRun {
    std::shared_ptr<ScriptedPlatform> platform;
    SelectionOutcome outcome;
};

ReadRun read_with(Script script, std::optional<std::string> window = kWindow,
              std::function<void(ScriptedPlatform&)> prepare = {})
{
    auto platform = std::make_shared<ScriptedPlatform>(std::move(script));
    if (prepare)
        prepare(*platform);
    ClipboardSelectionReader reader(platform, std::move(window), platform->sleeper());
    SelectionOutcome outcome = reader.read_selected_text();
    return ReadRun{platform, std::move(outcome)};
}

// The calls of one complete copy attempt, from its backup to its restore.
std::vector<std::string> attempt_calls(int attempt, int backup, bool window)
{
    std::vector<std::string> calls = {"backup", "set ''", "sleep 50"};
    if (window)
        calls.push_back(fmt::format("focus {} false", kWindow));
    calls.push_back("copy");
    calls.push_back(fmt::format("sleep {}", (attempt + 1) * 150));
    calls.push_back("read");
    calls.push_back(fmt::format("restore backup-{}", backup));
    return calls;
}

// Every backup taken is put back, exactly once.
void expect_every_backup_restored(const ScriptedPlatform& platform)
{
    std::vector<std::string> restores = platform.calls_starting_with("restore ");
    std::vector<std::string> expected;
    for (std::size_t i = 1; i <= restores.size(); ++i)
        expected.push_back(fmt::format("restore backup-{}", i));
    EXPECT_EQ(restores, expected);
    EXPECT_EQ(restores.size(), platform.calls_starting_with("backup").size());
}

TEST(SelectionRead, PrimaryTextIsTheSelectionAndTheClipboardIsLeftAlone)
{
    const ReadRun run = read_with(Script{.primary = {Text("Dear team, the launch moves to May.")}});

    EXPECT_EQ(run.outcome, SelectionOutcome(SelectionCaptured{.text = "Dear team, the launch moves to May.",
                                                              .attempt = 0,
                                                              .source = SelectionSource::Primary}));
    EXPECT_EQ(run.platform->calls, std::vector<std::string>{"primary"});
}

struct CaptureCase {
    const char* name;
    Text primary;
    int captured_on;   // copy attempt whose clipboard read gives the text
    bool window;
};

void PrintTo(const CaptureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectionCopy : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(SelectionCopy, CopiedTextIsCapturedOnItsAttemptAndTheClipboardIsPutBackEachTime)
{
    const CaptureCase& c = GetParam();
    std::vector<Text> reads(static_cast<std::size_t>(c.captured_on), Text(""));
    reads.push_back(Text("the selected words"));
    const ReadRun run = read_with(Script{.primary = {c.primary}, .read = reads},
                              c.window ? std::optional(kWindow) : std::nullopt);

    EXPECT_EQ(run.outcome, SelectionOutcome(SelectionCaptured{
                               .text = "the selected words", .attempt = c.captured_on, .source = SelectionSource::Copy}));
    std::vector<std::string> expected = {"primary"};
    for (int attempt = 0; attempt <= c.captured_on; ++attempt) {
        if (attempt > 0)
            expected.push_back("sleep 500");
        const auto calls = attempt_calls(attempt, attempt + 1, c.window);
        expected.insert(expected.end(), calls.begin(), calls.end());
    }
    EXPECT_EQ(run.platform->calls, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, SelectionCopy,
    ::testing::Values(CaptureCase{"EmptyPrimaryFirstAttempt", Text(""), 0, true},
                      CaptureCase{"EmptyPrimarySecondAttempt", Text(""), 1, true},
                      CaptureCase{"EmptyPrimaryThirdAttempt", Text(""), 2, true},
                      CaptureCase{"UnreadablePrimaryFirstAttempt", std::unexpected(broken("no PRIMARY owner")), 0, true},
                      CaptureCase{"NoTargetWindowSecondAttempt", Text(""), 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionRead, ClipboardStillEmptyAfterThreeCopiesIsEmptyWithItsWaits)
{
    const ReadRun run = read_with(Script{});

    EXPECT_EQ(run.outcome, SelectionOutcome(SelectionFailed{.reason = "empty", .code = "E-SEL-01", .attempts = 3}));
    EXPECT_EQ(run.platform->calls_starting_with("sleep "),
              (std::vector<std::string>{"sleep 50", "sleep 150", "sleep 500", "sleep 50", "sleep 300", "sleep 500",
                                        "sleep 50", "sleep 450"}));
    EXPECT_EQ(run.platform->calls_starting_with("copy").size(), 3u);
    expect_every_backup_restored(*run.platform);
}

struct FailureCase {
    const char* name;
    Script script;
    SelectionFailed expected;
    std::size_t copies;   // copy keystrokes sent
    std::size_t waits;    // waits asked for
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SelectionFailure, FailedStepsEndAsTheirOutcomeWithTheClipboardPutBack)
{
    const FailureCase& c = GetParam();
    const ReadRun run = read_with(c.script);

    EXPECT_EQ(run.outcome, SelectionOutcome(c.expected));
    EXPECT_EQ(run.platform->calls_starting_with("copy").size(), c.copies);
    EXPECT_EQ(run.platform->calls_starting_with("sleep ").size(), c.waits);
    expect_every_backup_restored(*run.platform);
    // Nothing touches the clipboard after the last restore.
    ASSERT_FALSE(run.platform->calls.empty());
    EXPECT_TRUE(run.platform->calls.back().starts_with("restore "));
}

const SelectionFailed kNoPermission1{.reason = "no-permission", .code = "E-SEL-02", .attempts = 1};
const SelectionFailed kNoPermission2{.reason = "no-permission", .code = "E-SEL-02", .attempts = 2};
const SelectionFailed kNoPermission3{.reason = "no-permission", .code = "E-SEL-02", .attempts = 3};
const SelectionFailed kCopyFailed{.reason = "copy-failed", .code = "E-SEL-03", .attempts = 3};
const SelectionFailed kEmpty{.reason = "empty", .code = "E-SEL-01", .attempts = 3};

INSTANTIATE_TEST_SUITE_P(
    Steps, SelectionFailure,
    ::testing::Values(
        FailureCase{"CopyRefusedEndsAtOnce", Script{.copy = {std::unexpected(refused())}}, kNoPermission1, 1, 1},
        FailureCase{"CopyRefusedOnSecondAttempt", Script{.copy = {std::unexpected(broken()), std::unexpected(refused())}},
                    kNoPermission2, 2, 3},
        FailureCase{"CopyRefusedOnThirdAttempt", Script{.copy = {Step(), Step(), std::unexpected(refused())}},
                    kNoPermission3, 3, 7},
        FailureCase{"CopyBrokenThreeTimes",
                    Script{.copy = {std::unexpected(broken()), std::unexpected(broken()), std::unexpected(broken())}},
                    kCopyFailed, 3, 5},
        FailureCase{"ClearingBrokenThreeTimes",
                    Script{.set = {std::unexpected(broken()), std::unexpected(broken()), std::unexpected(broken())}},
                    kCopyFailed, 0, 2},
        FailureCase{"ClipboardReadBrokenThreeTimes",
                    Script{.read = {std::unexpected(broken()), std::unexpected(broken()), std::unexpected(broken())}},
                    kCopyFailed, 3, 8},
        FailureCase{"ClipboardReadRefused", Script{.read = {std::unexpected(refused())}}, kNoPermission1, 1, 2},
        // The focus error is reported as a copy failure of its own, whatever the backend said.
        FailureCase{"FocusRefusedThreeTimes",
                    Script{.focus = {std::unexpected(refused()), std::unexpected(refused()), std::unexpected(refused())}},
                    kCopyFailed, 0, 5},
        FailureCase{"ThirdAttemptEmptyAfterBrokenCopies",
                    Script{.copy = {std::unexpected(broken()), std::unexpected(broken())}}, kEmpty, 3, 6},
        FailureCase{"ThirdAttemptBrokenAfterEmptyReads", Script{.read = {Text(""), Text(""), std::unexpected(broken())}},
                    kCopyFailed, 3, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionRead, FocusFailureIsReportedAsAFailedCopyAndNoKeystrokeIsSent)
{
    ov::log::Capture capture;
    const ReadRun run = read_with(Script{.focus = {std::unexpected(broken("BadWindow")), Step()},
                                     .read = {Text("picked up")}});

    EXPECT_TRUE(capture.contains(ov::log::Level::Debug, "[Linux] Failed to simulate copy via X11: BadWindow"));
    EXPECT_EQ(run.outcome, SelectionOutcome(SelectionCaptured{.text = "picked up", .attempt = 1, .source = SelectionSource::Copy}));
    std::vector<std::string> first_attempt(run.platform->calls.begin() + 1, run.platform->calls.begin() + 6);
    EXPECT_EQ(first_attempt, (std::vector<std::string>{"backup", "set ''", "sleep 50", fmt::format("focus {} false", kWindow),
                                                       "restore backup-1"}));
}

TEST(SelectionRead, FailedBackupLetsTheAttemptGoOnWithoutARestore)
{
    const ReadRun run = read_with(Script{.backup = {std::unexpected(broken("clipboard owner did not answer"))},
                                     .read = {Text(""), Text("second try")}});

    EXPECT_EQ(run.outcome,
              SelectionOutcome(SelectionCaptured{.text = "second try", .attempt = 1, .source = SelectionSource::Copy}));
    std::vector<std::string> expected = {"primary", "backup", "set ''", "sleep 50", fmt::format("focus {} false", kWindow),
                                         "copy",    "sleep 150", "read", "sleep 500"};
    const auto second = attempt_calls(1, 1, true);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(run.platform->calls, expected);
}

TEST(SelectionRead, FailedRestoreIsWarnedAndTheSameBackupIsPutBackNextAttempt)
{
    ov::log::Capture capture;
    const ReadRun run = read_with(Script{.read = {Text(""), Text("found it")}, .restore = {std::unexpected(broken())}});

    EXPECT_EQ(run.outcome,
              SelectionOutcome(SelectionCaptured{.text = "found it", .attempt = 1, .source = SelectionSource::Copy}));
    // The second attempt does not back up the cleared clipboard over the user's.
    EXPECT_EQ(run.platform->calls_starting_with("backup").size(), 1u);
    EXPECT_EQ(run.platform->calls_starting_with("restore "),
              (std::vector<std::string>{"restore backup-1", "restore backup-1"}));
    std::vector<ov::log::Record> warnings;
    for (const auto& record : capture.records())
        if (record.level == ov::log::Level::Warn)
            warnings.push_back(record);
    EXPECT_EQ(warnings, (std::vector<ov::log::Record>{
                            {ov::log::Level::Warn, "orvane_lib::recording::selection",
                             "Couldn't restore the clipboard after reading the selection [E-SEL-04]"}}));
}

TEST(SelectionRead, FailedRestoreOfTheCapturingAttemptStillHandsBackTheText)
{
    ov::log::Capture capture;
    const ReadRun run = read_with(Script{.read = {Text("kept anyway")}, .restore = {std::unexpected(broken())}});

    EXPECT_EQ(run.outcome,
              SelectionOutcome(SelectionCaptured{.text = "kept anyway", .attempt = 0, .source = SelectionSource::Copy}));
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn,
                                 "Couldn't restore the clipboard after reading the selection [E-SEL-04]"));
}

TEST(SelectionRead, ThrowingBackendCountsAsAFailedReadAndTheClipboardIsStillPutBack)
{
    const ReadRun run = read_with(Script{}, kWindow, [](ScriptedPlatform& platform) { platform.throw_on_copy = true; });

    EXPECT_EQ(run.outcome, SelectionOutcome(selection_task_failed()));
    EXPECT_EQ(run.platform->calls.back(), "restore backup-1");
}

} // namespace
} // namespace ov::backend::ai
