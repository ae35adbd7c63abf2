#pragma once

// The system tray library, looked up by name when the application starts so
// that a desktop without it still runs the program (with no tray). Only the
// few entry points the tray icon uses are resolved.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ov::app::tray {

// The library's own indicator object, as an opaque GObject.
using AppIndicator = GObject;

struct TrayLibrary {
    std::string name;   // the file name that loaded
    std::shared_ptr<void> handle;
    AppIndicator* (*indicator_new)(const char* id, const char* icon_name, int category) = nullptr;
    void (*set_status)(AppIndicator*, int status) = nullptr;
    void (*set_menu)(AppIndicator*, GtkMenu* menu) = nullptr;
    void (*set_icon_theme_path)(AppIndicator*, const char* path) = nullptr;
    void (*set_icon_full)(AppIndicator*, const char* icon_name, const char* description) = nullptr;
    void (*set_title)(AppIndicator*, const char* title) = nullptr;
};

// The names tried, in order.
std::span<const char* const> tray_library_names();

// The first of `names` that loads and has every entry point; none when none does.
std::optional<TrayLibrary> load_tray_library(std::span<const char* const> names = tray_library_names());

} // namespace ov::app::tray
