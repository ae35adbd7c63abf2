/*
 * Runs the inserter against real clipboards: on X11, where a recorder client also receives the
 * keys, and on headless sway, where key presses are stubbed out and only the clipboards are real.
 * The clipboard tests put a known text on the clipboard, insert one or more dictations through
 * InserterService, and then ask a separate client program what the clipboard holds. Where a
 * foreign copy must land before the restore, HeldRestores is passed in as the scheduler: insert,
 * copy, release(), wait for idle(), and only then read. The remaining tests use the runtime's own
 * timers and poll for the final content.
 */
#include "app/recording/delayed_call.hpp"
#include "app/recording/inserter/inserter_service.hpp"
#include "core/async/runtime.hpp"
#include "platform/system/audio_mute_holder.hpp"
#include "platform/integration/linux_platform.hpp"
#include "platform/wayland/wayland_backend.hpp"
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/environment.hpp"
#include "support/key_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <vector>

namespace ov::app::recording {
namespace {

using namespace std::chrono_literals;

// The restore's timer under the test's hand: a restore handed to it waits until
// `release()`, then goes to the runtime's timers as usual. `idle()` holds once
// every restore handed out has run and none waits.
class HeldRestores {
public:
    // The state sits behind a shared pointer because the scheduler handed out and the wrapped
    // restores keep references to it. A restore that runs late on the runtime still finds its
    // mutex and counter, even if this object is gone.
    explicit HeldRestores(Scheduler timers) : state_(std::make_shared<State>(std::move(timers))) {}

    Scheduler scheduler() const
    {
        return [state = state_](std::chrono::milliseconds delay, std::function<void()> work) {
            return State::schedule(state, delay, std::move(work));
        };
    }

    // Opens the gate for good: `held` never becomes true again, so later restores go straight to
    // the timers. A parked restore starts its full delay here, not at the moment it was asked for.
    void release()
    {
        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> waiting;
        {
            std::lock_guard lock(state_->mutex);
            state_->held = false;
            waiting.swap(state_->waiting);
        }
        // Done outside the lock, because the wrapped work takes the same mutex when it finishes; a
        // timer that ran it on this thread would block on itself.
        for (auto& [delay, work] : waiting)
            state_->timers(delay, std::move(work));
    }

    // Also true before anything has been scheduled, so it says something only after the insertions
    // under test. A restore that schedules a follow-up keeps this false throughout: the follow-up
    // is counted (1 to 2) before the first is taken off (2 to 1).
    bool idle() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->outstanding == 0;
    }

private:
    // The inserter never aborts a restore.
    struct NeverAborted final : DelayedCall {
        void abort() override {}
    };

    // The mutex guards `held`, `outstanding` and `waiting`. `timers` is set once in the
    // constructor and is called without the lock.
    struct State {
        explicit State(Scheduler timers) : timers(std::move(timers)) {}

        // Wraps the work so that its end is counted, then either parks it with its delay or passes
        // it to the real timers.
        static std::shared_ptr<DelayedCall> schedule(const std::shared_ptr<State>& self,
                                                     std::chrono::milliseconds delay, std::function<void()> work)
        {
            // The count drops only after the work has returned, so idle() cannot hold while a
            // restore is still running. The lock is taken after the work, not around it, which
            // lets the work schedule another restore through this same state.
            auto counted = [self, work = std::move(work)] {
                work();
                std::lock_guard lock(self->mutex);
                --self->outstanding;
            };
            {
                std::lock_guard lock(self->mutex);
                ++self->outstanding;
                // Checking the gate and queueing happen under one lock, which release() takes too.
                // A restore therefore either is in the batch that release() swaps out or sees the
                // gate open; none can be left behind in `waiting`.
                if (self->held) {
                    self->waiting.emplace_back(delay, std::move(counted));
                    return std::make_shared<NeverAborted>();
                }
            }
            return self->timers(delay, std::move(counted));
        }

        Scheduler timers;
        std::mutex mutex;
        bool held = true;
        // Restores handed over and not yet finished, including the parked ones.
        int outstanding = 0;
        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> waiting;
    };

