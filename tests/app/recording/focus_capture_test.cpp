/*
 * Checks which target PlatformFocusInsertion picks at capture and how it gives the focus back
 * later. The fixture builds it over a recording platform and fake own windows; tests steer both
 * through their fields, then compare the recorded calls. A captured application window is
 * remembered inside one instance and can stand in for a later capture, so the order of captures
 * within a test matters.
 */
#include "app/recording/platform_focus_insertion.hpp"
#include "core/log/log.hpp"
#include "inserter_fakes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ov::app::recording {
namespace {

using namespace ov::app::recording::test;
using ov::core::recording::FocusKind;
using ov::log::Level;

// The failed result that refocus() is compared with, so a test pins both the code and the exact
// text.
Refocused refused(ov::Code code, std::string detail)
{
    return std::unexpected(ov::Error{.code = code, .detail = std::move(detail)});
}

// Our own windows: which one has the focus, which exist, and what was asked of them.
class FakeOwnWindows final : public OwnWindowsPort {
public:
    // Needs both: a label missing from existing is never focused, even if focused_label still
    // names it.
    bool focused(std::string_view label) override { return focused_label == label && existing.contains(label); }
    // Three outcomes: nullopt when the window does not exist, an error when it exists but could
    // not be presented, and a value when it was presented.
    std::optional<std::expected<void, std::string>> present(std::string_view label) override
    {
        // Recorded before the existence check, so an attempt on a closed window shows up too.
        calls.push_back("present:" + std::string(label));
        if (!existing.contains(label))
            return std::nullopt;
        // Comes after the existence check, so present_error has no effect on a window that is
        // missing.
        if (present_error)
            return std::unexpected(*present_error);
        return std::expected<void, std::string>{};
    }
    void release_indicator_focus() override { calls.emplace_back("release-indicator"); }

    std::optional<std::string> focused_label;
    // std::less<> lets contains() take a string_view without building a string first.
    std::set<std::string, std::less<>> existing{"main", "indicator"};
    std::optional<std::string> present_error;
    std::vector<std::string> calls;
};

class FocusCapture : public ::testing::Test {
protected:
    // Each call replaces settings and focus, so a reference from an earlier call dangles. The
    // platform, windows and time fakes are shared and keep their state and recorded calls.
    PlatformFocusInsertion& port(bool wayland = false)
    {
        settings =
            std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.0.0", ov::core::UserConfig{});
        focus = std::make_unique<PlatformFocusInsertion>(
            InserterParts{
                .platform = platform, .settings = settings, .wayland_session = wayland, .timing = time.timing()},
            windows);
        return *focus;
    }

