#pragma once

// The starter of the GlobalShortcuts portal's backend, the kind the key
// backends hand on (any other kind is reported missing from this build), and
// a stand-in for the X11 key-grab service where none can run: every grab is
// refused, so the service runs and reports as on a desktop without one. Each
// stand-in says once that it is absent.

#include "hotkey/backend.hpp"
#include "hotkey/key_grabber.hpp"

#include <condition_variable>
#include <mutex>

namespace ov::app::hotkeys {

class PortalBackendStarter final : public ov::hotkey::BackendStarter {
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

} // namespace ov::app::hotkeys
