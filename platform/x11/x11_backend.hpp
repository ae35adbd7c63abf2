#pragma once

// The input backend of an X11 session. Each operation opens its own X
// connection and keeps nothing between operations; the clipboards go through
// the process's selection owner.

#include "platform/input_backend.hpp"
#include "platform/system/policy.hpp"
#include "platform/x11/x11_clipboard.hpp"

namespace ov::platform::x11 {

class X11Backend final : public InputBackend {
public:
    explicit X11Backend(system::PolicyEnvironment policy = {}) : policy_(std::move(policy)) {}

    KeyResult paste(PasteShortcut shortcut) override;
    KeyResult cut() override;
    KeyResult copy() override;
    KeyResult type_text(std::string_view text, TypeOptions options) override;
    void wait_modifiers_released(std::chrono::milliseconds) override {}
    TextResult set_clipboard_text(std::string_view text) override;
    TextRead read_clipboard_text() override;
    TextResult set_primary_text(std::string_view text) override;
    TextRead read_primary_text() override;
    std::optional<ClipboardBackup> backup_clipboard() override;
    TextResult restore_clipboard(const ClipboardBackup& backup) override;
    bool holds_own_clipboard() override { return x11_owns_selection(SelectionKind::Clipboard); }
    std::optional<std::string> focused_window() override;
    TextResult restore_focus(std::string_view window, bool force_activate) override;
    PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>& app) override;
    SpaceHandling types_space_with_shift(const std::optional<FocusedApp>& app) override;

private:
    system::PolicyEnvironment policy_;
    X11Clipboard clipboard_;
};

} // namespace ov::platform::x11
