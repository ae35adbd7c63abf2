/*
 * Works out which keys type each character of a keyboard layout. libxkbcommon compiles the layout,
 * the key levels reachable with no more than Shift and AltGr are recorded as single strokes, and
 * dead keys are then paired with those characters to reach composed ones. Where several ways lead
 * to one character, a cost picks the cheapest. Finished maps are immutable and shared: the last
 * layout compiled stays in a one-entry cache behind a mutex, and a US map limited to printable
 * ASCII stands in when no layout is usable.
 */
#include "platform/wayland/wayland_typing_map.hpp"
#include "core/base/error.hpp"

#include "core/base/owned.hpp"
#include "core/log/log.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace ov::platform::wayland {

namespace {

constexpr std::uint16_t kRightAlt = 100;
// Lies above any modifier cost in build_typing_map, which is at most 3, so the first allowed mask
// is taken.
constexpr int kUnreachable = 1 << 20;

struct DeadKey {
    const char* name;
    char32_t combining;
};

constexpr std::array<DeadKey, 13> kDeadKeys{{
    {"dead_acute", 0x0301},
    {"dead_grave", 0x0300},
    {"dead_tilde", 0x0303},
    {"dead_circumflex", 0x0302},
    {"dead_diaeresis", 0x0308},
    {"dead_cedilla", 0x0327},
    {"dead_macron", 0x0304},
    {"dead_breve", 0x0306},
    {"dead_ogonek", 0x0328},
    {"dead_abovedot", 0x0307},
    {"dead_caron", 0x030C},
    {"dead_doubleacute", 0x030B},
    {"dead_abovering", 0x030A},
}};

bool in_main_block(std::uint16_t code)
{
    return (code >= 2 && code <= 13) || (code >= 16 && code <= 27) || (code >= 30 && code <= 53) || code == 57;
}

// The 100 outweighs both modifiers together: code 51 with Shift and AltGr costs 3 and beats a bare
// code 86 at 100.
int stroke_cost(const KeyStroke& stroke)
{
    return (in_main_block(stroke.code) ? 0 : 100) + (stroke.shift ? 1 : 0) + (stroke.altgr ? 2 : 0);
}

// Ten per stroke favours fewer strokes within the main block: one costs at most 13, two at least
// 20. A single key outside the block costs 110 or more and so loses to two strokes inside it.
int list_cost(const std::vector<KeyStroke>& strokes)
{
    int cost = 0;
    for (const auto& stroke : strokes)
        cost += 10 + stroke_cost(stroke);
    return cost;
}

// XKB keycodes lie 8 above the Linux input codes, so 38 becomes 30. Keycodes below 8 have no
// counterpart and give 0 instead of wrapping around.
std::uint16_t input_code(xkb_keycode_t key)
{
    return key < 8 ? 0 : static_cast<std::uint16_t>(key - 8);
}

// An unknown name yields XKB_MOD_INVALID, a huge index, so the test returns an empty mask for it
// and keeps the shift within range.
xkb_mod_mask_t mod_bit(xkb_keymap* keymap, const char* name)
{
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index >= 31 ? 0 : xkb_mod_mask_t{1} << index;
}

// Whether any level of `key` in `layout` holds one of `wanted`.
bool key_has_sym(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout,
                 std::initializer_list<xkb_keysym_t> wanted)
{
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
        for (int i = 0; i < count; ++i)
            if (std::ranges::find(wanted, syms[i]) != wanted.end())
                return true;
    }
    return false;
}

// `base` followed by `combining` when NFC makes one other character of them.
std::optional<char32_t> compose(char32_t base, char32_t combining)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString text;
    text.append(static_cast<UChar32>(base)).append(static_cast<UChar32>(combining));
    const icu::UnicodeString composed = nfc->normalize(text, status);
    // NFC leaves a pair without a composed form as two characters, which is rejected here; U+0065
    // with U+0301 becomes the single U+00E9.
    if (U_FAILURE(status) || composed.countChar32() != 1)
        return std::nullopt;
    const auto result = static_cast<char32_t>(composed.char32At(0));
    if (result == base)
        return std::nullopt;
    return result;
}

const std::shared_ptr<ov::log::Logger>& keymap_log()
{
    static const auto log = ov::log::get("ov_platform::linux::wayland_keymap");
    return log;
}

std::string shown(std::string key)
{
    std::ranges::replace(key, '|', '/');
    return key;
}

} // namespace

// Null when the character has no entry. The pointer leads into this map, so a caller must hold the
// map for as long as it uses the strokes.
const std::vector<KeyStroke>* WaylandTypingMap::find(char32_t c) const
{
    const auto it = strokes.find(c);
    return it == strokes.end() ? nullptr : &it->second;
}

