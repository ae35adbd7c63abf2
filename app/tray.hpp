#pragma once

// The tray icon: the idle image, the title "Orvane" and a small menu to show
// the main window or quit. Built on the main thread once at start-up.

#include "app/tray_library.hpp"
#include "core/base/owned.hpp"

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace orvane::app {

struct App;

class TrayHandle {
public:
    // `icon_folder` receives the idle image; the library shows icons from files only.
    static std::expected<std::shared_ptr<TrayHandle>, std::string>
    create(const TrayLibrary& library, const std::shared_ptr<App>& app, const std::filesystem::path& icon_folder);

    ~TrayHandle();
    TrayHandle(const TrayHandle&) = delete;
    TrayHandle& operator=(const TrayHandle&) = delete;

private:
    TrayHandle() = default;

    TrayLibrary library_{};
    ov::Owned<AppIndicator, g_object_unref> indicator_{};
    ov::Owned<GtkWidget, gtk_widget_destroy> menu_{};
};

// Whether a StatusNotifier host (the desktop's tray) owns its name on `bus`;
// any failure, time-out or odd reply counts as no host. Null `bus` means the session bus.
bool status_notifier_host_present(GDBusConnection* bus = nullptr,
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

} // namespace orvane::app