    std::shared_ptr<State> state_;
};

// The inserter on the real X11 platform, pasting into the recorder client.
class InserterOnX11 : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, and the tests lean on that: the client processes in
    // `peers` go first, then the runtime with its timers, then the environment and the X server,
    // and last the directory the server was given.
    ov::test::TempDir dir{"orvane-inserter-x11"};
    ov::test::Xvfb xvfb{dir.path()};
    ov::test::ScopedEnv env{xvfb.environment()};
    ov::core::async::Runtime runtime;

    // The session is described by hand so that the platform talks to the fixture's own display,
    // whatever desktop the tests are started from.
    std::shared_ptr<ov::platform::PlatformIntegration> platform()
    {
        ov::platform::SessionInfo session;
        session.session_type = "x11";
        session.display = xvfb.display();
        return ov::platform::integration::make_linux_platform(session,
                                                              std::make_shared<ov::platform::system::SpeakerMute>());
    }

    std::shared_ptr<ov::core::ConfigManager> settings(ov::core::InsertionMode mode)
    {
        ov::core::UserConfig user;
        user.textInsertion.paste.defaultMode = mode;
        return std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.0.0", user);
    }

    // Reads through a new xclip process, so the answer is what another X11 client would be given
    // and not what the inserter's platform believes it has set.
    std::string clipboard() const
    {
        return ov::test::run_program({"xclip", "-o", "-selection", "clipboard"}, xvfb.environment(), 20s).output;
    }

    // Another client takes the clipboard with `text`, until someone else takes it.
    void someone_copies(const std::string& text)
    {
        // An X11 selection is served by the client that owns it and is gone when that client
        // exits. With -quiet xclip stays in the foreground, so the process kept in `peers` is
        // itself the owner for as long as the test needs it.
        peers.emplace_back(ov::test::ChildProcess::Options{.argv = {"xclip", "-quiet", "-selection", "clipboard", "-i"},
                                                           .env = xvfb.environment(),
                                                           .stdin_data = text});
        // A started process does not own the selection yet. Reading the text back makes sure that
        // the copy has happened before the test takes its next step.
        ASSERT_TRUE(ov::test::wait_until([&] { return clipboard() == text; }, 30s));
    }

    // A list does not move its elements when it grows, so processes already running stay where
    // they are.
    std::list<ov::test::ChildProcess> peers;
};

// The whole path on real timers: the text must reach another client through the clipboard and
// Ctrl+V, and the earlier content must return without any help from the test.
TEST_F(InserterOnX11, APastedTextArrivesAndTheEarlierClipboardComesBackAfterTheRestoreDelay)
{
    ov::test::set_keyboard_layout(xvfb.environment(), "us");
    auto desktop = platform();
    // Set through the platform, so the earlier content belongs to this process; the other
    // clipboard tests on X11 start with a copy made by another client.
    ASSERT_TRUE(desktop->input().set_clipboard_text("what the user had copied"));
    ov::test::KeyRecorder into(ORVANE_KEY_RECORDER, xvfb.environment(), dir.path() / "recorder.log");
    InserterService inserter({.platform = desktop,
                              .settings = settings(ov::core::InsertionMode::Paste),
                              .timing = system_timing(runtime_scheduler(runtime))});

    // Holds a two-byte and a three-byte UTF-8 sequence, so a paste that cut or re-encoded the
    // bytes would not match. Written as escapes, the bytes do not depend on the encoding of the
    // source.
    const std::string text = "Dictated: caf\xC3\xA9 & \xE2\x82\xAC 5, done.";
    const auto outcome = inserter.insert_text({.text = text, .target = FocusedApp{.app_id = "org-gnome-texteditor"}});
    ASSERT_TRUE(outcome.succeeded) << outcome.failure.message;
    EXPECT_EQ(into.wait_for_text(text), text);
    // Polled, because the restore runs on the runtime after insert_text() has returned.
    EXPECT_TRUE(ov::test::wait_until([&] { return clipboard() == "what the user had copied"; }, 20s)) << clipboard();
}

