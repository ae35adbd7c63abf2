#pragma once

// The tray menu as a model: a snapshot of what it shows, the items built from
// that snapshot, and the text identifiers its native items carry. It knows
// nothing of the application, so the tray icon can show it and the
// application can fill and answer it. The menu is never edited item by item;
// every refresh builds the whole list again.

#include "core/config/user_config.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ov::app::tray {

struct TrayMenuState {
    std::string language{};                                         // a code, "auto" or "keyboard"
    std::vector<std::string> favorites{};                           // deduplicated, without "auto"
    std::vector<std::pair<std::string, std::string>> microphones{}; // (device identifier, label)
    std::string input_device{};                                     // empty when unset
    std::optional<std::string> keyboard_language{};
    bool can_retry = false;
    ov::core::TonePreset tone = ov::core::TonePreset::Formal;
};

namespace tray_id {
struct Show {};
struct Language {
    std::string code;
};
struct ManageLanguages {};
struct Tone {
    ov::core::TonePreset preset;
};
struct Microphone {
    std::string device;
}; // empty: the system default
struct Settings {};
struct Quit {};
struct Retry {};
struct Dismiss {};
} // namespace tray_id

using TrayMenuId =
    std::variant<tray_id::Show, tray_id::Language, tray_id::ManageLanguages, tray_id::Tone, tray_id::Microphone,
                 tray_id::Settings, tray_id::Quit, tray_id::Retry, tray_id::Dismiss>;

// "show", "lang:de", "tone:veryCasual", "mic:" …
std::string to_text(const TrayMenuId& id);
// The identifier a menu event carries; "disabled:…" and unknown texts are none.
std::optional<TrayMenuId> parse_tray_menu_id(std::string_view text);

struct TrayMenuItem;
struct MenuEntry {
    std::string label;
    TrayMenuId id;
};
struct CheckEntry {
    std::string label;
    std::optional<TrayMenuId> id; // none: shown disabled
    bool checked = false;
};
struct SeparatorEntry {};
struct SubmenuEntry {
    std::string label;
    std::vector<TrayMenuItem> children;
};
struct TrayMenuItem {
    std::variant<MenuEntry, CheckEntry, SeparatorEntry, SubmenuEntry> entry;
};

std::vector<TrayMenuItem> build_tray_menu(const TrayMenuState& state);

// The native identifier of an item at `position` of its list.
std::string item_identifier(const TrayMenuItem& item, std::size_t position);

} // namespace ov::app::tray
