#pragma once

// The dispatcher's side of the hotkeys: the registered bindings, the keys held
// on all devices together and the capture in progress, under one lock. Each
// message of a backend goes through `dispatch`, which turns key messages into
// hotkey events and hands them on in order.

#include "core/async/blocking_channel.hpp"
#include "hotkey/accelerator.hpp"
#include "hotkey/hotkey_event.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace ov::hotkey {

struct Binding {
    Accelerator accelerator;
    bool exact_modifiers = false; // no modifier key outside the accelerator may be held
    bool is_down = false;         // between the press reported and its release
};

// A key going down or up, as the key-watching backends see it.
struct KeyMessage {
    KeyCode code;
    bool pressed;
};

// A registered hotkey's event, as the desktop shortcut service reports it.
struct ActivationMessage {
    std::uint32_t id;
    HotkeyEventKind kind;
};

using DispatchMessage = std::variant<KeyMessage, ActivationMessage>;

// What a running hotkey capture receives instead of the bindings.
struct CapturedKey {
    KeyCode code;
    bool pressed;
    bool modifier;

    bool operator==(const CapturedKey&) const = default;
};

// Unbounded: the dispatcher sends under its lock and never waits.
using CaptureChannel = ov::core::async::BlockingChannel<CapturedKey>;
using EventCallback = std::function<void(HotkeyEventKind, std::uint32_t id)>;

class BindingTable {
public:
    // Puts the binding under `id`, replacing one already there (released).
    void add(std::uint32_t id, Accelerator accelerator, bool exact_modifiers);
    bool remove(std::uint32_t id);

    // While a capture runs every press and release goes to it and no binding
    // matches; a capture whose receiver is gone still takes them. Bindings held
    // at its start are forgotten without a release. A new capture drops the
    // sender of the one before, which then sees its channel closed.
    struct CaptureStart {
        std::uint64_t generation;
        std::vector<KeyCode> held_modifiers; // the modifier keys already down
    };
    CaptureStart begin_capture(CaptureChannel::Sender capture);
    // Ends the capture in progress, whichever it is.
    void end_capture();
    // Ends the capture only while it is still the one of `generation`.
    void end_capture(std::uint64_t generation);
    bool capture_active() const;
    // How many captures have begun.
    std::uint64_t capture_generation() const;

    // Activation messages pass unchanged; key messages are matched under the
    // lock and the events they yield are handed to `callback` after it.
    void dispatch(const DispatchMessage& message, const EventCallback& callback);

    // The matching step of a key message alone.
    std::vector<HotkeyEvent> key_event(KeyCode code, bool pressed);

private:
    void press(KeyCode code, std::vector<HotkeyEvent>& events);
    void release(KeyCode code, std::vector<HotkeyEvent>& events);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Binding> bindings_; // visited in ascending id
    std::vector<KeyCode> held_;                 // a handful at most: a flat set
    std::optional<CaptureChannel::Sender> capture_;
    std::uint64_t capture_generation_ = 0;
};

} // namespace ov::hotkey
