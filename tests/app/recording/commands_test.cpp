#include "app/recording/commands.hpp"

#include "app/recording/controller.hpp"
#include "app/recording/platform_focus_insertion.hpp"
#include "core/config/manager.hpp"
#include "core/log/log.hpp"

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include "fake_ports.hpp"
#include "inserter_fakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ov::app::recording {
namespace {

using namespace std::chrono_literals;

// A processor whose last transcript is set by the test.
class Transcribed final : public TakeProcessor {
public:
    explicit Transcribed(std::optional<std::string> text) : text_(std::move(text)) {}
    TakeOutcome process(const TakeJob&) override { return {}; }
    std::optional<std::string> last_transcription() const override { return text_; }

private:
    std::optional<std::string> text_;
};

// Keeps what it was asked to insert and fails with the error given, when one is.
class ScriptedInserter final : public TextInserter {
public:
    ScriptedInserter(std::vector<std::string>& inserted, std::optional<std::string> error)
        : inserted_(inserted),
          error_(std::move(error))
    {
    }
    InsertOutcome insert_text(const InsertRequest& request) override
    {
        inserted_.push_back(request.text);
        if (!error_)
            return {.succeeded = true};
        return {.succeeded = false, .failure = {.message = *error_}};
    }

private:
    std::vector<std::string>& inserted_;
    std::optional<std::string> error_;
};

std::shared_ptr<UserNoticePort> told_to(std::vector<std::pair<std::string, std::string>>& told)
{
    return testing::make<testing::FakeNotices>([&](testing::FakeNotices& notices) {
        notices.on_notify = [&](const std::string& t, const std::string& b) { told.emplace_back(t, b); };
    });
}

class RecordingCommands : public ::testing::Test {
protected:
    ov::test::TempDir dir;
    std::shared_ptr<ov::core::ConfigManager> settings =
        std::make_shared<ov::core::ConfigManager>(dir.path() / "settings.json", "1.0.0");
};

TEST_F(RecordingCommands, AnEmptyLanguageAnswerIsRefusedAndStartsNothing)
{
    const Scheduler nothing_starts = [](std::chrono::milliseconds,
                                        std::function<void()>) -> std::shared_ptr<DelayedCall> {
        ADD_FAILURE() << "no re-transcription starts";
        return nullptr;
    };
    EXPECT_EQ(
        language_confirm_select(nullptr, nothing_starts, {{"sessionId", "indicator-session-1"}, {"language", ""}}),
        std::unexpected(std::string("Missing language")));
}

TEST_F(RecordingCommands, FirstRunCaptureModeIsSwitchedAndItsEndCancelsWhatRuns)
{
    auto controller = RecordingController::create({.settings = settings});
    EXPECT_EQ(set_first_run_capture_state(*controller, {{"active", true}}), Json(nullptr));
    EXPECT_TRUE(controller->first_run_capture_active()->load());
    EXPECT_EQ(set_first_run_capture_state(*controller, {{"active", false}}), Json(nullptr));
    EXPECT_FALSE(controller->first_run_capture_active()->load());
    EXPECT_FALSE(set_first_run_capture_state(*controller, {{"active", "yes"}}));
    EXPECT_FALSE(controller->first_run_capture_active()->load());
}

TEST_F(RecordingCommands, ThePromptCommandsReachTheirNeighboursAndAnswerNull)
{
    std::atomic<int> allowed{0}, checked{0}, portal{0}, shown{0};
    const FirstRunHooks hooks{
        .allow_deferred_hotkey_prompts = [&] { ++allowed; },
        .wayland_setup_check = [&] { ++checked; },
        .request_keyboard_portal = [&] { ++portal; },
        .show_main_window = [&] { ++shown; },
        .prompt_delay = 0ms,
    };
    EXPECT_EQ(allow_hotkey_prompt(hooks, nullptr), Json(nullptr));
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(reveal_first_run_window(hooks, nullptr), Json(nullptr));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(allow_shortcut_prompt(hooks, nullptr), Json(nullptr));
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(ov::test::wait_until([&] { return portal == 1 && allowed == 2; }));
}

TEST_F(RecordingCommands, AStartWhileAnotherStartRunsIsRefusedSilently)
{
    std::shared_ptr<RecordingController> controller;
    std::optional<bool> inner;
    std::size_t records_before = 0;
    ov::log::Capture logs;
    controller = RecordingController::create({
        .settings = settings,
        .session = testing::make<testing::FakeSession>([&](testing::FakeSession& session) {
            session.fresh = [&](std::uint64_t) {
                records_before = logs.records().size();
                inner = controller->begin_recording();
                EXPECT_EQ(logs.records().size(), records_before);
                return FreshSession(std::nullopt);
            };
            session.token = [] { return false; };
        }),
    });
    EXPECT_FALSE(controller->begin_recording());   // signed out
    EXPECT_EQ(inner, false);
    EXPECT_FALSE(controller->is_recording_starting());
}

TEST_F(RecordingCommands, StopWithoutARecordingAnswersFalse)
{
    auto controller = RecordingController::create({.settings = settings});
    EXPECT_EQ(stop_recording(*controller, nullptr), Json(false));
}

TEST_F(RecordingCommands, RepasteTellsTheUserWhatWentWrongAndRefocusesFirst)
{
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> insert_error;
        std::optional<std::string> activate_error;
        std::vector<std::pair<std::string, std::string>> told;
        bool refocus_warned;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, {{"Nothing to repaste", "No recent transcription is available yet."}}, false},
        {"hello", std::nullopt, std::nullopt, {}, false},
        {"hello", "", std::nullopt, {{"Repaste failed", "Could not paste into the focused application."}}, false},
        {"hello", "no keyboard", "gone", {{"Repaste failed", "no keyboard"}}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> told;
        std::vector<std::string> inserted;
        auto controller = RecordingController::create({
            .settings = settings,
            .processor = std::make_shared<Transcribed>(c.text),
            .focus = testing::make<testing::FakeFocus>([&](testing::FakeFocus& focus) {
                focus.target = [] {
                    return std::optional<FocusTarget>(FocusTarget{.kind = ov::core::recording::FocusKind::OwnWindow});
                };
                focus.on_refocus = [&](const FocusTarget&) { return c.activate_error; };
                focus.text_inserter = std::make_shared<ScriptedInserter>(inserted, c.insert_error);
            }),
            .notices = told_to(told),
        });
        ov::log::Capture logs;
        controller->repaste_last_transcription();
        EXPECT_EQ(told, c.told) << c.text.value_or("-");
        EXPECT_EQ(inserted.size(), c.text ? 1u : 0u);
        EXPECT_EQ(logs.contains(ov::log::Level::Warn, "Couldn't refocus the target app before re-paste [E-FOC-03]"),
                  c.refocus_warned);
    }
}

