/*
 * Checks held keys against wanted modifiers in two passes: each wanted modifier must be held, and
 * in exact mode each held modifier must also be wanted. Both passes use the same side rule, and
 * nothing is kept between calls.
 */
#include "hotkey/modifier_match.hpp"

#include <algorithm>

namespace ov::hotkey {

namespace {

bool fits(const Modifier& wanted, const Modifier& key)
{
    // Not symmetric: a wanted Either takes a key of any side, a wanted Left or Right only its own.
    return wanted.kind == key.kind && (wanted.side == ModifierSide::Either || wanted.side == key.side);
}

bool is_right_alt_hotkey(std::span<const Modifier> modifiers)
{
    bool right_alt = false;
    for (const auto& m : modifiers) {
        if (m.kind != ModifierKind::Alt)
            continue;
        // A single Alt that is left or Either rules the tolerance out.
        if (m.side != ModifierSide::Right)
            return false;
        right_alt = true;
    }
    return right_alt;
}

} // namespace

bool modifiers_satisfied(std::span<const Modifier> modifiers, bool exact, std::span<const KeyCode> held)
{
    for (const auto& wanted : modifiers) {
        const bool found = std::ranges::any_of(held, [&](KeyCode code) {
            const auto key = modifier_key(code);
            return key && fits(wanted, *key);
        });
        if (!found)
            return false;
    }
    // An empty list always gets this far; in exact mode it then demands that no modifier is held.
    if (!exact)
        return true;
    const bool tolerate_control = is_right_alt_hotkey(modifiers);
    return std::ranges::all_of(held, [&](KeyCode code) {
        const auto key = modifier_key(code);
        if (!key)
            return true;
        if (tolerate_control && key->kind == ModifierKind::Control)
            return true;
        return std::ranges::any_of(modifiers, [&](const Modifier& wanted) { return fits(wanted, *key); });
    });
}

} // namespace ov::hotkey
