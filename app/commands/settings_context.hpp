#pragma once

// What the settings pages' commands work with: the settings manager, the
// synchronisation, the main page's events and the few calls into the rest of
// the application a setting needs beyond its followers.

#include "app/settings/preference_sync.hpp"
#include "core/config/manager.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app::commands {

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;

// What the settings commands ask of the rest of the application beyond a
// change of the settings, which reaches its followers through the settings
// manager. Every member does nothing (or knows nothing) by default, for the
// parts not there yet.
struct SettingsHooks {
    std::function<void()> delete_saved_recordings = [] {};
    // An update check asked for by a change of the release channel.
    std::function<void()> start_update_check = [] {};
    // A text rewritten in a tone for a language.
    std::function<std::string(std::string_view text, ov::core::TonePreset tone, std::string_view language)> apply_tone =
        [](std::string_view text, ov::core::TonePreset, std::string_view) { return std::string(text); };
    // The keyboard layout's language, when it is a supported code; waits for the platform.
    std::function<std::optional<std::string>()> keyboard_layout_language = [] { return std::nullopt; };
    // Starts a fresh detection of the keyboard layout's language, not waited for.
    std::function<void()> spawn_keyboard_language_refresh = [] {};
    // The display name of the desktop entry whose identifier is exactly `app_id`.
    std::function<std::optional<std::string>(std::string_view app_id)> lookup_desktop_entry = [](std::string_view) {
        return std::nullopt;
    };
};

struct SettingsContext {
    std::shared_ptr<ov::core::ConfigManager> settings;
    std::shared_ptr<settings::PreferenceSync> sync{}; // for an upload on request; none: it fails
    // An event to the main page, through its queue.
    std::function<void(std::string_view name, Json payload)> emit_to_main = [](std::string_view, Json) {};
    SettingsHooks hooks{};
    std::string app_version{};

    // Asks the followers of the settings for an upload (the synchronisation, when there is one).
    void schedule_preferences_upload() const;
};

} // namespace ov::app::commands
