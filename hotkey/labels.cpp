/*
 * Turns hotkey texts into what the user reads and into the form two texts are compared in. The
 * display path splits at "+" and looks each piece up in a table, keeping order and repeats. The
 * comparison path lower-cases the pieces, folds aliases, drops repeats and moves modifiers to the
 * front, and the clash search runs it over the roles' texts. The functions share constant tables
 * only, so they can be called in any order.
 */
#include "hotkey/labels.hpp"

#include "hotkey/pieces.hpp"
#include "core/text/case.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace ov::hotkey {

namespace {

struct Label {
    std::string_view piece;
    std::string_view label;
};

// The lookup is exact and case-sensitive: "Escape" becomes "Esc", while "escape" finds no entry
// and is shown as typed.
constexpr std::array kLabels{
    Label{"CommandOrControl", "Ctrl"},
    Label{"Control", "Ctrl"},
    Label{"Ctrl", "Ctrl"},
    Label{"LeftControl", "Left Ctrl"},
    Label{"RightControl", "Right Ctrl"},
    Label{"Shift", "Shift"},
    Label{"LeftShift", "Left Shift"},
    Label{"RightShift", "Right Shift"},
    Label{"Alt", "Alt"},
    Label{"LeftAlt", "Left Alt"},
    Label{"RightAlt", "Right Alt"},
    Label{"AltGr", "AltGr"},
    Label{"Super", "Super"},
    Label{"Mouse3", "Middle Click"},
    Label{"Mouse4", "Mouse 4"},
    Label{"Mouse5", "Mouse 5"},
    Label{"Space", "Space"},
    Label{"Tab", "Tab"},
    Label{"Enter", "Enter"},
    Label{"Escape", "Esc"},
    Label{"Backspace", "Backspace"},
    Label{"Delete", "Delete"},
    Label{"Insert", "Insert"},
    Label{"Home", "Home"},
    Label{"End", "End"},
    Label{"PageUp", "Page Up"},
    Label{"PageDown", "Page Down"},
    Label{"Up", "\u2191"},
    Label{"Down", "\u2193"},
    Label{"Left", "\u2190"},
    Label{"Right", "\u2192"},
};

constexpr std::string_view kControl = "commandorcontrol";
// The position here is the output order, and normalize_hotkey_text keeps one flag per entry. Sided
// names such as "leftcontrol" are not listed, so they count as ordinary keys and stay where they
// were typed.
constexpr std::array<std::string_view, 4> kModifierOrder{kControl, "alt", "shift", "super"};

std::string fold_alias(std::string piece)
{
    if (piece == "esc")
        return "escape";
    if (piece == "ctrl" || piece == "control" || piece == "cmdorctrl" || piece == kControl)
        return std::string(kControl);
    return piece;
}

} // namespace

std::string key_label(std::string_view piece)
{
    const auto trimmed = detail::trim_white_space(piece);
    for (const auto& entry : kLabels)
        if (entry.piece == trimmed)
            return std::string(entry.label);
    return std::string(trimmed);
}

std::string hotkey_display_label(std::string_view text)
{
    if (text == "fn" || text.empty())
        return std::string(text);
    std::string label;
    bool first = true;
    // Empty pieces are kept, so "Ctrl+" is shown as "Ctrl + ".
    for (auto piece : detail::split_at_plus(text)) {
        if (!std::exchange(first, false))
            label += " + ";
        label += key_label(piece);
    }
    return label;
}

std::string normalize_hotkey_text(std::string_view text)
{
    std::array<bool, kModifierOrder.size()> modifiers{};
    std::vector<std::string> keys;
    // "Shift+ctrl+Space+space" sets the flags for shift and commandorcontrol and keeps one
    // "space", which gives "commandorcontrol+shift+space".
    for (auto piece : detail::trimmed_pieces(text)) {
        auto folded = fold_alias(ov::text::unicode_lower(piece));
        if (const auto at = std::ranges::find(kModifierOrder, folded); at != kModifierOrder.end())
            modifiers[static_cast<std::size_t>(at - kModifierOrder.begin())] = true;
        else if (std::ranges::find(keys, folded) == keys.end())
            keys.push_back(std::move(folded));
    }
    std::string form;
    auto append = [&form](std::string_view piece) {
        if (!form.empty())
            form += '+';
        form += piece;
    };
    for (std::size_t i = 0; i < kModifierOrder.size(); ++i)
        if (modifiers[i])
            append(kModifierOrder[i]);
    for (const auto& key : keys)
        append(key);
    return form;
}

std::optional<HotkeyRole> find_clashing_role(const HotkeyTexts& texts, HotkeyRole role, std::string_view candidate)
{
    const auto form = normalize_hotkey_text(candidate);
    // An empty form means no hotkey; without this return two unset roles would clash with each
    // other.
    if (form.empty())
        return std::nullopt;
    // Roles are tried in ascending value, so with several clashes the lowest one is reported.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto other = static_cast<HotkeyRole>(i);
        if (other != role && normalize_hotkey_text(texts[i]) == form)
            return other;
    }
    return std::nullopt;
}

} // namespace ov::hotkey
