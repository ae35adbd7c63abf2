#pragma once

// The input backend of a Wayland session: keys through a key transport, the
// clipboards through the data-control protocols.

#include "platform/linux/input_backend.hpp"
#include "platform/linux/policy.hpp"
#include "platform/linux/session.hpp"
#include "platform/linux/wl_clipboard.hpp"

namespace ov::platform {

class WaylandBackend final : public InputBackend {
public:
    explicit WaylandBackend(SessionInfo session, PolicyEnvironment policy = {})
        : session_(std::move(session)),
          policy_(std::move(policy)),
          clipboard_(session_.wayland_display.value_or(""))
    {
    }

    const SessionInfo& session() const { return session_; }
    WlClipboard& clipboard() { return clipboard_; }

    KeyResult paste(PasteShortcut shortcut) override;
    KeyResult cut() override { return {}; } // no cut keystroke on Wayland: the selection stays
    KeyResult copy() override;
    KeyResult type_text(std::string_view text, TypeOptions options) override;
    void wait_modifiers_released(std::chrono::milliseconds limit) override;
    TextResult set_clipboard_text(std::string_view text) override;
    TextRead read_clipboard_text() override;
    TextResult set_primary_text(std::string_view text) override;
    TextRead read_primary_text() override;
    std::optional<ClipboardBackup> backup_clipboard() override;
    TextResult restore_clipboard(const ClipboardBackup& backup) override;
    std::optional<std::string> focused_window() override { return std::nullopt; }
    TextResult restore_focus(std::string_view, bool) override { return {}; }
    PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>& app) override;
    SpaceHandling types_space_with_shift(const std::optional<FocusedApp>& app) override;

private:
    SessionInfo session_;
    PolicyEnvironment policy_;
    WlClipboard clipboard_;
};

} // namespace ov::platform
