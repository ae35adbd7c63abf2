#pragma once

// The X11 key-grab service over xcb: each combination is grabbed on the root
// window with its NumLock and CapsLock variants, so it no longer reaches the
// focused application, and its presses and releases come back as grab events.
// The connection is its own and asks XKB for detectable auto-repeat: without
// it a held key arrives as release and press pairs, and a hold would turn
// into a lock.

#include "hotkey/key_grabber.hpp"
#include "hotkey/x11/event_wait.hpp"

#include <xcb/xcb.h>

#include <atomic>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ov::hotkey::x11 {

class X11KeyGrabber final : public KeyGrabber {
public:
    // Connects to the server DISPLAY names; the text says why it could not. While
    // `raw_keys_running` is set, the XInput2 backend already reports every press and
    // release of the grabbed keys: the grabs then only keep them from the focused
    // application and give no events, so that one press is not acted on twice (the
    // two roads' events can interleave, press and release of one before the other's press).
    static std::expected<std::shared_ptr<X11KeyGrabber>, std::string>
    open(std::shared_ptr<const std::atomic<bool>> raw_keys_running = {});

    std::expected<void, GrabRefusal> register_grab(const GrabKey& key) override;
    void unregister_grab(const GrabKey& key) override;
    std::optional<GrabEvent> wait_event(std::stop_token stop) override;

private:
    struct Grab {
        std::uint32_t id;
        xcb_keycode_t keycode;
        std::uint16_t modifiers;
    };

    X11KeyGrabber(Owned<xcb_connection_t, xcb_disconnect> connection, xcb_window_t root,
                  std::shared_ptr<const std::atomic<bool>> raw_keys_running);
    void ungrab_variants(xcb_keycode_t keycode, std::uint16_t modifiers, std::size_t count);
    // The grab event an X event makes, if any.
    std::optional<GrabEvent> grab_event(const xcb_generic_event_t& event);

    const Owned<xcb_connection_t, xcb_disconnect> connection_;
    const xcb_window_t root_;
    const std::shared_ptr<const std::atomic<bool>> raw_keys_running_;
    XcbEventWait wait_;
    std::mutex mutex_;
    std::vector<Grab> grabs_;
    std::set<std::uint32_t> down_; // pressed and not yet released: auto-repeat presses are dropped
};

// The core modifier mask of a grab key's flags (Shift, Control, Mod1 for Alt, Mod4 for Super).
std::uint16_t grab_modifiers(std::uint32_t flags);

} // namespace ov::hotkey::x11
