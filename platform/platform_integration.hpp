#pragma once

// The one way the application reaches the desktop: typing, shortcuts, both
// clipboards, focus, the per-application policy, the focused application and
// its text field, the keyboard layout and muting other applications. Every
// operation is synchronous and may block; run it on a blocking worker.

#include "platform/input_backend.hpp"

#include <functional>
#include <memory>

namespace ov::platform {

class PlatformIntegration {
public:
    virtual ~PlatformIntegration() = default;

    virtual InsertionTimings insertion_timings() const { return {}; }
    virtual KeyResult paste(PasteShortcut shortcut) = 0;
    virtual KeyResult cut() = 0;
    virtual KeyResult copy() = 0;
    virtual KeyResult type_text(std::string_view text, TypeOptions options) = 0;
    virtual void wait_modifiers_released(std::chrono::milliseconds limit) = 0;
    virtual TextResult set_clipboard_text(std::string_view text) = 0;
    virtual TextRead read_clipboard_text() = 0;
    virtual TextResult set_primary_text(std::string_view text) = 0;
    virtual TextRead read_primary_text() = 0;
    virtual std::optional<ClipboardBackup> backup_clipboard() = 0;
    virtual TextResult restore_clipboard(const ClipboardBackup& backup) = 0;
    // Whether the regular clipboard still holds what the process last put on it.
    virtual bool holds_own_clipboard() = 0;
    virtual std::optional<std::string> focused_window() = 0;
    virtual TextResult restore_focus(std::string_view window, bool force_activate) = 0;
    virtual std::optional<FocusedApp> focused_app() = 0;
    virtual PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>& app) = 0;
    virtual SpaceHandling types_space_with_shift(const std::optional<FocusedApp>& app) = 0;
    // No answer: nothing on Linux runs elevated in a way that blocks input.
    virtual std::optional<bool> is_target_elevated(const std::optional<FocusedApp>&) { return std::nullopt; }
    virtual std::optional<std::string> language_from_layout() = 0;
    virtual std::unique_ptr<LayoutWatchers> start_layout_watchers(std::function<void()> on_change) = 0;
    virtual std::unique_ptr<TextAccessor> focused_text_accessor() = 0;
    // The muted streams are remembered by the muting holder between the two calls.
    virtual TextResult mute_other_apps() = 0;
    virtual TextResult unmute_other_apps() = 0;
};

} // namespace ov::platform
