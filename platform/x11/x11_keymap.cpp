/*
 * Reads the keyboard description from an X server and answers two questions from it: which key
 * holds a symbol, and which symbol a key gives while certain modifiers are held. fetch_x11_keymap
 * fills an X11Keymap in a fixed order: modifier mapping, XKB handshake, current group, then key
 * types and symbols. Both lookups find a key's map through X11Keymap::key and use effective_group
 * to pick the part of its symbols that applies. They read only the filled struct, which holds
 * copies and so outlives the replies and the connection.
 */
#include "platform/x11/x11_keymap.hpp"

#include "platform/x11/x11_connection.hpp"
#include "platform/x11/xcb_xkb.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ov::platform::x11 {
namespace {

constexpr std::uint8_t kClampIntoRange = 0x40;
constexpr std::uint8_t kRedirectIntoRange = 0x80;

X11Error keymap_error(std::string_view what)
{
    return x11_protocol_error(fmt::format("keymap: {}", what));
}

std::expected<void, X11Error> read_modifier_bits(xcb_connection_t* connection, X11Keymap& keymap)
{
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return std::unexpected(keymap_error(x11_reply_failure(connection, "GetModifierMapping", error.get())));
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per_modifier = reply->keycodes_per_modifier;
    // The reply is eight rows of per_modifier key codes, with 0 in unused slots. With four per
    // row, slot 1 of row 2 is codes[9] and sets bit 0x04. Bits are ORed because a key may stand in
    // several rows.
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < per_modifier; ++i)
            if (const xcb_keycode_t code = codes[modifier * per_modifier + i]; code != 0)
                keymap.modifiers[code] |= static_cast<std::uint8_t>(1u << modifier);
    return {};
}

// The server expects this handshake before other XKB requests on a connection, so it has to run
// before read_group and read_map.
std::expected<void, X11Error> use_xkb(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!extension || !extension->present)
        return std::unexpected(keymap_error("XKB unavailable"));
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_xkb_use_extension_reply_t> reply(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return std::unexpected(keymap_error(x11_reply_failure(connection, "XkbUseExtension", error.get())));
    if (!reply->supported)
        return std::unexpected(keymap_error("XKB unavailable"));
    return {};
}

