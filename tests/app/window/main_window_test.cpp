// The main window subsystem in the real toolkit under Xvfb, with the real
// pages and a framework of the test's own, over stand-in neighbours: its first
// size, its colour before the page paints, a close, an ended page process, a
// show that leaves it hidden, and no record of the page's commands outside a
// WebDriver session.

#include "app/window/main_window.hpp"
#include "core/config/manager.hpp"
#include "core/log/log.hpp"
#include "ov_ui_pages.hpp"
#include "support/log_records.hpp"
#include "support/temp_dir.hpp"
#include "tests/webview/page_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::window {
namespace {

using ov::log::Level;
using ov::webview::test::pump_until;

class MainWindowLife : public ::testing::Test {
protected:
    MainWindowLife()
    {
        fixture.framework().on_page_process_ended = [this](const std::string& label, const std::string& reason) {
            window->on_page_process_ended(label, reason);
        };
    }

    // A window over this session and the stand-in neighbours.
    std::shared_ptr<MainWindow> make()
    {
        return MainWindow::create(fixture.framework(), session, settings, events,
                                  {
                                      .tray_shown = [this] { return tray_shown; },
                                      .quit = [this](std::string_view reason) { quits.emplace_back(reason); },
                                      .quitting = [this] { return quitting; },
                                  });
    }

    ov::webview::Window& main_window()
    {
        auto made = window->ensure();
        EXPECT_TRUE(made) << made.error();
        return **made;
    }

    std::size_t lines_with(Level level, std::string_view text) const
    {
        return ov::test::count_records(log, level, text);
    }

    ov::test::TempDir dir;
    ov::webview::test::PageFixture fixture{ov::webview::PageAccessRules{}, &ov::ui::pages()};
    std::shared_ptr<ov::core::ConfigManager> settings =
        std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.6.5");
    MainPageEvents events{[](std::string_view, const nlohmann::ordered_json&) {}};
    ov::log::Capture log;
    ov::platform::SessionInfo session{};
    // What the neighbours answer, and the quits asked of them.
    bool tray_shown = false;
    bool quitting = false;
    std::vector<std::string> quits;
    std::shared_ptr<MainWindow> window = make();
};

TEST(MainWindowHeight, IsTheWorkAreaLessAMarginWithinTheWindowsLimits)
{
    EXPECT_EQ(main_window_height(1080), 846);
    EXPECT_EQ(main_window_height(800), 776);
    EXPECT_EQ(main_window_height(600), 580);
    EXPECT_EQ(main_window_height(std::nullopt), 846) << "no primary monitor";
}

// A window manager's announcement of the work area and nothing more, as the
// toolkit reads it on X11: a check window named on the root and on itself,
// _NET_SUPPORTED holding _NET_WORKAREA, and the work area of desktop 0.
class WorkAreaAnnouncement {
public:
    explicit WorkAreaAnnouncement(const std::array<std::uint32_t, 4>& area) : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("the test display cannot be reached");
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t check = xcb_generate_id(connection_);
        xcb_create_window(connection_, 0, check, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t check_atom = atom("_NET_SUPPORTING_WM_CHECK");
        const xcb_atom_t work_area = atom("_NET_WORKAREA");
        set(check, check_atom, XCB_ATOM_WINDOW, &check, 1);
        set(screen->root, check_atom, XCB_ATOM_WINDOW, &check, 1);
        set(screen->root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, &work_area, 1);
        set(screen->root, work_area, XCB_ATOM_CARDINAL, area.data(), 4);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); // a round trip
    }
    ~WorkAreaAnnouncement() { xcb_disconnect(connection_); }

    WorkAreaAnnouncement(const WorkAreaAnnouncement&) = delete;
    WorkAreaAnnouncement& operator=(const WorkAreaAnnouncement&) = delete;

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return value;
    }
    void set(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const void* data, std::uint32_t count)
    {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 32, count, data);
    }

    xcb_connection_t* connection_;
};

struct FirstSizeCase {
    const char* name;
    bool wayland;                           // headless sway: the toolkit knows no primary monitor there
    std::array<std::uint32_t, 4> work_area; // x, y, width, height on the 1920x1080 X11 screen
    const char* shown;                      // "<first height> <width>x<height at the first show>"
};

void PrintTo(const FirstSizeCase& c, std::ostream* out)
{
    *out << c.name;
}

