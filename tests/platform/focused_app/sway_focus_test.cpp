/*
 * Starts a real sway with one GTK window and checks what sway_focused_app says about it. The
 * window's process writes to a log that tells the test when it is up, and the query then goes over
 * sway's IPC socket. The order matters: compositor, window, "mapped" in the log, then the query.
 */
#include "platform/focused_app/wayland_focus.hpp"

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/sway.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ov::platform::focused_app {
namespace {

// Finds nothing for any class, so the expected values don't depend on the applications installed
// on the machine.
EntryLookup no_desktop_entries()
{
    return [](std::string_view, std::span<const std::string>) { return std::optional<std::string>(); };
}

TEST(SwayFocus, ARealSwayReportsTheFocusedGtkWindowsAppIdAndProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "sway runs as the unprivileged user, which needs root to switch to";
    ov::test::SwayCompositor sway;
    const ov::test::TempDir dir;
    const auto log = dir.path() / "fixture.log";
    ov::test::ChildProcess window({.argv = {GTK_WINDOW_FIXTURE, "org.orvane.FocusFixture"},
                                   .env = {{"WAYLAND_DISPLAY", sway.wayland_display()},
                                           {"GDK_BACKEND", "wayland"},
                                           // GTK gives up on Wayland without one, even for an absolute display.
                                           {"XDG_RUNTIME_DIR", dir.path().string()},
                                           {"DISPLAY", std::nullopt}},
                                   .log_file = log});
    ASSERT_TRUE(ov::test::wait_until([&] { return ov::test::read_file(log).find("mapped") != std::string::npos; }))
        << ov::test::read_file(log);

    // SWAYSOCK is the one name that resolves, so the test's own session can't steer the query to
    // another compositor.
    const std::map<std::string, std::string, std::less<>> env{{"SWAYSOCK", sway.ipc_socket()}};
    const auto lookup_env = [&env](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional(found->second);
    };
    std::optional<FocusedApp> app;
    // A mapped window may not have the focus yet, so the query repeats until the pid matches. app
    // lives outside the lambda to keep the last answer for the checks below.
    ASSERT_TRUE(ov::test::wait_until([&] {
        app = sway_focused_app(lookup_env, no_desktop_entries());
        return app && app->pid == static_cast<std::uint32_t>(window.pid());
    })) << (app ? app->app_id : "nothing focused");
    // The last dotted part in lower case; class_names keeps the whole id.
    EXPECT_EQ(app->app_id, "focusfixture");
    EXPECT_EQ(app->class_names, std::vector<std::string>{"org.orvane.FocusFixture"});
    EXPECT_EQ(app->title, "Fixture window");
}

} // namespace
} // namespace ov::platform::focused_app
