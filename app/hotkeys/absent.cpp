#include "app/hotkeys/absent.hpp"

#include "app/recording/absent_subsystem.hpp"
#include "hotkey/portal/backend.hpp"

#include <fmt/format.h>

namespace ov::app::hotkeys {

std::expected<std::unique_ptr<ov::hotkey::BackendSession>, ov::hotkey::HotkeyError>
PortalBackendStarter::start(ov::hotkey::HotkeyBackendKind kind, ov::hotkey::DispatchChannel::Sender events)
{
    if (kind == ov::hotkey::HotkeyBackendKind::Portal) {
        auto started = ov::hotkey::portal::start_portal_backend(std::move(events));
        if (!started)
            return std::unexpected(std::move(started.error()));
        return std::move(*started);
    }
    static std::atomic_flag logged;
    recording::log_absent_once(logged, "Global hotkey monitoring");
    return std::unexpected(ov::hotkey::HotkeyError::failed(
        fmt::format("the {} backend is not part of this build", ov::hotkey::backend_name(kind))));
}

std::expected<void, ov::hotkey::GrabRefusal> AbsentKeyGrabber::register_grab(const ov::hotkey::GrabKey&)
{
    static std::atomic_flag logged;
    recording::log_absent_once(logged, "The X11 key-grab service");
    return std::unexpected(ov::hotkey::GrabRefusal{.text = "no X11 key-grab service in this build"});
}

void AbsentKeyGrabber::unregister_grab(const ov::hotkey::GrabKey&) {}

std::optional<ov::hotkey::GrabEvent> AbsentKeyGrabber::wait_event(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    never_.wait(lock, stop, [] { return false; });
    return std::nullopt;
}

} // namespace ov::app::hotkeys
