#pragma once

// Reaching the user outside the pages: native message dialogs, parented to the
// main window while it is shown, one at a time for the whole process, and
// desktop notifications.
// Both are called from workers, never from the main thread.

#include "webview/dialogs.hpp"

#include <cstddef>
#include <mutex>
#include <string>

namespace ov::app {

struct App;

// Blocks until the user answers; a second dialog waits for the first.
std::size_t show_dialog(App& app, const ov::webview::DialogRequest& request);
// The same without waiting for other dialogs.
std::size_t show_native_dialog(App& app, const ov::webview::DialogRequest& request);
// Holds the one-at-a-time lock across several steps; dialogs inside use `show_native_dialog`.
[[nodiscard]] std::unique_lock<std::mutex> hold_dialogs();

// Sends one notification from the blocking pool and returns at once; a
// failure is logged.
void notify_user(App& app, std::string title, std::string body);

} // namespace ov::app
