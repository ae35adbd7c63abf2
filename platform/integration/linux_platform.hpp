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
    InputBackend& input() override { return *backend_; }
    std::optional<FocusedApp> focused_app() override;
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
