#include "app/main_window.hpp"

#include "app/app_state.hpp"
#include "core/log/log.hpp"
#include "webview/main_thread.hpp"

#include <gdk/gdk.h>

#include <algorithm>

namespace orvane::app {

namespace {

constexpr int kMainWidth = 960;
constexpr int kMainMinWidth = 780;
constexpr int kMainMinHeight = 580;
constexpr int kMainMaxHeight = 846;

const auto& window_log()
{
    static const auto log = ov::log::get("orvane_lib::main_window");
    return log;
}

// The monitor's logical height less a margin, kept between the window's limits.
int main_window_height()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return kMainMaxHeight;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    return std::clamp(area.height - 24, kMainMinHeight, kMainMaxHeight);
}

} // namespace

std::expected<ov::webview::Window*, std::string> ensure_main_window(App& app)
{
    if (auto* window = app.framework.find_window("main"))
        return window;
    return app.framework.create_window({
        .label = "main",
        .title = "Orvane",
        .page = "index.html",
        .width = kMainWidth,
        .height = main_window_height(),
        .min_size = std::pair{kMainMinWidth, kMainMinHeight},
        .visible = false,
    });
}

void show_main_window(const std::shared_ptr<App>& app, std::string_view reason)
{
    ov::webview::post_to_main([weak = std::weak_ptr<App>(app), why = std::string(reason)] {
        auto app = weak.lock();
        if (!app)
            return;
        auto window = ensure_main_window(*app);
        if (!window) {
            window_log()->error("Main window could not be opened ({}) [E-WIN-01]", window.error());
            return;
        }
        window_log()->debug("Showing the main window ({})", why);
        (*window)->show();
        (*window)->present();
        app->main_window_shown_once = true;
    });
}

} // namespace orvane::app
