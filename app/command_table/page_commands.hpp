#pragma once

// The names of the page commands, written once: every group registers its
// commands under a name of these lists, and the pages' own table
// (ui/src/bridge/commands.ts) is checked against them, so a page cannot call
// a name the application lacks.

#include "webview/page_access.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ov::app::command_table {

// The commands the pages call, by the group that registers them.
inline constexpr auto kPageCommands = std::to_array<std::string_view>({
    // The application itself: quitting, and the main page's report that it loaded.
    "quit_app",
    "renderer_ready",
    // Settings and the per-application insertion modes.
    "get_config",
    "update_config",
    "paste_preferences_get",
    "paste_preferences_set",
    "paste_preferences_remove",
    "paste_preferences_default_set",
    "tone_previews",
    "get_keyboard_language",
    "set_language_mode",
    "set_favorite_languages",
    "set_appearance",
    "set_launch_at_startup",
    "set_last_seen_release_notes_version",
    "get_app_version",
    "sync_preferences_now",
    // The personal dictionary.
    "dictionary_get",
    "dictionary_upsert",
    "dictionary_remove",
    "dictionary_test",
    // Hotkeys.
    "format_hotkey",
    "set_hotkey",
    "reset_hotkey_to_default",
    "capture_hotkey",
    // The Wayland setup and typing on Wayland.
    "run_wayland_setup",
    "run_wayland_undo",
    "get_wayland_dependency_status",
    "request_keyboard_control",
    "test_wayland_paste",
    // The indicator page.
    "indicator_ready",
    "visual_state_painted",
    "indicator_resize_painted",
    "set_interactive_regions",
    "dismiss_magic_format",
    "always_type_in_app",
    "set_magic_format_diff_expanded_default",
    "dictionary_suggestion_accept",
    "dictionary_suggestion_dismiss",
    // The account.
    "request_otp",
    "verify_otp",
    "auth_get_current_user",
    "auth_sign_out",
    "auth_delete_account",
    "get_usage_stats",
    "save_heard_from",
    "get_heard_from_ask",
    // Microphones.
    "list_microphones",
    "request_microphone_access",
    // Saved recordings.
    "reconcile_recordings",
    "clear_recordings",
    "delete_recording",
    "show_recording_in_folder",
    // Links, message dialogs, the hook trial and the platform.
    "open_external_url",
    "alert_dialog",
    "confirm_dialog",
    "get_platform_info",
    "test_hook",
    // Takes, the language question and the first run.
    "start_recording",
    "stop_recording",
    "cancel_recording",
    "set_first_run_capture_state",
    "language_confirm_select",
    "language_confirm_dismiss",
    "allow_hotkey_prompt",
    "allow_shortcut_prompt",
    "reveal_first_run_window",
    // Share cards and the diagnostics support bundle.
    "share_save_file",
    "share_copy_image",
    "create_diagnostics_support_bundle",
    // The earlier generation's page storage.
    "legacy_local_storage",
    // Transcription history.
    "read_history",
    "write_history",
    "clear_history",
    "set_aside_history",
});

// Registered, but no page of ours calls them: the permission steps of other
// desktops, kept so that a page written for them gets Linux's fixed answer
// rather than an unknown command.
inline constexpr auto kUncalledCommands = std::to_array<std::string_view>({
    "open_microphone_privacy_settings",
    "open_mac_accessibility_settings",
    "get_mac_accessibility_status",
    "request_mac_accessibility",
});

// Registered in test builds only, for the tests to call: a tray menu item chosen as a click chooses it.
inline constexpr auto kTestBuildCommands = std::to_array<std::string_view>({"test_choose_tray_item"});

// In the pages' table, but not the application's to register: the framework's
// own operation on the calling page's window, and the echo that only the page
// harness of the tests answers.
inline constexpr auto kCommandsAnsweredElsewhere = std::to_array<std::string_view>({
    ov::webview::kWindowIsVisibleOperation,
    "bridge_echo",
});

constexpr bool registrable_command(std::string_view name)
{
    const auto in = [name](const auto& list) { return std::ranges::find(list, name) != list.end(); };
    return in(kPageCommands) || in(kUncalledCommands) || in(kTestBuildCommands);
}

// A name a group may register: only a listed name converts, and any other
// fails to compile, so the lists above stay the one place the names are kept.
class CommandName {
public:
    // Implicit, so that a registration names its command with a plain literal.
    consteval CommandName(const char* name) : name_(name)
    {
        if (!registrable_command(name_))
            throw "a page command must be listed in page_commands.hpp";
    }

    constexpr std::string_view text() const { return name_; }

private:
    std::string_view name_;
};

} // namespace ov::app::command_table
