#pragma once

#include "webview/window.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::app {

struct App;

// The window labelled "main", made when it is missing. Main thread only.
std::expected<ov::webview::Window*, std::string> ensure_main_window(App& app);

// Shows and presents the main window for a logged reason ("init-force-show", "tray-click" …).
// Any thread: the work is posted to the main thread.
void show_main_window(const std::shared_ptr<App>& app, std::string_view reason);

} // namespace orvane::app
