#pragma once

// Desktop notifications through org.freedesktop.Notifications. Blocking: call
// from a worker, never from the main thread.

#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <string>

namespace ov::webview {

// Sends one notification on the session bus, named and iconed after the
// executable, with no actions and no hints, replacing nothing, with the
// server's default expiry. "no session bus" when there is none.
std::expected<void, std::string> send_notification(const std::string& title, const std::string& body);
// The same on a given connection.
std::expected<void, std::string> send_notification(GDBusConnection* bus, const std::string& title,
                                                   const std::string& body);

// The application name of a notification from the executable at `executable`:
// its file name, or the empty text when it has none or is not valid UTF-8.
std::string notification_application_name(const std::filesystem::path& executable);

} // namespace ov::webview