TEST_F(InserterOnX11, ACopyMadeBetweenTwoDictationsIsWhatTheClipboardHoldsAfterwards)
{
    ov::test::set_keyboard_layout(xvfb.environment(), "us");
    auto desktop = platform();
    someone_copies("what the user had copied");
    ov::test::KeyRecorder into(ORVANE_KEY_RECORDER, xvfb.environment(), dir.path() / "recorder.log");
    // The first restore waits until the second dictation is in, as after a
    // long dictation, however slow the machine is.
    HeldRestores restores(runtime_scheduler(runtime));
    InserterService inserter({.platform = desktop,
                              .settings = settings(ov::core::InsertionMode::Paste),
                              .timing = system_timing(restores.scheduler())});
    const auto target = FocusedApp{.app_id = "org-gnome-texteditor"};

    // 2,006 characters, for which the rule in inserter_test.cpp (700 ms plus 1.2 ms per character,
    // rounded up) gives a wait of 3,108 ms. That wait begins only at release(), and the limit on
    // idle() below has to leave room for it.
    const std::string first = "first " + std::string(2'000, 'a');
    ASSERT_TRUE(inserter.insert_text({.text = first, .target = target}).succeeded);
    // The pasting client fetches the clipboard in its own time after Ctrl+V. Without this wait the
    // copy below could replace the text before the recorder has read it.
    EXPECT_EQ(into.wait_for_text(first), first);
    someone_copies("copied in between");

    const std::string second = "second dictation";
    ASSERT_TRUE(inserter.insert_text({.text = second, .target = target}).succeeded);
    // The recorder's text accumulates over the test, so the second check has to include the first
    // dictation.
    EXPECT_EQ(into.wait_for_text(first + second), first + second);
    restores.release();
    // With no restore left to run, a single read of the clipboard is final. Polling for the
    // expected text instead would also pass if a late restore overwrote it afterwards.
    ASSERT_TRUE(ov::test::wait_until([&] { return restores.idle(); }, 60s));
    EXPECT_EQ(clipboard(), "copied in between");
}

// No recorder runs here, since only the end state of the clipboard is checked.
TEST_F(InserterOnX11, ACopyMadeWhileTheRestoreWaitsIsWhatTheClipboardHoldsAfterwards)
{
    auto desktop = platform();
    someone_copies("what the user had copied");
    HeldRestores restores(runtime_scheduler(runtime));
    InserterService inserter({.platform = desktop,
                              .settings = settings(ov::core::InsertionMode::Paste),
                              .timing = system_timing(restores.scheduler())});
    ASSERT_TRUE(inserter.insert_text({.text = "a dictation", .target = FocusedApp{.app_id = "org-gnome-texteditor"}})
                    .succeeded);
    someone_copies("copied during the wait");
    // The restore is let go only after the foreign copy stands. It then finds a clipboard that is
    // no longer the inserter's and has to leave it alone, where a blind restore would bring back
    // the first text.
    restores.release();
    ASSERT_TRUE(ov::test::wait_until([&] { return restores.idle(); }, 60s));
    EXPECT_EQ(clipboard(), "copied during the wait");
}

// With real timers, a restore may come due between or during later pastes, depending on the
// machine. Whatever the interleaving, no dictation may be mistaken for the user's clipboard and be
// saved as the backup.
TEST_F(InserterOnX11, AThousandBackToBackPastesEndWithTheUsersClipboard)
{
    auto desktop = platform();
    someone_copies("what the user had copied");
    InserterService inserter({.platform = desktop,
                              .settings = settings(ov::core::InsertionMode::Paste),
                              .timing = system_timing(runtime_scheduler(runtime))});
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(inserter
                        .insert_text({.text = "dictation " + std::to_string(i),
                                      .target = FocusedApp{.app_id = "org-gnome-texteditor"}})
                        .succeeded)
            << i;
    // The last text, "dictation 999", has 13 characters and so a wait of 716 ms; the limit leaves
    // the rest for a loaded machine.
    EXPECT_TRUE(ov::test::wait_until([&] { return clipboard() == "what the user had copied"; }, 30s)) << clipboard();
}

// The German layout has keys for two of the special letters in this text but none for the e with
// an acute accent. That one letter must send the whole text to the paste, with nothing typed
// beforehand.
TEST_F(InserterOnX11, TypingWhatTheLayoutLacksFallsBackToThePaste)
{
    ov::test::set_keyboard_layout(xvfb.environment(), "de");
    ov::test::KeyRecorder into(ORVANE_KEY_RECORDER, xvfb.environment(), dir.path() / "recorder.log");
    InserterService inserter({.platform = platform(),
                              .settings = settings(ov::core::InsertionMode::Type),
                              .timing = system_timing(runtime_scheduler(runtime))});

    // The literal is split after \x9F because a hex escape takes in as many hex digits as follow
    // it, and the next letter, e, is one.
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

// The keys of a Wayland session go nowhere here (there is no /dev/uinput);
// the clipboards are sway's own, through data-control.
class KeysElsewhere final : public ov::platform::InputBackend {
public:
    // The session goes to the real backend, which is what connects the clipboard calls below to
    // the test's own sway.
    explicit KeysElsewhere(ov::platform::SessionInfo session) : clipboards_(std::move(session))
    {
        // Calls that must succeed get room on a loaded machine.
        clipboards_.clipboard().set_limits({10s, 10s, 10s, 10s});
    }

    // The key methods report success without sending anything, so the inserter carries on as after
    // a real paste and schedules its restore.
    ov::platform::KeyResult paste(ov::platform::PasteShortcut) override { return {}; }
    ov::platform::KeyResult cut() override { return {}; }
    ov::platform::KeyResult copy() override { return {}; }
    ov::platform::KeyResult type_text(std::string_view, ov::platform::TypeOptions) override { return {}; }
    void wait_modifiers_released(std::chrono::milliseconds) override {}
    ov::platform::TextResult set_clipboard_text(std::string_view text) override
    {
        return clipboards_.set_clipboard_text(text);
    }
    ov::platform::TextRead read_clipboard_text() override { return clipboards_.read_clipboard_text(); }
    ov::platform::TextResult set_primary_text(std::string_view text) override
    {
        return clipboards_.set_primary_text(text);
    }
    ov::platform::TextRead read_primary_text() override { return clipboards_.read_primary_text(); }
    std::optional<ov::platform::ClipboardBackup> backup_clipboard() override { return clipboards_.backup_clipboard(); }
    ov::platform::TextResult restore_clipboard(const ov::platform::ClipboardBackup& backup) override
    {
        return clipboards_.restore_clipboard(backup);
    }
    // Has to come from the real backend, since lost_our_copy() waits on it to learn that another
    // client has taken over.
    bool holds_own_clipboard() override { return clipboards_.holds_own_clipboard(); }
    std::optional<std::string> focused_window() override { return std::nullopt; }
    ov::platform::TextResult restore_focus(std::string_view, bool) override { return {}; }
    ov::platform::PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>&) override
    {
        return ov::platform::PasteShortcut::Default;
    }
    ov::platform::SpaceHandling types_space_with_shift(const std::optional<FocusedApp>&) override { return {}; }

private:
    ov::platform::wayland::WaylandBackend clipboards_;
};

// The inserter on headless sway, with wl-copy and wl-paste as the other clients.
class InserterOnSway : public ::testing::Test {
protected:
    // The rig is built only past the check. A skip here keeps the test body from running, so the
    // helpers that dereference `rig` are not reached without one.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "sway runs as the unprivileged user, which needs root to switch to";
        rig.emplace(ov::test::RigParts{.wayland = true});
    }

    std::shared_ptr<ov::platform::PlatformIntegration> platform() const
    {
        ov::platform::SessionInfo session;
        session.session_type = "wayland";
        session.desktop = "sway";
        session.wayland_display = rig->wayland().wayland_display();
        session.is_wayland = true;
        session.desktop_kind = ov::platform::DesktopKind::Sway;
        // The same session goes to the platform and to KeysElsewhere, which takes the place of the
        // real key input. There is no mute holder, as nothing in these tests mutes other
        // applications.
        return std::make_shared<ov::platform::integration::LinuxPlatform>(ov::platform::integration::LinuxPlatformParts{
            .session = session, .backend = std::make_unique<KeysElsewhere>(session), .mute = nullptr});
    }

    std::shared_ptr<ov::core::ConfigManager> settings() const
    {
        ov::core::UserConfig user;
        user.textInsertion.paste.defaultMode = ov::core::InsertionMode::Paste;
        return std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.0.0", user);
    }

    std::string clipboard() const
    {
        // Without --no-newline, wl-paste adds a line break after text, and the comparisons with
        // the copied text would fail.
        return ov::test::run_program({"wl-paste", "--no-newline"}, rig->environment(), 10s).output;
    }

    void someone_copies(const std::string& text)
    {
        // In the foreground wl-copy does not fork away, so the process held in `peers` is the one
        // that serves the clipboard, and it ends with the fixture.
        peers.emplace_back(ov::test::ChildProcess::Options{
            .argv = {"wl-copy", "--foreground"}, .env = rig->environment(), .stdin_data = text});
        ASSERT_TRUE(ov::test::wait_until([&] { return clipboard() == text; }, 30s));
    }

    // Our copy learns that it was replaced on its own thread, a moment after
    // the other client's copy stands.
    static void lost_our_copy(ov::platform::PlatformIntegration& desktop)
    {
        // A second insertion started before this could still take the clipboard for its own and
        // hold on to the older backup, although a client that reads the clipboard already sees the
        // new copy.
        ASSERT_TRUE(ov::test::wait_until([&] { return !desktop.input().holds_own_clipboard(); }, 30s));
    }

    ov::test::TempDir dir{"orvane-inserter-sway"};
    // Optional because it is built in SetUp(), after the check for root. It is declared before the
    // runtime and the peers, so both are gone before the desktop they used.
    std::optional<ov::test::DesktopRig> rig;
    ov::core::async::Runtime runtime;
    std::list<ov::test::ChildProcess> peers;
};

