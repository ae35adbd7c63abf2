#pragma once

// The tray icon: its image (idle or recording), the title "Orvane" and the
// menu of the tray menu model. A chosen item goes to the handler it was made
// with, so the icon knows nothing of what the items do. Built on the main
// thread once at start-up; every call on it is main-thread only.

#include "app/tray/library.hpp"
#include "app/tray/menu_model.hpp"
#include "core/base/owned.hpp"
#include "core/env/environment.hpp"
#include "webview/session_bus.hpp"

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ov::app::tray {

class TrayHandle {
public:
    // Called on the main thread with the identifier of the item chosen
    // (`item_identifier`), disabled ones included.
    using ItemChosen = std::function<void(std::string_view identifier)>;

    // `icon_folder` receives the images; the library shows icons from files only.
    static std::expected<std::shared_ptr<TrayHandle>, std::string> create(const TrayLibrary& library,
                                                                          std::filesystem::path icon_folder,
                                                                          const std::vector<TrayMenuItem>& items,
                                                                          ItemChosen on_chosen);

    ~TrayHandle();
    TrayHandle(const TrayHandle&) = delete;
    TrayHandle& operator=(const TrayHandle&) = delete;

    // Replaces every item of the menu; the menu object stays.
    void replace_menu(const std::vector<TrayMenuItem>& items);
    // Shows the recording or the idle image; a failure is logged once per run of failures.
    void show_recording(bool recording);

private:
    TrayHandle() = default;
    std::expected<void, std::string> set_image(bool recording);

    TrayLibrary library_{};
    // Shared with every native item, which may outlive a menu rebuild by a moment.
    std::shared_ptr<const ItemChosen> on_chosen_{};
    std::filesystem::path icon_folder_{};
    ov::Owned<AppIndicator, g_object_unref> indicator_{};
    ov::Owned<GtkWidget, gtk_widget_destroy> menu_{};
};

// The folder for the tray images, this user's alone: "orvane" in the runtime
// folder when that is the user's own with mode 0700, else "orvane-<uid>" under
// TMPDIR or /tmp, the same in every run; when someone else holds that name, a
// new private folder there.
std::expected<std::filesystem::path, std::error_code> make_tray_icon_folder(const ov::env::EnvLookup& env);

// Writes the embedded image `name` into `folder` through "<name>.part" and gives its path.
std::expected<std::filesystem::path, std::string> write_tray_image(const std::filesystem::path& folder, const char* name);

// Whether a StatusNotifier host (the desktop's tray) owns its name on `bus`;
// any failure, time-out or odd reply counts as no host. Null `bus` means the session bus.
bool status_notifier_host_present(GDBusConnection* bus = nullptr,
                                  std::chrono::milliseconds timeout = ov::webview::kSessionBusCallTimeout);

} // namespace ov::app::tray