// For example "evdev|pc105|de|nodeadkeys||0". The index belongs in the key because
// build_typing_map reads only the active layout of the keymap.
std::string layout_key(const KeyboardLayout& layout)
{
    return layout.rules.value_or("") + "|" + layout.model.value_or("") + "|" + layout.layout + "|" +
           layout.variant.value_or("") + "|" + layout.options.value_or("") + "|" + std::to_string(layout.active_index);
}

std::expected<WaylandTypingMap, std::string> build_typing_map(const KeyboardLayout& layout)
{
    Owned<xkb_context, xkb_context_unref> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    // `names` holds bare pointers, so these strings must live until the keymap is compiled. Absent
    // options go in as null, which makes libxkbcommon use its defaults.
    const std::string rules = layout.rules.value_or("");
    const std::string model = layout.model.value_or("");
    const std::string variant = layout.variant.value_or("");
    const xkb_rule_names names{.rules = rules.c_str(),
                               .model = model.c_str(),
                               .layout = layout.layout.c_str(),
                               .variant = variant.c_str(),
                               .options = layout.options ? layout.options->c_str() : nullptr};
    Owned<xkb_keymap, xkb_keymap_unref> keymap(
        context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr);
    if (!keymap)
        return std::unexpected("[WaylandTypingMap] could not compile layout " + layout.layout);
    xkb_keymap* map = keymap.get();
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(map);
    if (layouts == 0)
        return std::unexpected(std::string("[WaylandTypingMap] keymap has no layouts"));
    // An index past the end selects the first layout: 2 with two layouts gives 0.
    const xkb_layout_index_t chosen = layout.active_index < layouts ? layout.active_index : 0;

    const xkb_mod_mask_t shift_bit = mod_bit(map, XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t mod5_bit = mod_bit(map, "Mod5");
    const xkb_keycode_t min_key = xkb_keymap_min_keycode(map);
    const xkb_keycode_t max_key = xkb_keymap_max_keycode(map);

    std::optional<xkb_keycode_t> shift_key;
    std::vector<xkb_keycode_t> level3_keys;
    // The first pass finds the modifier keys. The lowest keycode with a Shift symbol wins, while
    // the level 3 keys are all collected so that the right Alt key can be preferred below.
    for (xkb_keycode_t key = min_key; key <= max_key; ++key) {
        if (!shift_key && key_has_sym(map, key, chosen, {XKB_KEY_Shift_L, XKB_KEY_Shift_R}))
            shift_key = key;
        if (key_has_sym(map, key, chosen, {XKB_KEY_ISO_Level3_Shift, XKB_KEY_Mode_switch}))
            level3_keys.push_back(key);
    }
    if (!shift_key)
        return std::unexpected(std::string("[WaylandTypingMap] could not locate a Shift key in keymap"));
    std::optional<xkb_keycode_t> altgr_key;
    if (!level3_keys.empty()) {
        const auto right_alt = std::ranges::find_if(level3_keys, [](auto k) { return input_code(k) == kRightAlt; });
        altgr_key = right_alt != level3_keys.end() ? *right_alt : level3_keys.front();
    }
    // AltGr levels need both a key to press and a Mod5 modifier in the keymap. If either is
    // missing, `allowed` shuts out the levels that need Mod5.
    const bool altgr_allowed = altgr_key && mod5_bit != 0;
    const xkb_mod_mask_t allowed = shift_bit | (altgr_allowed ? mod5_bit : 0);

    std::array<std::optional<KeyStroke>, kDeadKeys.size()> dead_strokes{};
    std::array<xkb_keysym_t, kDeadKeys.size()> dead_syms{};
    for (std::size_t i = 0; i < kDeadKeys.size(); ++i)
        dead_syms[i] = xkb_keysym_from_name(kDeadKeys[i].name, XKB_KEYSYM_NO_FLAGS);

    std::unordered_map<char32_t, KeyStroke> single;
    std::vector<char32_t> recorded; // in the order first recorded
    for (xkb_keycode_t key = min_key; key <= max_key; ++key) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(map, key, chosen);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            std::array<xkb_mod_mask_t, 16> masks{};
            std::size_t count = xkb_keymap_key_get_mods_for_level(map, key, chosen, level, masks.data(), masks.size());
            if (count == 0) {
                masks[0] = 0;
                count = 1;
            }
            std::optional<xkb_mod_mask_t> best;
            int best_cost = kUnreachable;
            // Several modifier masks may reach one level. Those needing anything beyond `allowed`
            // are dropped and the cheapest of the rest is kept: of Shift and Caps Lock, only Shift
            // remains. A level with no mask left is skipped.
            for (std::size_t i = 0; i < count; ++i) {
                if ((masks[i] & ~allowed) != 0)
                    continue;
                const int cost = ((masks[i] & shift_bit) ? 1 : 0) + ((masks[i] & mod5_bit) ? 2 : 0);
                if (cost < best_cost) {
                    best = masks[i];
                    best_cost = cost;
                }
            }
            if (!best)
                continue;
            const KeyStroke stroke{.code = input_code(key),
                                   .shift = (*best & shift_bit) != 0,
                                   .altgr = mod5_bit != 0 && (*best & mod5_bit) != 0};
            const int cost = stroke_cost(stroke);
            const xkb_keysym_t* syms = nullptr;
            const int sym_count = xkb_keymap_key_get_syms_by_level(map, key, chosen, level, &syms);
            for (int s = 0; s < sym_count; ++s) {
                const xkb_keysym_t sym = syms[s];
                if (sym == XKB_KEY_Shift_L || sym == XKB_KEY_Shift_R || sym == XKB_KEY_ISO_Level3_Shift ||
                    sym == XKB_KEY_Mode_switch)
                    continue;
                // Dead keys are matched by keysym and kept at their cheapest stroke. A name that
                // libxkbcommon does not know resolves to NoSymbol and must not match.
                for (std::size_t d = 0; d < kDeadKeys.size(); ++d)
                    if (dead_syms[d] != XKB_KEY_NoSymbol && sym == dead_syms[d] &&
                        (!dead_strokes[d] || cost < stroke_cost(*dead_strokes[d])))
                        dead_strokes[d] = stroke;
                const char32_t c = xkb_keysym_to_utf32(sym);
                if (c == 0)
                    continue;
                // Only a strictly cheaper stroke replaces the old one, so at equal cost the key
                // seen first, with the lower keycode, keeps the character.
                const auto existing = single.find(c);
                if (existing == single.end()) {
                    single.emplace(c, stroke);
                    recorded.push_back(c);
                } else if (cost < stroke_cost(existing->second)) {
                    existing->second = stroke;
                }
            }
        }
    }

    WaylandTypingMap result;
    // Here and below `recorded` is walked instead of `single`: an unordered_map has no fixed
    // order, and between equal costs the first candidate wins.
    for (const char32_t c : recorded)
        result.strokes.emplace(c, std::vector<KeyStroke>{single.at(c)});
    // Has to follow the full key scan, because it combines the final cheapest strokes of dead keys
    // and bases.
    for (std::size_t d = 0; d < kDeadKeys.size(); ++d) {
        if (!dead_strokes[d])
            continue;
        for (const char32_t base : recorded) {
            const auto composed = compose(base, kDeadKeys[d].combining);
            if (!composed)
                continue;
            std::vector<KeyStroke> candidate{*dead_strokes[d], single.at(base)};
            // A new entry starts empty and takes the candidate at once. An existing direct key at
            // cost 10 stays, since a dead key plus base costs 20 or more.
            auto& entry = result.strokes[*composed];
            if (entry.empty() || list_cost(candidate) < list_cost(entry))
                entry = std::move(candidate);
        }
    }
    result.shift_key = input_code(*shift_key);
    result.altgr_key = altgr_key ? input_code(*altgr_key) : result.shift_key;
    return result;
}

