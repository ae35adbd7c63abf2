#include "platform/focused_app/cosmic_focus.hpp"
#include "platform/focused_app/desktop_focus.hpp"
#include "platform/integration/linux_platform.hpp"

#include "fake_cosmic.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace ov::platform::focused_app {
namespace {

using Toplevel = ov::test::FakeCosmicCompositor::Toplevel;

// Each test speaks to its own stand-in compositor, found as Wayland clients find theirs.
class CosmicFocus : public ::testing::Test {
protected:
    CosmicFocus()
        : env({{"XDG_RUNTIME_DIR", runtime.path().string()},
               {"WAYLAND_DISPLAY", "fake-cosmic-0"},
               {"WAYLAND_SOCKET", std::nullopt}})
    {
    }
    std::unique_ptr<ov::test::FakeCosmicCompositor> serve(ov::test::FakeCosmicCompositor::Options options)
    {
        return std::make_unique<ov::test::FakeCosmicCompositor>("fake-cosmic-0", std::move(options));
    }

    ov::test::TempDir runtime;
    ov::test::ScopedEnv env;
};

TEST_F(CosmicFocus, TheActivatedToplevelGivesItsAppIdAndTitleAsSent)
{
    const auto compositor = serve({.toplevels = {{.app_id = "org.gnome.Nautilus", .title = "Files"},
                                                 {.app_id = " Kitty ", .title = "~ : zsh", .activated = true}}});
    EXPECT_EQ(query_cosmic_active_toplevel(), (CosmicActiveToplevel{.app_id = " Kitty ", .title = "~ : zsh"}));
    EXPECT_EQ(compositor->cosmic_toplevel_requests(), 2);
    EXPECT_EQ(compositor->bound_info_version(), 3u);
}

TEST_F(CosmicFocus, AnEmptyTitleIsAbsentAndANewerInfoVersionIsBoundAtThree)
{
    const auto compositor =
        serve({.info_version = 4, .toplevels = {{.app_id = "firefox", .title = "", .activated = true}}});
    EXPECT_EQ(query_cosmic_active_toplevel(), (CosmicActiveToplevel{.app_id = "firefox"}));
    EXPECT_EQ(compositor->bound_info_version(), 3u);
}

TEST_F(CosmicFocus, AClosedOrNamelessActivatedToplevelIsNeverChosenAndTheQueryGivesUp)
{
    // Nothing qualifies: the compositor stays silent and the limit ends the wait.
    const auto compositor = serve({.info_version = 2,
                                   .toplevels = {{.app_id = "kitty", .activated = true, .closed = true},
                                                 {.app_id = "", .title = "untitled", .activated = true}}});
    EXPECT_EQ(query_cosmic_active_toplevel(), std::nullopt);
    EXPECT_EQ(compositor->bound_info_version(), 2u);
}

TEST_F(CosmicFocus, WithoutBothProtocolsNothingIsAskedBeyondTheRegistry)
{
    for (const auto& options : {ov::test::FakeCosmicCompositor::Options{.info_version = 0},
                                ov::test::FakeCosmicCompositor::Options{.info_version = 1},
                                ov::test::FakeCosmicCompositor::Options{.toplevel_list = false}}) {
        auto compositor = serve({.info_version = options.info_version,
                                 .toplevel_list = options.toplevel_list,
                                 .toplevels = {{.app_id = "kitty", .activated = true}}});
        EXPECT_EQ(query_cosmic_active_toplevel(), std::nullopt);
        EXPECT_EQ(compositor->bound_info_version(), 0u);
        EXPECT_EQ(compositor->cosmic_toplevel_requests(), 0);
    }
}

TEST_F(CosmicFocus, OurOwnWindowGivesNothingSoXWaylandDecides)
{
    const auto compositor =
        serve({.toplevels = {{.app_id = "com.orvane.Orvane", .title = "Orvane", .activated = true}}});
    EXPECT_EQ(query_cosmic_active_toplevel(), std::nullopt);

    auto desktop = std::make_shared<DesktopFocus>(DesktopFocusParts{
        .env = ov::env::process_environment(),
        .lookup = [](std::string_view, std::span<const std::string>) { return std::optional<std::string>(); },
        .x11 = [] { return std::optional(FocusedApp{.app_id = "xwayland-window"}); },
        .rest = absent_desktop_context()});
    const SessionInfo session{.session_type = "wayland",
                              .desktop = "cosmic:cosmic",
                              .wayland_display = std::string("fake-cosmic-0"),
                              .display = std::nullopt,
                              .is_wayland = true,
                              .native_wayland_ui = true,
                              .desktop_kind = DesktopKind::Cosmic};
    integration::LinuxPlatform platform(integration::LinuxPlatformParts{.session = session,
                                                                        .backend = integration::backend_for(session),
                                                                        .desktop = desktop,
                                                                        .mute = nullptr,
                                                                        .own_pid = 1});
    const auto focused = platform.focused_app();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->app_id, "xwayland-window");
}

TEST_F(CosmicFocus, NoCompositorGivesNothingAtOnce)
{
    EXPECT_EQ(query_cosmic_active_toplevel(), std::nullopt);
}

} // namespace
} // namespace ov::platform::focused_app
