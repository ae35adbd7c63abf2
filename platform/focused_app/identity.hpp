#pragma once

// One way from what a desktop says about its focused window to the record the
// rest of the program uses: the application's key, a name for people, the
// class text, the title and the process.

#include "core/desktop/focused_app.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov::platform::focused_app {

using FocusedApp = ov::core::desktop::FocusedApp;

struct WindowIdentity {
    bool pid_known = false;
    std::uint32_t pid = 0;
    std::string window_class;          // the class or application id as the desktop reports it
    std::optional<std::string> name{}; // a display name from the desktop itself
    std::optional<std::string> title{};
};

// The desktop-entry Name for a key and candidate class texts.
using EntryLookup = std::function<std::optional<std::string>(std::string_view key, std::span<const std::string>)>;

// The process's desktop-entry index.
EntryLookup process_entry_lookup();

// Nothing when the class is blank. The key is the normalised part after the
// class's last "." ("org.gnome.Nautilus" → "nautilus"); a pid of 0 is unknown.
std::optional<FocusedApp> build_focused_app(const WindowIdentity& identity,
                                            const EntryLookup& lookup = process_entry_lookup());

// "google-chrome" → "Google Chrome": words split at white space, "-", "." and
// "_", each with its first character upper-cased; "Unknown application" for
// a blank identifier.
std::string humanize_app_name(std::string_view identifier);

// The text after the last "." (the whole text when that is empty).
std::string_view short_app_id(std::string_view identifier);

} // namespace ov::platform::focused_app
