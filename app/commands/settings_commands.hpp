#pragma once

// The settings pages' commands as plain functions over JSON. Each reads its
// own arguments, changes the settings through the manager (which writes the
// settings file under its lock), announces what the change asks of the parts
// that follow the settings (the tray menu, the hotkeys, the indicator's
// colours, the theme, the launch-at-login entry, the upload) and sends its
// events. Commands that do nothing but this run where they are called;
// `sync_preferences_now` awaits the synchronisation.

#include "app/settings/preference_sync.hpp"
#include "core/config/manager.hpp"

#include <asio/awaitable.hpp>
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

// The five hotkey settings as the hotkey service keeps them.
struct HotkeySettings {
    std::string hotkey;
    std::string secondaryHotkey;   // "" while unset
    std::string cancelTranscriptionHotkey;
    std::string repasteTranscriptionHotkey;
    bool toggleRecordingHotkey = true;
    bool operator==(const HotkeySettings&) const = default;
};

HotkeySettings hotkey_settings(const ov::core::UserConfig& config);

// What the settings commands ask of the rest of the application beyond a
// change of the settings, which reaches its followers through the settings
// manager. Every member does nothing (or knows nothing) by default, for the
// parts not there yet.
struct SettingsHooks {
    std::function<void()> delete_saved_recordings = [] {};
    // An update check asked for by a change of the release channel.
    std::function<void()> start_update_check = [] {};
    // A text rewritten in a tone for a language.
    std::function<std::string(std::string_view text, ov::core::TonePreset tone, std::string_view language)>
        apply_tone = [](std::string_view text, ov::core::TonePreset, std::string_view) { return std::string(text); };
    // The keyboard layout's language, when it is a supported code; waits for the platform.
    std::function<std::optional<std::string>()> keyboard_layout_language = [] { return std::nullopt; };
    // Starts a fresh detection of the keyboard layout's language, not waited for.
    std::function<void()> spawn_keyboard_language_refresh = [] {};
    // The display name of the desktop entry whose identifier is exactly `app_id`.
    std::function<std::optional<std::string>(std::string_view app_id)> lookup_desktop_entry =
        [](std::string_view) { return std::nullopt; };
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

CommandResult get_config(const SettingsContext& context, const Json& args);
CommandResult update_config(const SettingsContext& context, const Json& args);     // {partial}
asio::awaitable<CommandResult> sync_preferences_now(SettingsContext context);
CommandResult tone_previews(const SettingsContext& context, const Json& args);
CommandResult get_keyboard_language(const SettingsContext& context, const Json& args);
CommandResult set_language_mode(const SettingsContext& context, const Json& args); // {mode}
CommandResult set_favorite_languages(const SettingsContext& context, const Json& args); // {languages}
CommandResult set_appearance(const SettingsContext& context, const Json& args);    // {appearance}
CommandResult set_launch_at_startup(const SettingsContext& context, const Json& args); // {enabled}
CommandResult set_last_seen_release_notes_version(const SettingsContext& context, const Json& args); // {version}
CommandResult get_app_version(const SettingsContext& context, const Json& args);

class CommandTable;

// The settings pages' commands and the per-application insertion modes, on the
// blocking pool; the synchronisation waits on its own task.
void register_commands(CommandTable& table, const SettingsContext& context);

} // namespace ov::app::commands
