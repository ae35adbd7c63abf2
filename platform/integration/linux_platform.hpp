#pragma once

// The platform of a Linux desktop: the detected session and exactly one input
// backend (X11 or Wayland). Built once at set-up and never changed; its own
// fields are read-only, so it is shared between threads without a lock.

#include "platform/platform_integration.hpp"
#include "platform/session.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace ov::platform::system {
class SpeakerMute;
} // namespace ov::platform::system

namespace ov::platform::integration {

struct LinuxPlatformParts {
    SessionInfo session;
    std::unique_ptr<InputBackend> backend;
    std::shared_ptr<DesktopContext> desktop = absent_desktop_context();
    std::shared_ptr<system::SpeakerMute> mute;                             // none: muting always fails
    std::function<SessionInfo()> detect = [] { return detect_session(); }; // the text accessor detects afresh
    std::uint32_t own_pid = 0;                                             // 0: this process
};

class LinuxPlatform final : public PlatformIntegration {
public:
    explicit LinuxPlatform(LinuxPlatformParts parts);

    const SessionInfo& session() const { return session_; }
    const InputBackend& backend() const { return *backend_; }

    KeyResult paste(PasteShortcut shortcut) override { return backend_->paste(shortcut); }
    KeyResult cut() override { return backend_->cut(); }
    KeyResult copy() override { return backend_->copy(); }
    KeyResult type_text(std::string_view text, TypeOptions options) override
    {
        return backend_->type_text(text, options);
    }
    void wait_modifiers_released(std::chrono::milliseconds limit) override { backend_->wait_modifiers_released(limit); }
    TextResult set_clipboard_text(std::string_view text) override { return backend_->set_clipboard_text(text); }
    TextRead read_clipboard_text() override { return backend_->read_clipboard_text(); }
    TextResult set_primary_text(std::string_view text) override { return backend_->set_primary_text(text); }
    TextRead read_primary_text() override { return backend_->read_primary_text(); }
    std::optional<ClipboardBackup> backup_clipboard() override { return backend_->backup_clipboard(); }
    TextResult restore_clipboard(const ClipboardBackup& backup) override { return backend_->restore_clipboard(backup); }
    bool holds_own_clipboard() override { return backend_->holds_own_clipboard(); }
    std::optional<std::string> focused_window() override { return backend_->focused_window(); }
    TextResult restore_focus(std::string_view window, bool force_activate) override
    {
        return backend_->restore_focus(window, force_activate);
    }
    std::optional<FocusedApp> focused_app() override;
    PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>& app) override
    {
        return backend_->paste_shortcut_for(app);
    }
    SpaceHandling types_space_with_shift(const std::optional<FocusedApp>& app) override
    {
        return backend_->types_space_with_shift(app);
    }
    std::optional<std::string> language_from_layout() override;
    std::unique_ptr<LayoutWatchers> start_layout_watchers(std::function<void()> on_change) override;
    std::unique_ptr<TextAccessor> focused_text_accessor() override;
    TextResult mute_other_apps() override;
    TextResult unmute_other_apps() override;

private:
    std::optional<FocusedApp> focused_app_in(const SessionInfo& session) const;

    const SessionInfo session_;
    const std::unique_ptr<InputBackend> backend_;
    const std::shared_ptr<DesktopContext> desktop_;
    const std::shared_ptr<system::SpeakerMute> mute_;
    const std::function<SessionInfo()> detect_;
    const std::uint32_t own_pid_;
};

// The backend the session calls for: Wayland in a Wayland session, X11 otherwise.
std::unique_ptr<InputBackend> backend_for(const SessionInfo& session);

// Detection's answer wrapped with its backend, the desktop services and the muting holder.
std::shared_ptr<LinuxPlatform> make_linux_platform(SessionInfo session, std::shared_ptr<system::SpeakerMute> mute,
                                                   std::shared_ptr<DesktopContext> desktop = absent_desktop_context());

} // namespace ov::platform::integration
