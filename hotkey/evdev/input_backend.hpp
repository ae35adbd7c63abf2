#pragma once

// The input-device monitoring backend: one reader `ov-hotkey-evdev` per
// keyboard-like device, and `ov-hotkey-evdev-scan`, which looks for new
// devices and for devices whose reader ended every two seconds. It only
// listens: every key still reaches the focused application.

#include "hotkey/backend.hpp"
#include "hotkey/evdev/devices.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace ov::hotkey::evdev {

// The application's own uinput keyboard: what it types must not reach the hotkeys.
inline constexpr std::string_view kVirtualKeyboardName = "Orvane Virtual Keyboard";

struct EvdevOptions {
    std::shared_ptr<DeviceLayer> devices = linux_input_devices();
    std::chrono::milliseconds rescan_every{2000};
};

// Keyboards, and mice with a middle or side button.
bool keyboard_like(const InputDevice& device);

// Fails with PermissionNeeded when the first scan refused a device for lack of
// permission and read no keyboard: a readable mouse alone is no keyboard access.
std::expected<std::unique_ptr<BackendSession>, HotkeyError> start_evdev_backend(DispatchChannel::Sender events,
                                                                                EvdevOptions options = {});

} // namespace ov::hotkey::evdev
