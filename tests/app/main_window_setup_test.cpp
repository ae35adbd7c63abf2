// The main window as the application wires it, in the real toolkit under
// Xvfb: the application's shared state around a framework of the test's own,
// with the real pages. The appearance, a close with the real tray, the dialogs.

#include "app/app_state.hpp"
#include "app/appearance.hpp"
#include "app/dialogs.hpp"
#include "app/main_window_setup.hpp"
#include "app/window/main_window.hpp"
#include "app/tray/tray.hpp"
#include "core/log/log.hpp"
#include "webview/main_thread.hpp"
#include "ov_ui_pages.hpp"
#include "support/log_records.hpp"
#include "support/temp_dir.hpp"
#include "tests/app/tray/fake_desktop.hpp"
#include "tests/webview/page_fixture.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app {
namespace {

using namespace std::chrono_literals;
using ov::log::Level;
using ov::webview::test::pump_until;

class MainWindowInTheApp : public ::testing::Test {
protected:
    MainWindowInTheApp()
    {
        app->settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.6.5");
        fixture.framework().state().manage(app);
    }

    // The main window as set-up places it, over the state as the test left it.
    window::MainWindow& subsystem()
    {
        if (!app->main_window.get())
            app->main_window.place(make_main_window(app));
        return *app->main_window.get();
    }

    ov::webview::Window& main_window()
    {
        auto made = subsystem().ensure();
        EXPECT_TRUE(made) << made.error();
        return **made;
    }

    std::size_t lines_with(Level level, std::string_view text) const
    {
        return ov::test::count_records(log, level, text);
    }

    ov::test::TempDir dir;
    ov::webview::test::PageFixture fixture{ov::webview::PageAccessRules{}, &ov::ui::pages()};
    ov::webview::Application application{"com.orvane.test"};
    ov::core::async::Runtime runtime;
    ov::log::Capture log;
    // Raw `new`: the state's locks cannot be moved into `make_shared`.
    std::shared_ptr<App> app{new App{.application = application,
                                     .framework = fixture.framework(),
                                     .runtime = runtime,
                                     .product_folder = dir.path()}};
};

// Counts the toolkit's notifications of one setting: each one is a theme loaded again.
class SettingNotifications {
public:
    explicit SettingNotifications(const char* property)
    {
        const std::string signal = std::string("notify::") + property;
        handler_ = g_signal_connect(
            gtk_settings_get_default(), signal.c_str(),
            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }), &count_);
    }
    ~SettingNotifications() { g_signal_handler_disconnect(gtk_settings_get_default(), handler_); }

    int count() const { return count_; }

private:
    int count_ = 0;
    gulong handler_ = 0;
};

bool prefers_dark()
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

TEST_F(MainWindowInTheApp, TheSystemAppearanceLeavesSettingsWeNeverChangedAloneAndGivesBackOnesWeDid)
{
    const SettingNotifications theme("gtk-theme-name");
    const SettingNotifications dark("gtk-application-prefer-dark-theme");
    const auto apply = [this](ov::core::Appearance appearance) {
        app->settings->update([appearance](ov::core::UserConfig& user, auto&) { user.appearance = appearance; },
                              ov::core::SaveMode::ChangeOnly);
        apply_appearance(*app);
        bool applied = false;
        ov::webview::post_to_main([&applied] { applied = true; });
        ASSERT_TRUE(pump_until([&] { return applied; }));
    };

    apply(ov::core::Appearance::System);
    EXPECT_EQ(theme.count(), 0) << "the desktop's theme was loaded again for nothing";
    EXPECT_EQ(dark.count(), 0);

    apply(ov::core::Appearance::Dark);
    EXPECT_TRUE(prefers_dark());
    apply(ov::core::Appearance::System);
    EXPECT_FALSE(prefers_dark()) << "the dark preference stayed ours";
    EXPECT_EQ(theme.count(), 0);
}

// The tray as start-up left it: no tray library, an icon the desktop shows, or one no tray host shows.
enum class TrayAtStart { NoLibrary, Shown, WithoutHost };

struct CloseCase {
    const char* name;
    TrayAtStart tray;
    bool gnome_wayland;
    bool quitting;
    bool quits;
};

void PrintTo(const CloseCase& c, std::ostream* out)
{
    *out << c.name;
}

class MainWindowClose : public MainWindowInTheApp, public ::testing::WithParamInterface<CloseCase> {
protected:
    void prepare()
    {
        const auto& c = GetParam();
        auto desktop = tray::test::fake_tray_desktop(dir.path() / "tray", c.tray == TrayAtStart::Shown);
        if (c.tray == TrayAtStart::NoLibrary)
            desktop.load_library = [] { return std::optional<tray::TrayLibrary>(); };
        const auto made = tray::Tray::create(runtime, app->settings, {}, std::move(desktop));
        made->make_icon();
        app->tray.place(made);
        app->quitting = c.quitting;
        if (c.gnome_wayland) {
            app->session.is_wayland = true;
            app->session.desktop_kind = ov::platform::DesktopKind::Gnome;
        }
        main_window().show();
    }
};

TEST_P(MainWindowClose, HidesWhileSomethingCanBringTheWindowBackElseQuits)
{
    const auto& c = GetParam();
    if (c.quits) {
        // The quit ends the process: it is watched from a child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                prepare();
                const bool handled = subsystem().on_close("main");
                std::_Exit(handled && app->quitting &&
                                   lines_with(Level::Info, "Quitting (main window closed)") == (c.quitting ? 0u : 1u)
                               ? 0
                               : 1);
            },
            ::testing::ExitedWithCode(0), "");
        return;
    }
    prepare();
    EXPECT_TRUE(subsystem().on_close("main"));
    EXPECT_FALSE(main_window().visible());
    EXPECT_FALSE(app->quitting);
    EXPECT_FALSE(subsystem().on_close("indicator")) << "only the main window's close is ours";
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowClose,
                         ::testing::Values(CloseCase{"TrayShown", TrayAtStart::Shown, false, false, false},
                                           CloseCase{"GnomeOnWaylandWithoutTray", TrayAtStart::NoLibrary, true, false,
                                                     false},
                                           CloseCase{"NoTrayOnX11", TrayAtStart::NoLibrary, false, false, true},
                                           CloseCase{"TrayWithoutHost", TrayAtStart::WithoutHost, false, false, true},
                                           CloseCase{"AlreadyQuitting", TrayAtStart::Shown, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowInTheApp, DialogsBelongToTheMainWindowOnlyWhileItIsShown)
{
    auto& window = main_window();
    for (const bool shown : {false, true}) {
        if (shown)
            window.show();
        auto answer = std::async(std::launch::async, [this] {
            return show_dialog(*app, {.title = "Orvane", .message = "Hello", .buttons = {"OK", "Cancel"}});
        });
        GtkWindow* dialog = nullptr;
        ASSERT_TRUE(pump_until([&] {
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* item = toplevels; item; item = item->next)
                if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    dialog = GTK_WINDOW(item->data);
            g_list_free(toplevels);
            return dialog != nullptr;
        }));
        EXPECT_EQ(gtk_window_get_transient_for(dialog), shown ? window.gtk_window() : nullptr) << shown;
        gtk_dialog_response(GTK_DIALOG(dialog), 0);
        ASSERT_TRUE(pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
        EXPECT_EQ(answer.get(), 0u);
    }
}

} // namespace
} // namespace ov::app
