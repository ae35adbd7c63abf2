#pragma once

// The monitoring backends that watch keys on this machine: XInput2 on X11 and
// the input devices; the portal, which this starter does not own, is passed on
// to the one given for it.

#include "core/env/environment.hpp"
#include "hotkey/backend.hpp"
#include "hotkey/evdev/input_backend.hpp"

#include <atomic>
#include <memory>

namespace ov::hotkey::monitoring {

class KeyBackends final : public BackendStarter {
public:
    struct Parts {
        std::shared_ptr<BackendStarter> portal;
        ov::env::EnvLookup env = ov::env::process_environment();
        evdev::EvdevOptions evdev{};
        // Set while the XInput2 backend runs; the X11 key grabs read it.
        std::shared_ptr<std::atomic<bool>> x11_running{};
    };
    explicit KeyBackends(Parts parts) : parts_(std::move(parts)) {}

    std::expected<std::unique_ptr<BackendSession>, HotkeyError> start(HotkeyBackendKind kind,
                                                                      DispatchChannel::Sender events) override;

private:
    Parts parts_;
};

} // namespace ov::hotkey::monitoring
