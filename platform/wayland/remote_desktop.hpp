#pragma once

// Keys through the desktop portal's RemoteDesktop interface, for Wayland
// sessions without access to /dev/uinput. The first session shows the
// desktop's permission dialog; the restore token it hands back is kept in a
// private file so that later sessions start without it.

#include "platform/wayland/key_transport.hpp"

#include "core/base/owned.hpp"
#include "core/env/environment.hpp"
#include "platform/dbus/portal_request.hpp"
#include "platform/dbus/session_bus.hpp"

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ov::platform::wayland {

struct RemoteDesktopError {
    enum class Kind { Denied, TimedOut, PortalError };

    Kind kind;
    std::string detail{}; // the portal client's description, for PortalError

    // "keyboard control was not allowed", "the keyboard control dialog got no
    // answer within 60 s" or "RemoteDesktop portal: <detail>".
    std::string text() const;
};

using PortalFailure = dbus::PortalFailure;

// Response code 1 (the user cancelled) is Denied; everything else PortalError.
RemoteDesktopError classify_portal_error(const dbus::PortalFailure& failure);

struct RemoteDesktopOptions {
    // The restore-token file; none: nothing is read or saved.
    std::optional<std::filesystem::path> token_file{};
    // The bus to open a connection to; empty: the session bus.
    std::string bus_address{};
    // How long the selection and the start (with the dialog) may take together.
    std::chrono::milliseconds start_limit = std::chrono::seconds(60);
    // How long creating the session may take: no dialog is shown there, so a
    // portal that stays silent must not hold typing up.
    std::chrono::milliseconds create_limit = std::chrono::seconds(10);
};

// A started session; dropping it closes the session.
class RemoteDesktopKeyboard final : public KeyTransport {
public:
    RemoteDesktopKeyboard(dbus::PrivateConnection bus, std::string session);
    ~RemoteDesktopKeyboard() override;
    RemoteDesktopKeyboard(RemoteDesktopKeyboard&&) noexcept = default;
    RemoteDesktopKeyboard& operator=(RemoteDesktopKeyboard&&) = delete;
    RemoteDesktopKeyboard(const RemoteDesktopKeyboard&) = delete;
    RemoteDesktopKeyboard& operator=(const RemoteDesktopKeyboard&) = delete;

    // NotifyKeyboardKeycode; a failure carries the portal client's text.
    Result send_key(std::uint16_t code, std::int32_t pressed) override;

    const std::string& session_path() const { return session_; }

private:
    dbus::PrivateConnection bus_;
    std::string session_;
};

// One session request at a time in the process; blocks for the dialog (up to
// the start limit). Never call it on the GTK main thread.
std::expected<RemoteDesktopKeyboard, RemoteDesktopError> remote_desktop_session(const RemoteDesktopOptions& options);

// "orvane/remote-desktop-token" in XDG_CONFIG_HOME (when absolute), else in
// ~/.config of HOME or of the account's home folder; none without any. The
// typing and the keyboard-control request both find the grant here.
std::optional<std::filesystem::path>
remote_desktop_token_path(const ov::env::EnvLookup& env = ov::env::process_environment());

// The saved token: the regular file's UTF-8 text trimmed; none when absent,
// empty, unreadable or anything but a regular file.
std::optional<std::string> read_restore_token(const std::filesystem::path& file);

} // namespace ov::platform::wayland
