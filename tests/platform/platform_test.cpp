/*
 * Checks the Linux platform layer with fakes that give preset answers and record what they were
 * asked, so a test can verify which query was made as well as its result. platform_with puts a
 * FakeDesktop and an optional mute holder into a LinuxPlatform for a hand-made session. The key
 * transport is tested apart from it, through a subclass that records key events and pauses. Error
 * texts and the table of codes are compared literally.
 */
#include "platform/system/audio_mute_holder.hpp"
#include "platform/wayland/key_transport.hpp"
#include "platform/integration/linux_platform.hpp"
#include "platform/wayland/wayland_backend.hpp"
#include "platform/x11/x11_backend.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ov::platform::integration {
namespace {

TEST(PlatformError, TextFormsNameEachKind)
{
    EXPECT_EQ(to_string(PlatformError::target_elevated()), "the focused app is running as administrator");
    EXPECT_EQ(to_string(PlatformError::focus_lost()), "Another window took focus");
    EXPECT_EQ(to_string(PlatformError::message("Grant access first")), "Grant access first");
    EXPECT_EQ(to_string(PlatformError::failed("[X11] no display")), "[X11] no display");
    EXPECT_EQ(to_string(PlatformError::unsupported_characters({U'\u00e9', U'\u00df'})),
              "unsupported characters: ['\u00e9', '\u00df']");
    EXPECT_EQ(to_string(PlatformError::unsupported_characters({U'\'', U'\\', U'\n', U'\x01'})),
              "unsupported characters: ['\\'', '\\\\', '\\n', '\\u{1}']");
    // Despite its name this returns a PlatformError: the text is wrapped in the "failed" kind.
    EXPECT_EQ(platform_error_to_string("clipboard owner gone"), PlatformError::failed("clipboard owner gone"));
    EXPECT_EQ(to_string(PasteShortcut::PlainText), "PlainText");
}

TEST(PlatformCodes, TheTableHoldsExactlyTheLayersCodes)
{
    std::vector<std::string_view> codes;
    for (const auto& entry : kPlatformCodes)
        codes.push_back(entry.code);
    // Comparing whole lists also fixes the order, so adding, removing or moving an entry of
    // kPlatformCodes means changing this list too. The jump from 09 to 18 is expected.
    EXPECT_EQ(codes, (std::vector<std::string_view>{"E-PLT-01", "E-PLT-02", "E-PLT-03", "E-PLT-04", "E-PLT-05",
                                                    "E-PLT-06", "E-PLT-07", "E-PLT-08", "E-PLT-09", "E-PLT-18"}));
}

// Records the events it is given; the press of one key code can be made to fail.
class RecordingTransport final : public wayland::KeyTransport {
public:
    Result send_key(std::uint16_t code, std::int32_t pressed) override
    {
        // Only a press can fail, and it fails before it is recorded. A release of the same code
        // would still be recorded, which is how a stray one would show up.
        if (pressed == 1 && code == failing_press)
            return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        events.emplace_back(code, pressed);
        return {};
    }
    // Notes the duration without sleeping, so hold times can be compared exactly.
    void sleep(std::chrono::microseconds duration) override { pauses.push_back(duration); }

    std::uint16_t failing_press = 0;
    std::vector<std::pair<std::uint16_t, std::int32_t>> events;
    std::vector<std::chrono::microseconds> pauses;
};

TEST(KeyTransport, ATapHoldsTheKeyAndAFailedPressSendsNoRelease)
{
    RecordingTransport transport;
    ASSERT_TRUE(transport.tap_key(30, std::chrono::milliseconds(4)));
    // The press comes first, then the release, with the one pause of 4 ms as the hold time.
    EXPECT_EQ(transport.events, (std::vector<std::pair<std::uint16_t, std::int32_t>>{{30, 1}, {30, 0}}));
    EXPECT_EQ(transport.pauses, std::vector<std::chrono::microseconds>{std::chrono::milliseconds(4)});

    transport.failing_press = 31;
    const auto failed = transport.tap_key(31, std::chrono::milliseconds(4));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::errc::broken_pipe);
    // These are still the two events of the first tap. A release sent after the failed press would
    // have added {31, 0} as a third.
    EXPECT_EQ(transport.events.size(), 2u);
}

