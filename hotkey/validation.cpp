/*
 * Judges a hotkey text and returns either nothing or a refusal with a reason and a message.
 * `refuse_accelerator` does the whole check: first the tests on the entire text in
 * `refuse_reserved`, then each piece between the plus signs against the name tables, and last the
 * need for a modifier. The public functions that return a string run these same checks and keep
 * just the message, so the two forms cannot disagree.
 */
#include "hotkey/validation.hpp"

#include "hotkey/labels.hpp"
#include "hotkey/pieces.hpp"

#include <algorithm>
#include <array>

namespace ov::hotkey {

namespace {

// Compared in their comparison form, so "Ctrl+C" or "c+control" is refused
// like "CommandOrControl+C".
constexpr std::array<std::string_view, 18> kReservedShortcuts{
    "Alt+F4",
    "CommandOrControl+Alt+Delete",
    "CommandOrControl+C",
    "CommandOrControl+V",
    "CommandOrControl+X",
    "CommandOrControl+Z",
    "CommandOrControl+Y",
    "CommandOrControl+A",
    "CommandOrControl+S",
    "CommandOrControl+O",
    "CommandOrControl+N",
    "CommandOrControl+W",
    "CommandOrControl+Q",
    "CommandOrControl+R",
    "CommandOrControl+T",
    "CommandOrControl+F",
    "CommandOrControl+H",
    "CommandOrControl+Shift+Escape",
};

constexpr std::array<std::string_view, 13> kModifierNames{
    "CommandOrControl", "Control", "Ctrl",   "LeftControl", "RightControl", "Shift", "LeftShift",
    "RightShift",       "Alt",     "LeftAlt", "RightAlt",   "AltGr",        "Super",
};

constexpr std::array<std::string_view, 15> kNamedKeys{
    "Up",    "Down",  "Left",   "Right",  "Tab",    "End",    "Home",     "Space",
    "Enter", "Escape", "Delete", "Insert", "PageUp", "PageDown", "Backspace",
};

constexpr std::array<std::string_view, 3> kMouseButtons{"Mouse3", "Mouse4", "Mouse5"};

// No plus sign here, since it separates the pieces.
constexpr std::string_view kPunctuation = "',-./;=[\\]`";

bool contains(const auto& names, std::string_view piece)
{
    return std::ranges::find(names, piece) != names.end();
}

// Both sides go through `normalize_hotkey_text`, so the table may use any spelling which that
// function folds together.
bool is_reserved(std::string_view text)
{
    const auto form = normalize_hotkey_text(text);
    return std::ranges::any_of(kReservedShortcuts,
                               [&](std::string_view reserved) { return normalize_hotkey_text(reserved) == form; });
}

} // namespace

std::vector<std::string> split_hotkey_pieces(std::string_view text)
{
    std::vector<std::string> pieces;
    for (auto piece : detail::trimmed_pieces(text))
        pieces.emplace_back(piece);
    return pieces;
}

bool is_modifier_name(std::string_view piece)
{
    return contains(kModifierNames, piece);
}

// The length test comes first, so `piece[1]` exists and `n` has at most two digits. "F12" gives 1,
// then 12; "F25" is read as 25 and refused; "F05" falls at the zero test.
bool is_function_key_name(std::string_view piece)
{
    if (piece.size() < 2 || piece.size() > 3 || piece.front() != 'F' || piece[1] == '0')
        return false;
    unsigned n = 0;
    for (char c : piece.substr(1)) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n >= 1 && n <= 24;
}

bool is_named_key(std::string_view piece)
{
    return contains(kNamedKeys, piece);
}

bool is_valid_key_name(std::string_view piece)
{
    // Letters count in upper case only, so "a" is refused. "F" alone is the letter key, not a
    // function key.
    if (piece.size() == 1) {
        const char c = piece.front();
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kPunctuation.find(c) != std::string_view::npos;
    }
    return is_function_key_name(piece) || is_named_key(piece) || contains(kMouseButtons, piece);
}

namespace {

std::optional<Refusal> refuse_reserved(std::string_view text)
{
    if (text.empty())
        return Refusal{RefusalReason::Invalid, "Accelerator must be a non-empty string"};
    // Tested before the single pieces, so a reserved shortcut in a spelling the name tables lack
    // is still reported as reserved, not as an invalid key.
    if (is_reserved(text))
        return Refusal{RefusalReason::ReservedBySystem, "This hotkey is reserved by the system"};
    // Matches the whole text only. Without this test "Fn" would get the general message for an
    // invalid key, as "Fn+A" does.
    if (text == "Fn")
        return Refusal{RefusalReason::Invalid, "The fn (Globe) key is only supported on macOS"};
    return std::nullopt;
}

std::optional<std::string> text_of(std::optional<Refusal> refusal)
{
    if (!refusal)
        return std::nullopt;
    return std::move(refusal->text);
}

} // namespace

std::optional<std::string> check_reserved_shortcut(std::string_view text)
{
    return text_of(refuse_reserved(text));
}

std::optional<std::string> validate_accelerator(std::string_view text)
{
    return text_of(refuse_accelerator(text));
}

std::optional<Refusal> refuse_accelerator(std::string_view text)
{
    if (auto refused = refuse_reserved(text))
        return refused;
    const auto invalid = [](std::string message) { return Refusal{RefusalReason::Invalid, std::move(message)}; };
    int modifiers = 0;
    std::optional<std::string_view> main_key;
    // The first fault ends the walk and decides the message. A piece that trims to nothing is in
    // none of the tables, so it is refused as an invalid key.
    for (auto raw : detail::split_at_plus(text)) {
        const auto piece = detail::trim_white_space(raw);
        if (is_modifier_name(piece)) {
            ++modifiers;
        } else if (is_valid_key_name(piece)) {
            if (main_key)
                return invalid("Multiple non-modifier keys found");
            main_key = piece;
        } else {
            return invalid("Invalid key: " + std::string(raw));
        }
    }
    // Modifiers alone leave `main_key` empty and pass. "F5" and "Mouse4" pass without a modifier,
    // "A" does not, and "Shift+A" passes with a count of 1.
    if (main_key && modifiers == 0 && !is_function_key_name(*main_key) && !contains(kMouseButtons, *main_key))
        return invalid("Hotkey must include at least one modifier key (except for function keys F1-F24 and "
                       "Mouse3/Mouse4/Mouse5)");
    return std::nullopt;
}

} // namespace ov::hotkey