TEST_F(RecordingCommands, RepasteWithoutTextInsertionSaysItFailedInsteadOfPretending)
{
    std::vector<std::pair<std::string, std::string>> told;
    auto controller = RecordingController::create({
        .settings = settings,
        .processor = std::make_shared<Transcribed>("hello"),
        .notices = told_to(told),
    });
    controller->repaste_last_transcription();
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{
                        {"Repaste failed", "Could not paste into the focused application."}}));
}

TEST_F(RecordingCommands, RepasteBringsTheFocusedWindowBackAndPastesTheLastTranscriptionThroughThePlatform)
{
    settings->update([](ov::core::UserConfig& user,
                        auto&) { user.textInsertion.paste.defaultMode = ov::core::InsertionMode::Paste; },
                     ov::core::SaveMode::ChangeOnly);
    test::ManualTime time;
    auto platform = std::make_shared<test::RecordingPlatform>();
    platform->window = "0x4a00007";
    platform->app = FocusedApp{.app_id = "org.kde.kate", .display_name = "Kate"};
    std::vector<std::pair<std::string, std::string>> told;
    auto controller = RecordingController::create({
        .settings = settings,
        .processor = std::make_shared<Transcribed>("hello again"),
        .focus = std::make_shared<PlatformFocusInsertion>(
            InserterParts{.platform = platform, .settings = settings, .timing = time.timing()}),
        .notices = told_to(told),
    });
    controller->repaste_last_transcription();
    EXPECT_TRUE(told.empty());
    const auto& calls = platform->calls;
    // The re-paste asks for the window without forcing the window manager.
    const auto focus = std::find(calls.begin(), calls.end(), "focus:0x4a00007");
    const auto set = std::find(calls.begin(), calls.end(), "set-clipboard:hello again");
    const auto paste = std::find(calls.begin(), calls.end(), "paste:Default");
    ASSERT_NE(paste, calls.end()) << ::testing::PrintToString(calls);
    EXPECT_LT(focus, set);
    EXPECT_LT(set, paste);
    ASSERT_EQ(settings->user_config().textInsertion.paste.recentTargets.size(), 1u);
    EXPECT_EQ(settings->user_config().textInsertion.paste.recentTargets[0].id, "org.kde.kate");
}

} // namespace
} // namespace ov::app::recording
