#pragma once

// The X server's keyboard description as typing reads it: the XKB key types
// and symbol map of every key code, the core modifier bits of each key and the
// current group. Fetched anew for every operation, so a layout change is
// always seen; the lookups below are pure.

#include "platform/x11/x11_error.hpp"

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace ov::platform::x11 {

using Keysym = std::uint32_t;

struct X11KeyType {
    struct Entry {
        bool active = false;
        std::uint8_t mods_mask = 0;
        std::uint8_t level = 0;
    };
    std::uint8_t mods_mask = 0;
    std::vector<Entry> entries{};
};

struct X11KeySymMap {
    std::array<std::uint8_t, 4> type_index{};
    std::uint8_t group_info = 0; // groups in the low nibble; 0x40 clamp, 0x80 redirect (target in bits 4-5)
    std::uint8_t width = 0;      // symbols per group
    std::vector<Keysym> syms{};  // group after group
};

struct X11Keymap {
    std::vector<X11KeyType> types{};
    std::vector<X11KeySymMap> keys{};          // from `min_keycode` on
    std::array<std::uint8_t, 256> modifiers{}; // core modifier bits of each key code
    xcb_keycode_t min_keycode = 8;
    xcb_keycode_t max_keycode = 255;
    std::uint8_t group = 0; // the keyboard's effective group

    const X11KeySymMap* key(xcb_keycode_t code) const;
};

// The group a key's symbols are read in: the current group, or clamped,
// redirected or wrapped into the key's groups; nothing for a key without groups.
std::optional<std::uint8_t> effective_group(const X11Keymap& keymap, const X11KeySymMap& key);

// The key that produces `keysym` in its effective group, else the first key
// that holds it anywhere (position by position across all keys).
std::optional<xcb_keycode_t> x11_keycode_for_keysym(const X11Keymap& keymap, Keysym keysym);

// The symbol a key produces with the modifier bits `state` held.
std::optional<Keysym> keysym_under(const X11Keymap& keymap, xcb_keycode_t code, std::uint8_t state);

// Reads the description on an open connection; "[Linux X11] keymap: …" failures.
std::expected<X11Keymap, X11Error> fetch_x11_keymap(xcb_connection_t* connection);

} // namespace ov::platform::x11