std::expected<void, X11Error> read_group(xcb_connection_t* connection, X11Keymap& keymap)
{
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_xkb_get_state_reply_t> reply(
        xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return std::unexpected(keymap_error(x11_reply_failure(connection, "XkbGetState", error.get())));
    keymap.group = reply->group;
    return {};
}

std::expected<void, X11Error> read_map(xcb_connection_t* connection, X11Keymap& keymap)
{
    const std::uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS;
    // The protocol keeps key codes at 8 or above, so the count fits a byte: 8 to 255 gives 248.
    const auto count = static_cast<std::uint8_t>(keymap.max_keycode - keymap.min_keycode + 1);
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_xkb_get_map_reply_t> reply(
        xcb_xkb_get_map_reply(connection,
                              xcb_xkb_get_map(connection, XCB_XKB_ID_USE_CORE_KBD, parts, 0, 0, 0, keymap.min_keycode,
                                              count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                              &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return std::unexpected(keymap_error(x11_reply_failure(connection, "XkbGetMap", error.get())));

    // Unpacking sets pointers into the reply's buffer, guided by the counts and the mask of
    // present sections. Whatever the keymap needs is copied out below, because the reply is freed
    // on return.
    xcb_xkb_get_map_map_t map{};
    xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply.get()), reply->nTypes, reply->nKeySyms, reply->nKeyActions,
                               reply->totalActions, reply->totalKeyBehaviors, reply->virtualMods,
                               reply->totalKeyExplicit, reply->totalModMapKeys, reply->totalVModMapKeys, reply->present,
                               &map);

    // Types are stored in reply order, inactive entries included, because type_index in the key
    // maps refers to them by position.
    for (auto it = xcb_xkb_get_map_map_types_rtrn_iterator(reply.get(), &map); it.rem > 0; xcb_xkb_key_type_next(&it)) {
        X11KeyType type{.mods_mask = it.data->mods_mask};
        const xcb_xkb_kt_map_entry_t* entries = xcb_xkb_key_type_map(it.data);
        const int entry_count = xcb_xkb_key_type_map_length(it.data);
        for (int i = 0; i < entry_count; ++i)
            type.entries.push_back(
                {.active = entries[i].active != 0, .mods_mask = entries[i].mods_mask, .level = entries[i].level});
        keymap.types.push_back(std::move(type));
    }

    // Key codes the reply leaves out keep an empty entry, so the index stays the key code's.
    keymap.keys.assign(static_cast<std::size_t>(keymap.max_keycode - keymap.min_keycode + 1), {});
    // The maps carry no key code of their own, so it is counted from firstKeySym alongside the
    // iterator. The loop header advances both, which keeps them in step after a `continue`. With
    // min_keycode 8, code 10 lands in keys[2].
    std::size_t code = reply->firstKeySym;
    for (auto it = xcb_xkb_get_map_map_syms_rtrn_iterator(reply.get(), &map); it.rem > 0;
         xcb_xkb_key_sym_map_next(&it), ++code) {
        if (code < keymap.min_keycode || code > keymap.max_keycode)
            continue;
        X11KeySymMap& key = keymap.keys[code - keymap.min_keycode];
        std::copy(std::begin(it.data->kt_index), std::end(it.data->kt_index), key.type_index.begin());
        key.group_info = it.data->groupInfo;
        key.width = it.data->width;
        const xcb_keysym_t* syms = xcb_xkb_key_sym_map_syms(it.data);
        key.syms.assign(syms, syms + xcb_xkb_key_sym_map_syms_length(it.data));
    }
    return {};
}

} // namespace

const X11KeySymMap* X11Keymap::key(xcb_keycode_t code) const
{
    if (code < min_keycode || code > max_keycode)
        return nullptr;
    // `keys` is empty until read_map has filled it, so the range test alone does not protect the
    // index. The returned pointer holds only while `keys` is unchanged.
    const std::size_t index = code - min_keycode;
    return index < keys.size() ? &keys[index] : nullptr;
}

std::optional<std::uint8_t> effective_group(const X11Keymap& keymap, const X11KeySymMap& key)
{
    const std::uint8_t groups = key.group_info & 0x0f;
    if (groups == 0)
        return std::nullopt;
    if (keymap.group < groups)
        return keymap.group;
    // The current group is beyond the key's groups from here on. With two groups and current group
    // 2, clamping gives 1 and wrapping gives 0. A group_info of 0x92 redirects to group 1, and a
    // target the key lacks becomes 0. Clamping wins if both bits are set.
    if (key.group_info & kClampIntoRange)
        return static_cast<std::uint8_t>(groups - 1);
    if (key.group_info & kRedirectIntoRange) {
        const auto target = static_cast<std::uint8_t>((key.group_info >> 4) & 0x03);
        return target < groups ? target : std::uint8_t{0};
    }
    return static_cast<std::uint8_t>(keymap.group % groups);
}

std::optional<xcb_keycode_t> x11_keycode_for_keysym(const X11Keymap& keymap, Keysym keysym)
{
    // Keysym 0 marks an empty position, so a search for it would match a key with a gap.
    if (keysym == 0 || keymap.max_keycode < keymap.min_keycode)
        return std::nullopt;
    // The counter must be wider than a key code: with max_keycode 255 an 8-bit one would wrap to 0
    // and the loop would not end.
    for (unsigned code = keymap.min_keycode; code <= keymap.max_keycode; ++code) {
        const X11KeySymMap* key = keymap.key(static_cast<xcb_keycode_t>(code));
        const auto group = key ? effective_group(keymap, *key) : std::nullopt;
        if (!group)
            continue;
        // Symbols lie group after group: with width 2, group 1 covers positions 2 and 3. Any level
        // in the group matches, so the returned code does not tell which modifiers the symbol
        // needs.
        const std::size_t start = std::size_t{*group} * key->width;
        if (start + key->width > key->syms.size())
            continue;
        const auto first = key->syms.begin() + static_cast<std::ptrdiff_t>(start);
        if (std::find(first, first + key->width, keysym) != first + key->width)
            return static_cast<xcb_keycode_t>(code);
    }
    // Anywhere at all, lower positions first: a key in another group still has a code.
    for (std::size_t position = 0;; ++position) {
        bool any = false;
        for (unsigned code = keymap.min_keycode; code <= keymap.max_keycode; ++code) {
            const X11KeySymMap* key = keymap.key(static_cast<xcb_keycode_t>(code));
            if (!key || key->syms.size() <= position)
                continue;
            any = true;
            if (key->syms[position] == keysym)
                return static_cast<xcb_keycode_t>(code);
        }
        // No key reaches this position, so none reaches a later one and the search can stop.
        if (!any)
            return std::nullopt;
    }
}

std::optional<Keysym> keysym_under(const X11Keymap& keymap, xcb_keycode_t code, std::uint8_t state)
{
    const X11KeySymMap* key = keymap.key(code);
    const auto group = key ? effective_group(keymap, *key) : std::nullopt;
    if (!group)
        return std::nullopt;
    std::uint8_t level = 0;
    if (const std::size_t type = key->type_index[*group % 4]; type < keymap.types.size()) {
        const X11KeyType& kind = keymap.types[type];
        // Only modifiers in the type's mask count. With mask 0x01, a state of 0x05 becomes 0x01
        // and can match an entry for level 1; in group 1 with width 2 that is position 3. Without
        // a matching active entry the level stays 0.
        const auto wanted = static_cast<std::uint8_t>(state & kind.mods_mask);
        const auto entry = std::find_if(kind.entries.begin(), kind.entries.end(),
                                        [wanted](const auto& e) { return e.active && e.mods_mask == wanted; });
        if (entry != kind.entries.end())
            level = entry->level;
    }
    const std::size_t position = std::size_t{*group} * key->width + level;
    if (position >= key->syms.size())
        return std::nullopt;
    return key->syms[position];
}

std::expected<X11Keymap, X11Error> fetch_x11_keymap(xcb_connection_t* connection)
{
    X11Keymap keymap;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    keymap.min_keycode = setup->min_keycode;
    keymap.max_keycode = setup->max_keycode;
    if (auto read = read_modifier_bits(connection, keymap); !read)
        return std::unexpected(std::move(read.error()));
    if (auto used = use_xkb(connection); !used)
        return std::unexpected(std::move(used.error()));
    if (auto read = read_group(connection, keymap); !read)
        return std::unexpected(std::move(read.error()));
    // read_map derives its count and the size of `keys` from these limits, so an inverted range
    // skips it and leaves the map empty.
    if (keymap.max_keycode >= keymap.min_keycode)
        if (auto read = read_map(connection, keymap); !read)
            return std::unexpected(std::move(read.error()));
    return keymap;
}

} // namespace ov::platform::x11