// Has no text to offer; the tests only look at whether an accessor was returned at all.
class BlankAccessor final : public TextAccessor {
public:
    bool text_accessor_is_focused() override { return false; }
    std::optional<std::size_t> text_accessor_len() override { return std::nullopt; }
    std::optional<std::string> text_accessor_slice(std::size_t, std::size_t) override { return std::nullopt; }
    std::optional<Utf16Range> text_accessor_selection() override { return std::nullopt; }
};

// Answers with whatever the test last put into its fields and records the calls. Several platforms
// can share one instance, and its counts then add up across them.
class FakeDesktop final : public DesktopContext {
public:
    std::optional<FocusedApp> focused_app_query(DesktopKind kind) override
    {
        asked_kinds.push_back(kind);
        return wayland_answer;
    }
    std::optional<FocusedApp> query_focused_app_x11() override
    {
        ++x11_asked;
        return x11_answer;
    }
    // Never returns null, so a null accessor from the platform means that the platform stopped
    // before asking the desktop.
    std::unique_ptr<TextAccessor> atspi_accessor_for_pid(std::uint32_t pid) override
    {
        accessor_pids.push_back(pid);
        return std::make_unique<BlankAccessor>();
    }
    std::optional<std::string> language_from_layout(DesktopKind) override { return "de"; }
    std::unique_ptr<LayoutWatchers> start_layout_watchers(DesktopKind, std::function<void()>) override
    {
        return nullptr;
    }

    std::optional<FocusedApp> wayland_answer;
    std::optional<FocusedApp> x11_answer;
    std::vector<DesktopKind> asked_kinds;
    int x11_asked = 0;
    std::vector<std::uint32_t> accessor_pids;
};

// Nothing derives one field from another here, so is_wayland has to be set along with the session
// type.
SessionInfo wayland_on(DesktopKind kind)
{
    SessionInfo session;
    session.session_type = "wayland";
    session.wayland_display = "wayland-0";
    session.is_wayland = true;
    session.desktop_kind = kind;
    return session;
}

// Leaves is_wayland and the desktop kind at their defaults; only the session type and the display
// are given.
SessionInfo x11_session()
{
    SessionInfo session;
    session.session_type = "x11";
    session.display = ":0";
    return session;
}

// The detect function returns the same session again, so detecting anew changes nothing. The
// process id 555 stands for this program in the focus test, and mute may be left out.
std::shared_ptr<LinuxPlatform> platform_with(const SessionInfo& session, std::shared_ptr<FakeDesktop> desktop,
                                             std::shared_ptr<system::SpeakerMute> mute = nullptr)
{
    return std::make_shared<LinuxPlatform>(LinuxPlatformParts{.session = session,
                                                              .backend = backend_for(session),
                                                              .desktop = std::move(desktop),
                                                              .mute = std::move(mute),
                                                              .detect = [session] { return session; },
                                                              .own_pid = 555});
}

TEST(LinuxPlatform, TheSessionChoosesTheBackend)
{
    const auto wayland = make_linux_platform(wayland_on(DesktopKind::Sway), nullptr);
    // The cast goes through a pointer, so a backend of the wrong type gives null and a failed
    // expectation instead of an exception.
    EXPECT_NE(dynamic_cast<const wayland::WaylandBackend*>(&wayland->input()), nullptr);
    const auto x11 = make_linux_platform(x11_session(), nullptr);
    EXPECT_NE(dynamic_cast<const x11::X11Backend*>(&x11->input()), nullptr);
    EXPECT_EQ(x11->insertion_timings(), (InsertionTimings{std::chrono::milliseconds(50), std::chrono::milliseconds(150),
                                                          std::chrono::milliseconds(100)}));
    EXPECT_EQ(x11->is_target_elevated(FocusedApp{.app_id = "gedit"}), std::nullopt);
    // Without a known target the backends differ: Wayland falls back to Shift+Insert, X11 to the
    // default shortcut.
    EXPECT_EQ(wayland->input().paste_shortcut_for(std::nullopt), PasteShortcut::ShiftInsert);
    EXPECT_EQ(x11->input().paste_shortcut_for(std::nullopt), PasteShortcut::Default);
    EXPECT_TRUE(wayland->input().cut()) << "Wayland has no cut and reports success";
    EXPECT_FALSE(x11->input().type_text("a", {})) << "no X11 backend here answers every keystroke with a failure";
}

