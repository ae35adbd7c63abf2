#pragma once

// The X11 key-grab service: a grabbed combination no longer reaches the
// focused application, and its presses and releases arrive as grab events.

#include "hotkey/grab_key.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

namespace ov::hotkey {

struct GrabRefusal {
    bool already_registered = false; // another client holds the combination
    std::string text{};              // the service's own words, for any other refusal
};

struct GrabEvent {
    std::uint32_t id;
    bool pressed;
};

class KeyGrabber {
public:
    virtual ~KeyGrabber() = default;

    virtual std::expected<void, GrabRefusal> register_grab(const GrabKey& key) = 0;
    virtual void unregister_grab(const GrabKey& key) = 0;
    // The next grab event of the process; none once `stop` is requested or the service ends.
    virtual std::optional<GrabEvent> wait_event(std::stop_token stop) = 0;
};

} // namespace ov::hotkey
