#pragma once

// The main window as one subsystem: the window labelled "main", made when it is
// missing, brought to the user, hidden or quit on a close, and its page
// reloaded when its web process ends. What it needs from above (whether the
// tray shows, the quit, whether the application is quitting) its neighbours answer.

#include "app/window/main_page_events.hpp"
#include "core/config/manager.hpp"
#include "platform/session.hpp"
#include "webview/framework.hpp"
#include "webview/window.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::window {

// What the main window asks of the application; each default is a lone window's answer.
struct MainWindowNeighbours {
    // Whether a tray icon is really shown, so a hidden window can be brought back.
    std::function<bool()> tray_shown = [] { return false; };
    // Asks the application to quit for a reason label.
    std::function<void(std::string_view reason)> quit = [](std::string_view) {};
    std::function<bool()> quitting = [] { return false; };
};

class MainWindow : public std::enable_shared_from_this<MainWindow> {
public:
    // `events` is the main page's queue, which outlives the window.
    static std::shared_ptr<MainWindow> create(ov::webview::Framework& framework, ov::platform::SessionInfo session,
                                              std::shared_ptr<ov::core::ConfigManager> settings, MainPageEvents& events,
                                              MainWindowNeighbours neighbours);

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The window, made when it is missing. Main thread only.
    std::expected<ov::webview::Window*, std::string> ensure();

    // Brings the window to the user for a reason label ("init-force-show",
    // "tray-click", "second-instance" …). Any thread: the work is posted to the main
    // thread. Ignored once the application is quitting.
    void show(std::string_view reason);

    // Whether the main page has reported ready.
    bool loaded() const;

    // Warns once when the main page has not reported ready ten seconds after
    // start-up; nothing when the window is gone by then.
    static asio::awaitable<void> watch_load(std::weak_ptr<MainWindow> window);

    // A close request of a window: the main one is hidden while a tray icon is
    // really shown, so the user can bring it back; otherwise the application
    // quits, as nothing else could reach a hidden window. True when the close was handled.
    bool on_close(std::string_view label);

    // A window's web process ended: the main page is reloaded, unless it ended
    // within ten seconds of the last reload (a crash loop). Main thread.
    void on_page_process_ended(std::string_view label, std::string_view reason);

private:
    MainWindow(ov::webview::Framework& framework, ov::platform::SessionInfo session,
               std::shared_ptr<ov::core::ConfigManager> settings, MainPageEvents& events,
               MainWindowNeighbours neighbours);

    void open(const std::string& reason, bool first);
    void present_again();

    ov::webview::Framework& framework_;
    const ov::platform::SessionInfo session_;
    const std::shared_ptr<ov::core::ConfigManager> settings_;
    MainPageEvents& events_;
    const MainWindowNeighbours neighbours_;
    std::atomic<bool> shown_once_{false};
    // The last reload of the page of the window made last; main thread. A
    // rebuilt window starts afresh.
    std::optional<std::chrono::steady_clock::time_point> last_reload_;
};

// The main window's first height in logical pixels: the primary monitor's work
// area less a margin, between 580 and 846; 846 without a primary monitor.
int main_window_height(std::optional<int> work_area_height);

// Physical rectangles, for the on-screen check of a window being shown.
struct ScreenRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// Whether some monitor overlaps the window; touching edges do not count.
bool overlaps_a_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

} // namespace ov::app::window
