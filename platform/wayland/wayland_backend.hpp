#pragma once

// The input backend of a Wayland session: keys through a key transport (the
// uinput keyboard, else a RemoteDesktop portal session for each operation),
// the clipboards through the data-control protocols.

#include "core/env/environment.hpp"
#include "platform/input_backend.hpp"
#include "platform/wayland/modifier_wait.hpp"
#include "platform/system/policy.hpp"
#include "platform/wayland/remote_desktop.hpp"
#include "platform/session.hpp"
#include "platform/wayland/uinput_keyboard.hpp"
#include "platform/wayland/wayland_typing_map.hpp"
#include "platform/wayland/wl_clipboard.hpp"

#include <functional>
#include <memory>
#include <span>

namespace ov::platform::wayland {

// Where the backend's keys go and what it reads; tests replace the devices and the portal's bus.
struct WaylandKeyboardParts {
    std::shared_ptr<UinputSystem> uinput = real_uinput_system();
    RemoteDesktopOptions portal{.token_file = remote_desktop_token_path()};
    std::function<std::unique_ptr<ModifierSource>()> modifiers = [] { return evdev_modifier_source(); };
    ov::env::EnvLookup env = ov::env::process_environment(); // the typing timings and the layout
};

class WaylandBackend final : public InputBackend {
public:
    explicit WaylandBackend(SessionInfo session, system::PolicyEnvironment policy = {},
                            WaylandKeyboardParts keyboard = {})
        : session_(std::move(session)),
          policy_(std::move(policy)),
          keyboard_(std::move(keyboard)),
          uinput_(keyboard_.uinput),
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
    bool holds_own_clipboard() override;
    std::optional<std::string> focused_window() override { return std::nullopt; }
    TextResult restore_focus(std::string_view, bool) override { return {}; }
    PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>& app) override;
    SpaceHandling types_space_with_shift(const std::optional<FocusedApp>& app) override;

private:
    using Sequence = std::function<KeyTransport::Result(KeyTransport&)>;

    // The sequence on the uinput keyboard (locked for it), else on a portal
    // session closed right after; the joined failure texts when neither opens.
    std::expected<KeyTransport::Result, std::string> run_on_transport(const Sequence& sequence);
    std::expected<void, std::string> send_wayland_shortcut(std::span<const std::uint16_t> modifiers, std::uint16_t key);
    SharedTypingMap typing_map();

    SessionInfo session_;
    system::PolicyEnvironment policy_;
    WaylandKeyboardParts keyboard_;
    UinputSlot uinput_;
    WlClipboard clipboard_;
};

} // namespace ov::platform::wayland
