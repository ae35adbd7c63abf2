#include "platform/x11/x11_typing_plan.hpp"

#include "core/text/utf8.hpp"

#include <xkbcommon/xkbcommon.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

namespace ov::platform::x11 {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kShiftBit = 0x01;
constexpr std::array<Keysym, 2> kShiftKeysyms{XKB_KEY_Shift_L, XKB_KEY_Shift_R};
constexpr std::array<Keysym, 4> kLevel3Keysyms{XKB_KEY_ISO_Level3_Shift, XKB_KEY_Mode_switch, XKB_KEY_ISO_Level3_Latch,
                                               XKB_KEY_ISO_Level3_Lock};

template <std::size_t N>
std::optional<xcb_keycode_t> first_key_of(const X11Keymap& keymap, const std::array<Keysym, N>& keysyms)
{
    for (const Keysym keysym : keysyms)
        if (auto code = x11_keycode_for_keysym(keymap, keysym))
            return code;
    return std::nullopt;
}

bool is_line_break(char32_t c)
{
    return c == U'\n' || c == U'\r';
}

// Keeps the Shift key in the wanted position, pressing or releasing it only on a change.
class HeldKeys {
public:
    HeldKeys(const ModifierKeys& keys, std::vector<KeyStep>& steps) : keys_(keys), steps_(steps) {}

    void shift(bool wanted)
    {
        if (wanted != shift_held_ && keys_.shift) {
            steps_.push_back({.keycode = *keys_.shift, .press = wanted});
            shift_held_ = wanted;
        }
    }
    void level3(bool wanted)
    {
        if (wanted != level3_held_ && keys_.level3) {
            steps_.push_back({.keycode = *keys_.level3, .press = wanted});
            level3_held_ = wanted;
        }
    }
    bool level3_held() const { return level3_held_; }

private:
    const ModifierKeys& keys_;
    std::vector<KeyStep>& steps_;
    bool shift_held_ = false;
    bool level3_held_ = false;
};

} // namespace

ModifierKeys find_modifier_keys(const X11Keymap& keymap)
{
    ModifierKeys keys{.shift = first_key_of(keymap, kShiftKeysyms), .level3 = first_key_of(keymap, kLevel3Keysyms)};
    if (keymap.max_keycode < keymap.min_keycode)
        return keys;
    for (unsigned code = keymap.min_keycode; code <= keymap.max_keycode; ++code) {
        const X11KeySymMap* key = keymap.key(static_cast<xcb_keycode_t>(code));
        if (key && std::ranges::any_of(key->syms, [](Keysym s) { return std::ranges::count(kLevel3Keysyms, s) > 0; }))
            keys.level3_mask |= keymap.modifiers[code];
    }
    return keys;
}

std::vector<Keysym> candidate_keysyms(char32_t c)
{
    if (c == U'\t')
        return {XKB_KEY_Tab};
    if (is_line_break(c))
        return {XKB_KEY_Return};
    if (c < 0x20 || c == 0x7f)
        return {};
    std::vector<Keysym> candidates;
    // The old currency keysyms share their values with the characters.
    if (c >= 0x20a0 && c <= 0x20ac)
        candidates.push_back(c);
    candidates.push_back(xkb_utf32_to_keysym(c));
    const std::string name = fmt::format("U{:04X}", static_cast<std::uint32_t>(c));
    candidates.push_back(xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS));
    std::erase(candidates, Keysym{0});
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

std::expected<std::vector<KeyPlanEntry>, std::vector<char32_t>>
plan_typing(const X11Keymap& keymap, const ModifierKeys& keys, std::u32string_view text)
{
    std::vector<std::uint8_t> states{0, kShiftBit};
    if (keys.level3_mask != 0) {
        states.push_back(keys.level3_mask);
        states.push_back(static_cast<std::uint8_t>(keys.level3_mask | kShiftBit));
    }

    std::vector<KeyPlanEntry> plan;
    plan.reserve(text.size());
    std::vector<char32_t> untypable;
    for (const char32_t c : text) {
        // Only the first candidate that has a key decides.
        std::optional<xcb_keycode_t> code;
        Keysym keysym = 0;
        for (const Keysym candidate : candidate_keysyms(c))
            if ((code = x11_keycode_for_keysym(keymap, candidate))) {
                keysym = candidate;
                break;
            }
        std::optional<KeyPlanEntry> entry;
        if (code) {
            const auto state =
                std::ranges::find_if(states, [&](std::uint8_t s) { return keysym_under(keymap, *code, s) == keysym; });
            if (state != states.end()) {
                entry = KeyPlanEntry{.character = c,
                                     .shift = (*state & kShiftBit) != 0,
                                     .level3 = keys.level3_mask != 0 && (*state & keys.level3_mask) == keys.level3_mask,
                                     .keycode = *code};
                if ((entry->shift && !keys.shift) || (entry->level3 && !keys.level3))
                    entry.reset();
            }
        }
        if (entry)
            plan.push_back(*entry);
        else if (std::ranges::find(untypable, c) == untypable.end())
            untypable.push_back(c);
    }
    if (!untypable.empty())
        return std::unexpected(std::move(untypable));
    return plan;
}

std::vector<KeyStep> typing_steps(const std::vector<KeyPlanEntry>& plan, const ModifierKeys& keys, TypeOptions options)
{
    std::vector<KeyStep> steps;
    steps.reserve(plan.size() * 3 + 2);
    HeldKeys held(keys, steps);
    for (const KeyPlanEntry& entry : plan) {
        const bool shift = entry.shift || (options.shift_space && entry.character == U' ') ||
                           (options.shift_enter && is_line_break(entry.character));
        if (entry.level3) {
            held.level3(true);
            held.shift(shift);
        } else if (held.level3_held()) {
            // Shift goes up first so that the level-3 release cannot land on a shifted level.
            held.shift(false);
            held.level3(false);
            held.shift(shift);
        } else {
            held.shift(shift);
        }
        steps.push_back({.keycode = entry.keycode, .press = true});
        steps.push_back({.keycode = entry.keycode, .press = false, .character_done = true});
    }
    held.shift(false);
    held.level3(false);
    return steps;
}

std::chrono::milliseconds typing_pace(const std::vector<KeyPlanEntry>& plan)
{
    const bool ascii = std::ranges::all_of(plan, [](const KeyPlanEntry& e) { return e.character < 0x80; });
    return ascii ? 1ms : 8ms;
}

TypingPacer::ClockDeps TypingPacer::system_clock()
{
    return {.now = [] { return Clock::now(); },
            .sleep_until = [](Clock::time_point due) { std::this_thread::sleep_until(due); }};
}

TypingPacer::TypingPacer(Clock::duration pace, ClockDeps clock)
    : pace_(pace),
      clock_(std::move(clock)),
      due_(clock_.now())
{
}

void TypingPacer::character_sent()
{
    due_ += pace_;
    const auto now = clock_.now();
    if (due_ <= now) {
        due_ = now;
        return;
    }
    clock_.sleep_until(due_);
}

std::u32string typing_characters(std::string_view text)
{
    std::u32string characters;
    characters.reserve(text.size());
    ov::text::for_each_char(text, [&](char32_t c) {
        if (c == U'\n' && !characters.empty() && characters.back() == U'\r')
            characters.back() = U'\n';
        else
            characters.push_back(c);
    });
    return characters;
}

} // namespace ov::platform::x11
