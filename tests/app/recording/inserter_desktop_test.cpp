#include "app/recording/delayed_call.hpp"
#include "app/recording/inserter/inserter_service.hpp"
#include "core/async/runtime.hpp"
#include "platform/linux/audio_mute_holder.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/key_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

namespace ov::app::recording {
namespace {

using namespace std::chrono_literals;

// The inserter on the real X11 platform, pasting into the recorder client.
class InserterOnX11 : public ::testing::Test {
protected:
    ov::test::TempDir dir{"orvane-inserter-x11"};
    ov::test::Xvfb xvfb{dir.path()};
    ov::test::ScopedEnv env{xvfb.environment()};
    ov::core::async::Runtime runtime;

    std::shared_ptr<ov::platform::PlatformIntegration> platform()
    {
        ov::platform::SessionInfo session;
        session.session_type = "x11";
        session.display = xvfb.display();
        return ov::platform::make_linux_platform(session, std::make_shared<ov::platform::SpeakerMute>());
    }

    std::shared_ptr<ov::core::ConfigManager> settings(ov::core::InsertionMode mode)
    {
        ov::core::UserConfig user;
        user.textInsertion.paste.defaultMode = mode;
        return std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.0.0", user);
    }

    std::string clipboard() const
    {
        return ov::test::run_program({"xclip", "-o", "-selection", "clipboard"}, xvfb.environment(), 20s).output;
    }
};

TEST_F(InserterOnX11, APastedTextArrivesAndTheEarlierClipboardComesBackAfterTheRestoreDelay)
{
    ov::test::set_keyboard_layout(xvfb.environment(), "us");
    auto desktop = platform();
    ASSERT_TRUE(desktop->set_clipboard_text("what the user had copied"));
    ov::test::KeyRecorder into(ORVANE_KEY_RECORDER, xvfb.environment(), dir.path() / "recorder.log");
    InserterService inserter({.platform = desktop,
                              .settings = settings(ov::core::InsertionMode::Paste),
                              .timing = system_timing(runtime_scheduler(runtime))});

    const std::string text = "Dictated: caf\xC3\xA9 & \xE2\x82\xAC 5, done.";
    const auto outcome = inserter.insert_text({.text = text, .target = FocusedApp{.app_id = "org-gnome-texteditor"}});
    ASSERT_TRUE(outcome.succeeded) << outcome.failure.message;
    EXPECT_EQ(into.wait_for_text(text), text);
    EXPECT_TRUE(ov::test::wait_until([&] { return clipboard() == "what the user had copied"; }, 20s)) << clipboard();
}

TEST_F(InserterOnX11, TypingWhatTheLayoutLacksFallsBackToThePaste)
{
    ov::test::set_keyboard_layout(xvfb.environment(), "de");
    ov::test::KeyRecorder into(ORVANE_KEY_RECORDER, xvfb.environment(), dir.path() / "recorder.log");
    InserterService inserter({.platform = platform(),
                              .settings = settings(ov::core::InsertionMode::Type),
                              .timing = system_timing(runtime_scheduler(runtime))});

    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e, caf\xC3\xA9";
    const auto outcome = inserter.insert_text({.text = text, .target = FocusedApp{.app_id = "org-gnome-texteditor"}});
    ASSERT_TRUE(outcome.succeeded) << outcome.failure.message;
    EXPECT_EQ(outcome.method, "paste via fallback");
    EXPECT_EQ(into.wait_for_text(text), text);
    // The German keys were never pressed one by one: the whole text came through Ctrl+V.
    EXPECT_EQ(into.key_events(),
              (std::vector<std::string>{"press Control_L", "press v", "release v", "release Control_L"}));
}

} // namespace
} // namespace ov::app::recording