// In the child: makes the main window on a desktop of its own and tells its first
// height and, on X11, its size at the first show ("first size: 676 1920x700.").
[[noreturn]] void report_first_size(const FirstSizeCase& c)
{
    ov::test::DesktopRig rig({.display = !c.wayland});
    std::optional<ov::test::SwayCompositor> sway;
    ov::test::Environment session = ov::test::merged(rig.environment(), ov::test::web_engine_environment());
    if (c.wayland) {
        sway.emplace("output HEADLESS-1 resolution 1280x720\n");
        session = ov::test::merged(session, sway->environment());
    }
    ov::test::ScopedEnv env(ov::test::merged(session, {{"GDK_BACKEND", c.wayland ? "wayland" : "x11"}}));
    std::optional<WorkAreaAnnouncement> announced;
    if (!c.wayland)
        announced.emplace(c.work_area);
    if (!gtk_init_check(nullptr, nullptr))
        std::_Exit(2);
    ov::webview::FrameworkConfig config;
    config.app_name = "Orvane test";
    config.data_dir = rig.data_home() / "orvane-test" / "webview";
    config.cache_dir = rig.root() / "cache";
    config.assets = &ov::ui::pages();
    ov::webview::Framework framework(std::move(config));
    MainPageEvents events{[](std::string_view, const nlohmann::ordered_json&) {}};
    const auto main = MainWindow::create(
        framework, {}, std::make_shared<ov::core::ConfigManager>(rig.root() / "config.json", "1.6.5"), events, {});
    auto made = main->ensure();
    if (!made)
        std::_Exit(3);
    GtkWindow* window = (*made)->gtk_window();
    int height = 0;
    gtk_window_get_default_size(window, nullptr, &height);
    std::string shown = std::to_string(height);
    if (!c.wayland) {
        // A tiling compositor sizes its windows itself; only X11 shows what was asked for.
        main->show("first-size-test");
        if (!pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }))
            std::_Exit(4);
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        int width = 0;
        gtk_window_get_size(window, &width, &height);
        shown += " " + std::to_string(width) + "x" + std::to_string(height);
    }
    std::fprintf(stderr, "first size: %s.\n", shown.c_str());
    std::_Exit(0);
}

// The first height and the first show's size, each case on a desktop of its
// own in a child process: the toolkit opens one display per process and looks
// for the window manager's announcements only now and then.
class MainWindowFirstSize : public ::testing::TestWithParam<FirstSizeCase> {};

TEST_P(MainWindowFirstSize, FollowsThePrimaryMonitorsWorkArea)
{
    const auto& c = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(report_first_size(c), ::testing::ExitedWithCode(0), std::string("first size: ") + c.shown + "\\.");
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowFirstSize,
                         ::testing::Values(
                             // A panel of 40 px and a dock: the work area, not the 1080 px screen.
                             FirstSizeCase{"AWorkAreaShorterThanTheScreen", false, {0, 40, 1920, 700}, "676 1920x700"},
                             // The height stops at 846; the first show still takes the whole work area.
                             FirstSizeCase{"ATallWorkArea", false, {0, 32, 1920, 1048}, "846 1920x1048"},
                             // No monitor is the primary one: 846, whatever the first monitor's 720 px would give.
                             FirstSizeCase{"NoPrimaryMonitor", true, {}, "846"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowLife, TheWindowAndItsWebViewShowTheDarkColourBeforeThePagePaints)
{
    settings->update([](ov::core::UserConfig& user, auto&) { user.appearance = ov::core::Appearance::Dark; },
                     ov::core::SaveMode::ChangeOnly);
    auto& window = main_window();
    GdkRGBA view{};
    webkit_web_view_get_background_color(window.web_view(), &view);
    GdkRGBA* own = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(window.gtk_window())), GTK_STATE_FLAG_NORMAL,
                          "background-color", &own, nullptr);
    ASSERT_TRUE(own);
    // As 8-bit channels: the web engine keeps its colours so.
    const auto bytes = [](const GdkRGBA& colour) {
        const auto byte = [](double channel) { return static_cast<int>(std::lround(channel * 255)); };
        return std::array{byte(colour.red), byte(colour.green), byte(colour.blue), byte(colour.alpha)};
    };
    const std::array dark{11, 11, 13, 255};
    EXPECT_EQ(bytes(view), dark);
    EXPECT_EQ(bytes(*own), dark) << "the window's own background";
    gdk_rgba_free(own);
}

