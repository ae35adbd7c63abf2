#include "platform/focused_app/desktop_focus.hpp"
#include "platform/focused_app/wayland_focus.hpp"
#include "platform/integration/linux_platform.hpp"

#include "support/dbus_daemon.hpp"
#include "support/environment.hpp"
#include "support/fake_bus_service.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>

namespace ov::platform::focused_app {
namespace {

constexpr const char* kHelperXml = R"(<node>
  <interface name="com.orvane.DuvozEvirir">
    <method name="GetActiveWindow"><arg type="s" direction="out"/></method>
  </interface>
</node>)";

SessionInfo gnome_wayland()
{
    return SessionInfo{.session_type = "wayland",
                       .desktop = "gnome:gnome",
                       .wayland_display = std::string("wayland-0"),
                       .display = std::nullopt,
                       .is_wayland = true,
                       .native_wayland_ui = true,
                       .desktop_kind = DesktopKind::Gnome};
}

TEST(GnomeFocus, TheHelpersAnswerIsTheFocusedAppAndWithoutItNothingFallsBackToX11)
{
    const ov::test::TempDir dir;
    const ov::test::DbusDaemon bus(dir.path(), ov::test::DbusDaemon::Role::Session);
    const ov::test::ScopedEnv env(bus.environment());

    std::atomic<int> x11_asked{0};
    auto desktop = std::make_shared<DesktopFocus>(DesktopFocusParts{
        .env = ov::env::process_environment(),
        .lookup = [](std::string_view, std::span<const std::string>) { return std::optional<std::string>(); },
        .x11 =
            [&x11_asked] {
                ++x11_asked;
                return std::optional(FocusedApp{.app_id = "xwayland-window"});
            },
        .rest = absent_desktop_context()});
    const auto session = gnome_wayland();
    integration::LinuxPlatform platform(integration::LinuxPlatformParts{.session = session,
                                                                        .backend = integration::backend_for(session),
                                                                        .desktop = desktop,
                                                                        .mute = nullptr,
                                                                        .own_pid = 1});

    EXPECT_EQ(platform.focused_app(), std::nullopt); // no helper owns the name
    EXPECT_EQ(x11_asked, 0);

    std::string answer = R"({"appId":"org.gnome.TextEditor.DESKTOP","title":" notes ","pid":1e12})";
    const ov::test::FakeBusService helper(
        {.bus_address = bus.address(),
         .name = kGnomeHelperName,
         .object_path = kGnomeHelperPath,
         .introspection = kHelperXml},
        [&answer](const std::string& method, GVariant*) -> std::expected<GVariant*, std::string> {
            if (method != "GetActiveWindow")
                return std::unexpected(std::string("org.freedesktop.DBus.Error.UnknownMethod"));
            return g_variant_new("(s)", answer.c_str());
        });
    auto app = platform.focused_app();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->app_id, "texteditor");
    EXPECT_EQ(app->class_names, std::vector<std::string>{"org.gnome.TextEditor"});
    EXPECT_EQ(app->display_name, "TextEditor");
    EXPECT_EQ(app->title, "notes");
    EXPECT_EQ(app->pid, 4294967295u);

    answer = R"({"wmClass":"Gnome-terminal","pid":1})"; // our own process
    EXPECT_EQ(platform.focused_app(), std::nullopt);
    answer = "not json";
    EXPECT_EQ(platform.focused_app(), std::nullopt);
    EXPECT_EQ(x11_asked, 0);
}

} // namespace
} // namespace ov::platform::focused_app
