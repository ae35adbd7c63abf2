#pragma once

// Simulated key events through XTEST on one open connection: typing a text
// and the paste, copy and cut shortcuts. Failures come back as the inner text
// that the backend wraps.

#include "platform/insertion_types.hpp"
#include "platform/platform_error.hpp"

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace ov::platform::x11 {

struct CopyAction {
    bool operator==(const CopyAction&) const = default;
};
struct CutAction {
    bool operator==(const CutAction&) const = default;
};
struct PasteAction {
    PasteShortcut shortcut = PasteShortcut::Default;
    bool operator==(const PasteAction&) const = default;
};
using ShortcutAction = std::variant<PasteAction, CopyAction, CutAction>;

// "Copy", "Cut", or "Paste(<shortcut>)".
std::string to_string(const ShortcutAction& action);

// One XTEST key event, processed by the server `delay_ms` after it arrives.
std::expected<void, std::string> xtest_fake_key(xcb_connection_t* connection, xcb_keycode_t keycode, bool press,
                                                std::uint32_t delay_ms);

// Returns once the server has processed every earlier request on the connection.
std::expected<void, std::string> x11_sync(xcb_connection_t* connection);

// Opens its own connection; `Failed` with "[Linux] Failed to type via X11 simulation: …",
// or `UnsupportedCharacters` with nothing sent.
std::expected<void, PlatformError> x11_type_text(std::string_view text, TypeOptions options);

// Opens its own connection; `Failed` with "[Linux] Failed to simulate <name> via X11: …".
std::expected<void, PlatformError> x11_send_shortcut(const ShortcutAction& action, std::string_view name);

} // namespace ov::platform::x11