TEST_F(MainWindowLife, OutsideAWebDriverSessionThePageKeepsNoCopyOfTheCommandsItSends)
{
    auto& page = main_window();
    ASSERT_TRUE(fixture.wait_loaded("main"));
    // A record of every command would keep the whole history the page sends after each take.
    EXPECT_EQ(fixture.js(&page, "return typeof window.__orvaneSentCommands;"), "undefined");
    EXPECT_EQ(fixture.js(&page, "return window.__orvane.callCommand('not_a_command').catch(String);"),
              "Command not_a_command not found")
        << "commands still go out";
}

struct CloseCase {
    const char* name;
    bool tray_shown;
    bool gnome_wayland;
    bool quitting;
    bool quits;
};

void PrintTo(const CloseCase& c, std::ostream* out)
{
    *out << c.name;
}

class MainWindowCloseAlone : public MainWindowLife, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(MainWindowCloseAlone, HidesWhileSomethingCanBringTheWindowBackElseAsksForTheQuit)
{
    const auto& c = GetParam();
    tray_shown = c.tray_shown;
    quitting = c.quitting;
    if (c.gnome_wayland) {
        session.is_wayland = true;
        session.desktop_kind = ov::platform::DesktopKind::Gnome;
        window = make();
    }
    main_window().show();
    EXPECT_FALSE(window->on_close("indicator")) << "only the main window's close is ours";
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(main_window().visible());

    EXPECT_TRUE(window->on_close("main"));
    EXPECT_EQ(quits, c.quits ? std::vector<std::string>{"main window closed"} : std::vector<std::string>{});
    EXPECT_EQ(main_window().visible(), c.quits) << "a close that quits leaves the window to the quit";
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowCloseAlone,
                         ::testing::Values(CloseCase{"TrayShown", true, false, false, false},
                                           CloseCase{"GnomeOnWaylandWithoutTray", false, true, false, false},
                                           CloseCase{"NoTrayOnX11", false, false, false, true},
                                           CloseCase{"AlreadyQuitting", true, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowLife, APageProcessThatEndsAgainWithinTenSecondsIsNotReloadedButARebuiltWindowIs)
{
    auto* first = &main_window();
    ASSERT_TRUE(fixture.wait_loaded("main"));
    webkit_web_view_terminate_web_process(first->web_view());
    ASSERT_TRUE(pump_until(
        [&] { return lines_with(Level::Warn, "Main window page stopped (TerminatedByApi); reloading it"); }));
    ASSERT_TRUE(fixture.wait_loaded("main")) << "reloaded";

    webkit_web_view_terminate_web_process(first->web_view());
    ASSERT_TRUE(pump_until([&] {
        return lines_with(Level::Error,
                          "Main window page stopped again (TerminatedByApi); not reloading it [E-WIN-27]");
    }));
    EXPECT_EQ(lines_with(Level::Warn, "reloading it"), 1u);

    // A window built afresh has a web view of its own, with no end behind it.
    fixture.framework().destroy_window("main");
    auto* second = &main_window();
    ASSERT_TRUE(fixture.wait_loaded("main"));
    webkit_web_view_terminate_web_process(second->web_view());
    ASSERT_TRUE(pump_until([&] { return lines_with(Level::Warn, "reloading it") == 2; }));
}

TEST_F(MainWindowLife, AShowThatLeavesTheWindowHiddenRebuildsItOnce)
{
    auto& before = main_window();
    static const char* const kMarker = "orvane-test-first-view";
    g_object_set_data(G_OBJECT(before.web_view()), kMarker, GINT_TO_POINTER(1));
    window->show("test-show");
    ASSERT_TRUE(pump_until([&] { return before.visible(); }));
    // Hidden again before the check, as a window that never appeared.
    before.hide();

    ov::webview::Window* rebuilt = nullptr;
    ASSERT_TRUE(pump_until([&] {
        rebuilt = fixture.framework().find_window("main");
        return lines_with(Level::Warn, "Main window did not appear (test-show); reopening it [E-WIN-03]") == 1 &&
               rebuilt && rebuilt->visible();
    }));
    EXPECT_EQ(g_object_get_data(G_OBJECT(rebuilt->web_view()), kMarker), nullptr) << "a new window and web view";
}

} // namespace
} // namespace ov::app::window
