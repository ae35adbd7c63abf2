#pragma once

// The keyboard, clipboard and focus operations of one display server. Every
// operation is synchronous and may block for seconds; callers run them on
// blocking workers, never on the main thread.

#include "platform/clipboard_backup.hpp"
#include "platform/desktop_context.hpp"
#include "platform/insertion_types.hpp"
#include "platform/platform_error.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform {

using KeyResult = std::expected<void, PlatformError>; // paste, cut, copy, typing
using TextResult = std::expected<void, std::string>;  // clipboard, selection and focus, with a failure text
using TextRead = std::expected<std::string, std::string>;

class InputBackend {
public:
    virtual ~InputBackend() = default;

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
    // Whether the regular clipboard still holds what the process last put on
    // it: no other client has taken it since.
    virtual bool holds_own_clipboard() = 0;
    virtual std::optional<std::string> focused_window() = 0;
    virtual TextResult restore_focus(std::string_view window, bool force_activate) = 0;
    virtual PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>& app) = 0;
    virtual SpaceHandling types_space_with_shift(const std::optional<FocusedApp>& app) = 0;
};

} // namespace ov::platform
