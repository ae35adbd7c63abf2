#pragma once

#include "webview/window.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app {

struct App;

// The window labelled "main", made when it is missing. Main thread only.
std::expected<ov::webview::Window*, std::string> ensure_main_window(App& app);

// The main window's first height in logical pixels: the primary monitor's work
// area less a margin, between 580 and 846; 846 without a primary monitor.
int main_window_height(std::optional<int> work_area_height);

// Brings the main window to the user for a reason label ("init-force-show",
// "tray-click", "second-instance" …). Any thread: the work is posted to the main
// thread. Ignored once the application is quitting.
void show_main_window(const std::shared_ptr<App>& app, std::string_view reason);

// Whether the main page has reported ready.
bool main_window_loaded(App& app);

// Warns once when the main page has not reported ready ten seconds after start-up.
asio::awaitable<void> watch_main_window_load(std::shared_ptr<App> app);

// A close request of the main window: hidden while a tray icon is really
// shown, so the user can bring it back; otherwise the application quits, as
// nothing else could reach a hidden window. True when the close was handled.
bool on_main_window_close(App& app, std::string_view label);

// The main page's web process ended: reloaded, unless it ended within ten
// seconds of the last reload (a crash loop).
void on_main_page_process_ended(App& app, std::string_view label, std::string_view reason);

// A text event for the main page, held while the page is not ready.
void emit_json_to_main(App& app, std::string_view name, std::string_view text);

// Physical rectangles, for the on-screen check of a window being shown.
struct ScreenRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// Whether some monitor overlaps the window; touching edges do not count.
bool overlaps_a_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

} // namespace ov::app
