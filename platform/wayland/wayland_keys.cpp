/*
 * Turns text and shortcuts into key events on a KeyTransport. Text is decoded into characters,
 * each is looked up in a typing map (Tab and line ends have fixed keys), and the strokes go out
 * one by one with pauses that can be set through the environment. Shift and AltGr are tracked
 * across strokes and change only where the next stroke needs it. The map may be null: then only
 * Tab and Enter are typed and other characters count as skipped.
 */
#include "platform/wayland/wayland_keys.hpp"
#include "core/base/error.hpp"

#include "core/fs/io_error.hpp"
#include "core/log/log.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace ov::platform::wayland {

namespace {

using std::chrono::milliseconds;

// Durations beyond this do not fit the sleeps' microseconds.
constexpr std::uint64_t kLongestMs = std::numeric_limits<std::int64_t>::max() / 1000;

std::vector<char32_t> characters(std::string_view text)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();)
        out.push_back(ov::text::next_char(text, i));
    return out;
}

// Drops the CR of each CR LF pair so that such a line end presses Enter once: "a\r\nb" becomes
// "a\nb". A CR with no LF after it stays, and emit_keystrokes types it as Enter.
std::string without_crlf(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

} // namespace

milliseconds env_duration_ms(const ov::env::EnvLookup& env, std::string_view name, milliseconds fallback)
{
    const auto value = env(name);
    if (!value)
        return fallback;
    const std::string trimmed = ov::text::trim_unicode_space(*value);
    std::string_view digits = trimmed;
    if (digits.empty())
        return fallback;
    // At most one sign is removed: "+12" reads as 12, while "+", "++5", "-3" and "1.5" fail the
    // digit test and keep the fallback.
    if (digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return fallback;
    std::uint64_t ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // A number too large for 64 bits keeps the fallback. One that fits but exceeds kLongestMs is
    // cut down to it below, which also keeps the signed cast in range.
    if (error != std::errc() || end != digits.data() + digits.size())
        return fallback;
    return milliseconds(static_cast<std::int64_t>(std::min(ms, kLongestMs)));
}

// Each variable falls back on its own, so one bad value leaves the others as set. A delay or
// settle time of 0 is accepted, and emit_keystrokes then skips that pause.
WaylandTypingTimings read_typing_timings(const ov::env::EnvLookup& env)
{
    const WaylandTypingTimings defaults;
    return {.key_hold = env_duration_ms(env, "ORVANE_WAYLAND_TYPE_KEY_HOLD_MS", defaults.key_hold),
            .inter_key_delay = env_duration_ms(env, "ORVANE_WAYLAND_TYPE_INTER_KEY_DELAY_MS", defaults.inter_key_delay),
            .modifier_settle = env_duration_ms(env, "ORVANE_WAYLAND_TYPE_MODIFIER_SETTLE_MS", defaults.modifier_settle),
            .post_settle = env_duration_ms(env, "ORVANE_WAYLAND_TYPE_POST_SETTLE_MS", defaults.post_settle)};
}

std::vector<char32_t> untypable_characters(const WaylandTypingMap* map, std::string_view text)
{
    std::vector<char32_t> missing;
    for (const char32_t c : characters(text)) {
        // emit_keystrokes types these from fixed keys, so the map need not hold them.
        if (map && (c == U'\t' || c == U'\n' || c == U'\r'))
            continue;
        const auto* strokes = map ? map->find(c) : nullptr;
        if ((!strokes || strokes->empty()) && std::ranges::find(missing, c) == missing.end())
            missing.push_back(c);
    }
    return missing;
}

std::expected<std::size_t, KeyError> emit_keystrokes(KeyTransport& transport, const WaylandTypingMap* map,
                                                     const WaylandTypingTimings& timings, TypeOptions options,
                                                     std::string_view text)
{
    // Without a map Shift is still needed for Enter with shift_enter; no stroke then asks for
    // AltGr, so its code goes unused.
    const std::uint16_t shift_key = map ? map->shift_key : keys::kLeftShift;
    const std::uint16_t altgr_key = map ? map->altgr_key : keys::kLeftShift;
    bool shift_held = false;
    bool altgr_held = false;
    std::size_t skipped = 0;
    KeyTransport::Result result;

    for (const char32_t c : characters(without_crlf(text))) {
        std::vector<KeyStroke> fixed;
        const std::vector<KeyStroke>* strokes = nullptr;
        if (c == U'\t') {
            fixed = {KeyStroke{.code = keys::kTab}};
            strokes = &fixed;
        } else if (c == U'\n' || c == U'\r') {
            fixed = {KeyStroke{.code = keys::kEnter, .shift = options.shift_enter}};
            strokes = &fixed;
        } else if (map) {
            strokes = map->find(c);
        }
        if (!strokes || strokes->empty()) {
            ++skipped;
            continue;
        }
        // Modifiers change by difference from the last stroke: if both letters need only Shift,
        // "AB" sends Shift down, one settle pause and two taps, and Shift goes up after the loop.
        // AltGr is lifted before Shift changes and pressed after it.
        for (const KeyStroke& stroke : *strokes) {
            const bool want_shift = stroke.shift || (c == U' ' && options.shift_space);
            bool changed = false;
            const auto change = [&](std::uint16_t code, std::int32_t pressed) {
                changed = true;
                return transport.send_key(code, pressed);
            };
            if (altgr_held && !stroke.altgr)
                result = change(altgr_key, 0);
            if (result && shift_held != want_shift)
                result = change(shift_key, want_shift ? 1 : 0);
            if (result && !altgr_held && stroke.altgr)
                result = change(altgr_key, 1);
            if (!result)
                break; // the held state stays as it was before this stroke
            if (changed && timings.modifier_settle.count() != 0)
                transport.sleep(timings.modifier_settle);
            shift_held = want_shift;
            altgr_held = stroke.altgr;
            result = transport.tap_key(stroke.code, timings.key_hold);
            if (!result)
                break;
            if (timings.inter_key_delay.count() != 0)
                transport.sleep(timings.inter_key_delay);
        }
        if (!result)
            break;
    }

    bool released = true;
    for (const auto& [held, code] : {std::pair{altgr_held, altgr_key}, std::pair{shift_held, shift_key}}) {
        if (!held || !released)
            continue;
        auto up = transport.send_key(code, 0);
        if (!up) {
            released = false;
            // An error from typing takes precedence; one from lifting a modifier is returned only
            // when the typing itself went well.
            if (result)
                result = std::move(up);
        }
    }
    if (!result)
        return std::unexpected(std::move(result.error()));
    return skipped;
}

// The code returned can be tapped without any modifier of its own. On a Dvorak map 'v' gives 52,
// the key of '.' on a US layout; a character behind Shift, AltGr or a dead key gives the fallback.
std::uint16_t key_code_for_char(const WaylandTypingMap* map, char32_t c, std::uint16_t fallback)
{
    const auto* strokes = map ? map->find(c) : nullptr;
    if (strokes && strokes->size() == 1 && !strokes->front().shift && !strokes->front().altgr)
        return strokes->front().code;
    return fallback;
}

KeyTransport::Result press_shortcut(KeyTransport& transport, std::span<const std::uint16_t> modifiers,
                                    std::uint16_t key)
{
    static const auto log = ov::log::get("ov_platform::linux::wayland_backend");
    std::size_t down = 0;
    KeyTransport::Result result;
    for (const std::uint16_t modifier : modifiers) {
        result = transport.send_key(modifier, 1);
        if (!result)
            break;
        ++down;
    }
    // With nothing pressed there is nothing to lift. If a later modifier fails, the key is not
    // tapped and only the first `down` modifiers go up: for {29, 42} failing at 42, just 29 is
    // released.
    if (!result && down == 0)
        return result;
    if (result) {
        transport.sleep(milliseconds(200));
        result = transport.tap_key(key, milliseconds(50));
        if (result)
            transport.sleep(milliseconds(50));
    }
    while (down > 0) {
        --down;
        // A failed release does not end the loop, so the remaining modifiers still get their
        // key-up.
        if (auto up = transport.send_key(modifiers[down], 0); !up)
            log->warn("[Wayland] Could not release a modifier key after inserting ({}) [{}]",
                      ov::core::io_error_kind_text(up.error().code), ov::Code::Plt03);
    }
    return result;
}

} // namespace ov::platform::wayland
