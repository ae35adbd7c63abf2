#pragma once

// The input devices as the evdev backend sees them: a folder of device nodes
// that can be listed and opened, and an open device with its name, its key
// capabilities, its events and the keys it holds down. The Linux layer reads
// /dev/input through libevdev; tests put devices of their own in its place.

#include "hotkey/accelerator.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

namespace ov::hotkey::evdev {

inline constexpr std::uint16_t kEvSyn = 0x00;
inline constexpr std::uint16_t kEvKey = 0x01;
inline constexpr std::uint16_t kSynDropped = 3;
inline constexpr KeyCode kKeySpace = 57;
inline constexpr KeyCode kBtnMiddle = 274;
inline constexpr KeyCode kBtnSide = 275;

struct DeviceEvent {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;

    bool dropped() const { return type == kEvSyn && code == kSynDropped; }
};

class InputDevice {
public:
    virtual ~InputDevice() = default;

    virtual std::optional<std::string> name() const = 0;
    virtual bool has_key(KeyCode code) const = 0;
    // Blocks for the next event; a dropped-events marker when the kernel lost
    // some. None once the device failed (unplugged) or `stop` is requested.
    virtual std::optional<DeviceEvent> next_event(std::stop_token stop) = 0;
    // The keys held down now, read again from the device; none when it failed.
    virtual std::optional<std::set<KeyCode>> keys_down() = 0;
};

class DeviceLayer {
public:
    virtual ~DeviceLayer() = default;

    // The folder's path, for the device paths ("/dev/input").
    virtual std::string folder() const = 0;
    // The names of the folder's entries; an error when it cannot be listed.
    virtual std::expected<std::vector<std::string>, std::error_code> list() = 0;
    virtual std::expected<std::unique_ptr<InputDevice>, std::error_code> open(const std::string& entry) = 0;
};

// /dev/input (or `folder`) through libevdev.
std::shared_ptr<DeviceLayer> linux_input_devices(std::string folder = "/dev/input");

} // namespace ov::hotkey::evdev