TEST(LinuxPlatform, TheFocusedApplicationFollowsTheDesktopAndNeverIsThisProgram)
{
    // One desktop serves all the platforms below, so x11_asked and asked_kinds keep growing
    // through the test.
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->x11_answer = FocusedApp{.app_id = "xterm", .pid = 10};

    EXPECT_EQ(platform_with(wayland_on(DesktopKind::Gnome), desktop)->focused_app(), std::nullopt)
        << "no X11 fallback on GNOME";
    EXPECT_EQ(desktop->x11_asked, 0);

    // The Wayland query has no answer yet, so KDE falls back to the X11 query, which raises its
    // count to 1.
    EXPECT_EQ(platform_with(wayland_on(DesktopKind::Kde), desktop)->focused_app(), desktop->x11_answer);
    EXPECT_EQ(desktop->x11_asked, 1);

    desktop->wayland_answer = FocusedApp{.app_id = "kate", .pid = 11};
    EXPECT_EQ(platform_with(wayland_on(DesktopKind::Kde), desktop)->focused_app(), desktop->wayland_answer);
    // Still 1: once the Wayland query has an answer, the X11 query is not made.
    EXPECT_EQ(desktop->x11_asked, 1);

    const auto x11 = platform_with(x11_session(), desktop);
    EXPECT_EQ(x11->focused_app(), desktop->x11_answer);
    // The three entries are one query on GNOME and two on KDE; the X11 platform has added none.
    EXPECT_EQ(desktop->asked_kinds.size(), 3u) << "X11 sessions never ask the Wayland query";

    // This is the own_pid given in platform_with. The program must not report itself as the
    // target, nor open an accessor on itself, so accessor_pids stays empty.
    desktop->x11_answer = FocusedApp{.app_id = "orvane", .pid = 555};
    EXPECT_EQ(x11->focused_app(), std::nullopt);
    EXPECT_EQ(x11->focused_text_accessor(), nullptr);
    EXPECT_TRUE(desktop->accessor_pids.empty());

    // The same platform object sees the new answer, so the focused application is asked for on
    // each call rather than remembered.
    desktop->x11_answer = FocusedApp{.app_id = "gedit", .pid = 12};
    EXPECT_NE(x11->focused_text_accessor(), nullptr);
    EXPECT_EQ(desktop->accessor_pids, std::vector<std::uint32_t>{12});
    EXPECT_EQ(x11->language_from_layout(), "de");
}

TEST(LinuxPlatform, MutingGoesThroughTheMutingHolder)
{
    int muted = 0;
    int unmuted = 0;
    // The two operations capture the counters by reference, so the counters are declared before
    // the holder.
    auto mute = std::make_shared<system::SpeakerMute>(
        system::MuteOperations{.mute = [&]() -> std::expected<system::MuteSnapshot, std::string> {
                                   ++muted;
                                   return system::MuteSnapshot{};
                               },
                               .unmute = [&](const system::MuteSnapshot&) -> std::expected<void, std::string> {
                                   ++unmuted;
                                   return {};
                               }});
    const auto platform = platform_with(SessionInfo{}, std::make_shared<FakeDesktop>(), mute);
    EXPECT_TRUE(platform->mute_other_apps());
    // The test and the platform share this holder, so muting through the platform shows in the
    // holder's own state.
    EXPECT_TRUE(mute->muted());
    EXPECT_TRUE(platform->unmute_other_apps());
    EXPECT_EQ(muted, 1);
    EXPECT_EQ(unmuted, 1);
    // Without a holder, muting reports a failure instead of a silent success.
    EXPECT_FALSE(platform_with(SessionInfo{}, std::make_shared<FakeDesktop>())->mute_other_apps());
}

} // namespace
} // namespace ov::platform::integration