// The counterpart of the X11 test. No recorder reads the pasted text, since the keys go nowhere,
// so the foreign copy can follow the first insertion directly.
TEST_F(InserterOnSway, ACopyMadeBetweenTwoDictationsIsWhatTheClipboardHoldsAfterwards)
{
    someone_copies("what the user had copied");
    const auto desktop = platform();
    HeldRestores restores(runtime_scheduler(runtime)); // the first restore waits for the second dictation
    InserterService inserter({.platform = desktop,
                              .settings = settings(),
                              .wayland_session = true,
                              .timing = system_timing(restores.scheduler())});
    const auto target = FocusedApp{.app_id = "foot"};
    ASSERT_TRUE(inserter.insert_text({.text = "first " + std::string(2'000, 'a'), .target = target}).succeeded);
    someone_copies("copied in between");
    lost_our_copy(*desktop);
    const std::string second = "second dictation";
    ASSERT_TRUE(inserter.insert_text({.text = second, .target = target}).succeeded);
    restores.release();
    ASSERT_TRUE(ov::test::wait_until([&] { return restores.idle(); }, 60s));
    EXPECT_EQ(clipboard(), "copied in between");
}

// Here the foreign copy comes after the last insertion, so no later paste can save it; it survives
// only if the restore itself gives way.
TEST_F(InserterOnSway, ACopyMadeWhileTheRestoreWaitsIsWhatTheClipboardHoldsAfterwards)
{
    someone_copies("what the user had copied");
    const auto desktop = platform();
    HeldRestores restores(runtime_scheduler(runtime));
    InserterService inserter({.platform = desktop,
                              .settings = settings(),
                              .wayland_session = true,
                              .timing = system_timing(restores.scheduler())});
    ASSERT_TRUE(inserter.insert_text({.text = "a dictation", .target = FocusedApp{.app_id = "foot"}}).succeeded);
    someone_copies("copied during the wait");
    lost_our_copy(*desktop);
    restores.release();
    ASSERT_TRUE(ov::test::wait_until([&] { return restores.idle(); }, 60s));
    EXPECT_EQ(clipboard(), "copied during the wait");
}

// Uses the runtime's timers directly, so restores and pastes interleave as the machine happens to
// run them. There is no foreign copy after the first, hence no need for lost_our_copy().
TEST_F(InserterOnSway, AThousandBackToBackPastesEndWithTheUsersClipboard)
{
    someone_copies("what the user had copied");
    InserterService inserter({.platform = platform(),
                              .settings = settings(),
                              .wayland_session = true,
                              .timing = system_timing(runtime_scheduler(runtime))});
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(
            inserter.insert_text({.text = "dictation " + std::to_string(i), .target = FocusedApp{.app_id = "foot"}})
                .succeeded)
            << i;
    EXPECT_TRUE(ov::test::wait_until([&] { return clipboard() == "what the user had copied"; }, 30s)) << clipboard();
}

} // namespace
} // namespace ov::app::recording
