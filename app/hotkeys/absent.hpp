#pragma once

// Stand-ins for the key monitoring backends and the X11 key-grab service in a
// build without them: every start but the portal's reports the backend
// unavailable and every grab is refused, so the service runs and reports as it would on a desktop
// that offers neither. Each says once that it is absent.

#include "hotkey/backend.hpp"
#include "hotkey/key_grabber.hpp"

#include <condition_variable>
#include <mutex>

namespace orvane::hotkeys {

class AbsentBackends final : public ov::hotkey::BackendStarter {
public:
    std::expected<std::unique_ptr<ov::hotkey::BackendSession>, ov::hotkey::HotkeyError>
    start(ov::hotkey::HotkeyBackendKind kind, ov::hotkey::DispatchChannel::Sender events) override;
};

class AbsentKeyGrabber final : public ov::hotkey::KeyGrabber {
public:
    std::expected<void, ov::hotkey::GrabRefusal> register_grab(const ov::hotkey::GrabKey& key) override;
    void unregister_grab(const ov::hotkey::GrabKey& key) override;
    // Never an event: waits until stopped.
    std::optional<ov::hotkey::GrabEvent> wait_event(std::stop_token stop) override;

private:
    std::mutex mutex_;
    std::condition_variable_any never_;
};

} // namespace orvane::hotkeys