SharedTypingMap us_fallback_map()
{
    // Runs once even when compiling fails; later calls then get the same null pointer.
    static const SharedTypingMap map = []() -> SharedTypingMap {
        auto built = build_typing_map(
            {.rules = "evdev", .model = "pc105", .layout = "us", .variant = std::nullopt, .options = ""});
        if (!built)
            return nullptr;
        std::erase_if(built->strokes, [](const auto& entry) { return entry.first < 0x20 || entry.first > 0x7E; });
        return std::make_shared<const WaylandTypingMap>(std::move(*built));
    }();
    return map;
}

SharedTypingMap typing_map_for(const std::optional<KeyboardLayout>& layout)
{
    static std::mutex mutex;
    static std::string cached_key;
    static SharedTypingMap cached;
    if (!layout)
        return us_fallback_map();
    const std::string key = layout_key(*layout);
    // Held through the compilation, so two threads asking for the same new layout do not both
    // build it, and the key and map are never seen out of step.
    std::lock_guard lock(mutex);
    if (cached && cached_key == key)
        return cached;
    if (cached)
        keymap_log()->info("[Wayland] Keyboard layout changed ({} -> {})", shown(cached_key), shown(key));
    auto built = build_typing_map(*layout);
    if (!built) {
        keymap_log()->warn("[Wayland] Keyboard layout {} not supported for typing; using US layout [{}]", shown(key),
                           ov::Code::Plt09);
        return us_fallback_map();
    }
    // Both change only after a successful build, so a layout that fails leaves the previous entry
    // in place. Holders of the old map keep it alive through their own pointer.
    cached_key = key;
    cached = std::make_shared<const WaylandTypingMap>(std::move(*built));
    return cached;
}

} // namespace ov::platform::wayland