    // Members are destroyed in reverse order, so focus goes first, while the fakes, the settings
    // and the directory still exist.
    ov::test::TempDir dir;
    ManualTime time;
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<FakeOwnWindows> windows = std::make_shared<FakeOwnWindows>();
    std::shared_ptr<ov::core::ConfigManager> settings;
    std::unique_ptr<PlatformFocusInsertion> focus;
};

TEST_F(FocusCapture, TheIndicatorStandsForTheLastApplicationWindowOnceOneWasCaptured)
{
    auto& capture = port();
    windows->focused_label = "indicator";
    platform->window = "4194311";
    // The platform has a window to offer, but the indicator holds the focus and nothing was
    // captured earlier, so the answer is the indicator itself with kind Unknown.
    EXPECT_EQ(capture.capture_target(), (FocusTarget{.window_label = "indicator", .kind = FocusKind::Unknown}));

    windows->focused_label.reset();
    EXPECT_EQ(capture.capture_target(), (FocusTarget{.window_id = "4194311", .kind = FocusKind::Application}));
    windows->focused_label = "indicator";
    platform->window = "999";
    // 999 is passed over because the indicator has the focus; the remembered 4194311 comes back,
    // marked Fallback rather than Application.
    EXPECT_EQ(capture.capture_target(), (FocusTarget{.window_id = "4194311", .kind = FocusKind::Fallback}));
}

TEST_F(FocusCapture, TheMainWindowIsItsOwnTargetEvenWithAnEarlierOne)
{
    auto& capture = port();
    platform->window = "4194311";
    ASSERT_EQ(capture.capture_target()->kind, FocusKind::Application);
    windows->focused_label = "main";
    EXPECT_EQ(capture.capture_target(), (FocusTarget{.window_label = "main", .kind = FocusKind::OwnWindow}));
}

TEST_F(FocusCapture, NothingIdentifiedWarnsOnX11UnlessAnEarlierWindowStandsIn)
{
    struct Case {
        bool wayland;
        bool earlier;
        FocusTarget target;
        bool warned;
    };
    // Only X11 with no earlier window warns. On Wayland the same situation gives Unknown instead
    // of CaptureFailed, and stays quiet.
    const Case cases[] = {
        {false, false, {.kind = FocusKind::CaptureFailed}, true},
        {false, true, {.window_id = "77", .kind = FocusKind::Fallback}, false},
        {true, false, {.kind = FocusKind::Unknown}, false},
        {true, true, {.window_id = "77", .kind = FocusKind::Fallback}, false},
    };
    for (const auto& c : cases) {
        // A new instance per case is essential: the 77 remembered in the second case would
        // otherwise turn the third case's Unknown into Fallback.
        auto& capture = port(c.wayland);
        if (c.earlier) {
            platform->window = "77";
            capture.capture_target();
        }
        // The platform outlives each case, so its window must be cleared here. The log capture
        // starts after the earlier window was taken and sees only the capture under test.
        platform->window.reset();
        ov::log::Capture logs;
        EXPECT_EQ(capture.capture_target(), c.target) << c.wayland << c.earlier;
        EXPECT_EQ(logs.contains(Level::Warn, "Couldn't identify the focused app at recording start [E-FOC-01]"),
                  c.warned)
            << c.wayland << c.earlier;
    }
}

TEST_F(FocusCapture, OurOwnWindowIsPresentedWithoutAskingThePlatform)
{
    auto& capture = port();
    // The target carries a handle as well, yet the label wins: the window is presented and 12 is
    // never sent to the platform.
    EXPECT_EQ(capture.refocus({.window_label = "main", .window_id = "12", .kind = FocusKind::OwnWindow},
                              RefocusMoment::AfterStop),
              Refocused{});
    EXPECT_EQ(windows->calls, (std::vector<std::string>{"release-indicator", "present:main"}));
    EXPECT_EQ(platform->count("focus:"), 0u);

    windows->present_error = "the window is gone";
    EXPECT_EQ(capture.refocus({.window_label = "main", .kind = FocusKind::OwnWindow}, RefocusMoment::AfterStop),
              refused(ov::Code::Foc04, "the window is gone"));
}

TEST_F(FocusCapture, AClosedOwnWindowFallsBackToTheHandleOrToNothing)
{
    auto& capture = port();
    // With no window left, present() returns nullopt and refocus moves on to the handle. Without a
    // handle it succeeds and asks the platform for nothing.
    windows->existing.clear();
    EXPECT_EQ(capture.refocus({.window_label = "main", .kind = FocusKind::OwnWindow}, RefocusMoment::BeforeInsert),
              Refocused{});
    EXPECT_EQ(platform->count("focus:"), 0u);
    EXPECT_EQ(capture.refocus({.window_label = "main", .window_id = "12", .kind = FocusKind::Fallback},
                              RefocusMoment::BeforeRepaste),
              Refocused{});
    EXPECT_EQ(platform->calls, std::vector<std::string>{"focus:12"});
}

TEST_F(FocusCapture, TheDesktopWindowGetsTheForceFlagAndItsFailureComesBack)
{
    auto& capture = port();
    EXPECT_EQ(capture.refocus({.window_id = "12", .kind = FocusKind::Application}, RefocusMoment::BeforeInsert),
              Refocused{});
    // The platform's text must come back unchanged as the detail, while the code is chosen by the
    // moment.
    platform->focus_result = std::unexpected(std::string("[Linux] Failed to restore focus (expected 12, got none)"));
    EXPECT_EQ(capture.refocus({.window_id = "12", .kind = FocusKind::Application}, RefocusMoment::BeforeRepaste),
              refused(ov::Code::Foc03, "[Linux] Failed to restore focus (expected 12, got none)"));
    EXPECT_EQ(platform->calls, (std::vector<std::string>{"focus:12:force", "focus:12"}));
    // The indicator is told to let go before every return of the focus.
    EXPECT_EQ(windows->calls, (std::vector<std::string>{"release-indicator", "release-indicator"}));
}

TEST_F(FocusCapture, EachMomentAsksWithItsOwnForceAndFailsWithItsOwnCode)
{
    // BeforeInsert and BeforeRepaste share a code but differ in force; the repaste is the one
    // moment that asks without it.
    const struct {
        RefocusMoment moment;
        const char* asked;
        ov::Code code;
    } cases[] = {
        {RefocusMoment::AfterStop, "focus:12:force", ov::Code::Foc04},
        {RefocusMoment::BeforeInsert, "focus:12:force", ov::Code::Foc03},
        {RefocusMoment::AfterInsert, "focus:12:force", ov::Code::Foc05},
        {RefocusMoment::BeforeRepaste, "focus:12", ov::Code::Foc03},
    };
    auto& capture = port();
    // Stays set for the whole loop. Comparing the full call list below then also shows that a
    // failed request is not repeated.
    platform->focus_result = std::unexpected(std::string("not given back"));
    for (const auto& c : cases) {
        // The platform is shared by all the cases; without this the second one would find two
        // requests in the list.
        platform->calls.clear();
        EXPECT_EQ(capture.refocus({.window_id = "12", .kind = FocusKind::Application}, c.moment),
                  refused(c.code, "not given back"))
            << c.asked;
        EXPECT_EQ(platform->calls, std::vector<std::string>{c.asked});
    }
}

} // namespace
} // namespace ov::app::recording
