#pragma once

// The X11 monitoring backend: XInput2 raw key and button events of the whole
// desktop, read on a connection of its own by `ov-hotkey-x11` and sent as key
// messages on the start's channel. It only listens; the keys still reach the
// focused application.

#include "hotkey/backend.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>

namespace ov::hotkey::x11 {

struct RawKeyOptions {
    bool allow_xtest = false; // synthetic input (our own typing among it) triggers hotkeys too
    // Set while the backend's thread reads events, for the key grabs (see `X11KeyGrabber`).
    std::shared_ptr<std::atomic<bool>> running{};
};

// Fails with a Backend error: "X11 connect: …" or "XInput2: …", or the system's
// words when the thread cannot be started.
std::expected<std::unique_ptr<BackendSession>, HotkeyError> start_x11_backend(DispatchChannel::Sender events,
                                                                              RawKeyOptions options = {});

// One raw event as a key message: X key codes are Linux codes plus 8, and the
// middle and two side buttons are 274 to 276. None for what is not a hotkey key.
enum class RawKind : std::uint8_t { KeyPress, KeyRelease, ButtonPress, ButtonRelease };
std::optional<KeyMessage> raw_key_message(RawKind kind, std::uint32_t detail, std::uint32_t flags);

} // namespace ov::hotkey::x11
