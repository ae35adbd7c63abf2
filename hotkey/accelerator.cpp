#include "hotkey/accelerator.hpp"

#include "hotkey/pieces.hpp"

#include <fmt/format.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

namespace ov::hotkey {

namespace {

struct ModifierName {
    std::string_view name;
    Modifier modifier;
};

constexpr Modifier either(ModifierKind kind) { return {kind, ModifierSide::Either}; }
constexpr Modifier left(ModifierKind kind) { return {kind, ModifierSide::Left}; }
constexpr Modifier right(ModifierKind kind) { return {kind, ModifierSide::Right}; }

constexpr std::array kModifierNames{
    ModifierName{"CommandOrControl", either(ModifierKind::Control)},
    ModifierName{"CmdOrCtrl", either(ModifierKind::Control)},
    ModifierName{"Control", either(ModifierKind::Control)},
    ModifierName{"Ctrl", either(ModifierKind::Control)},
    ModifierName{"LeftControl", left(ModifierKind::Control)},
    ModifierName{"RightControl", right(ModifierKind::Control)},
    ModifierName{"Shift", either(ModifierKind::Shift)},
    ModifierName{"LeftShift", left(ModifierKind::Shift)},
    ModifierName{"RightShift", right(ModifierKind::Shift)},
    ModifierName{"Alt", either(ModifierKind::Alt)},
    ModifierName{"Option", either(ModifierKind::Alt)},
    ModifierName{"LeftAlt", left(ModifierKind::Alt)},
    ModifierName{"RightAlt", right(ModifierKind::Alt)},
    ModifierName{"AltGr", right(ModifierKind::Alt)},
    ModifierName{"Super", either(ModifierKind::Super)},
    ModifierName{"Meta", either(ModifierKind::Super)},
    ModifierName{"Cmd", either(ModifierKind::Super)},
    ModifierName{"Command", either(ModifierKind::Super)},
};

struct ModifierKey {
    KeyCode code;
    Modifier modifier;
};

constexpr std::array kModifierKeys{
    ModifierKey{KEY_LEFTCTRL, left(ModifierKind::Control)}, ModifierKey{KEY_RIGHTCTRL, right(ModifierKind::Control)},
    ModifierKey{KEY_LEFTSHIFT, left(ModifierKind::Shift)},  ModifierKey{KEY_RIGHTSHIFT, right(ModifierKind::Shift)},
    ModifierKey{KEY_LEFTALT, left(ModifierKind::Alt)},      ModifierKey{KEY_RIGHTALT, right(ModifierKind::Alt)},
    ModifierKey{KEY_LEFTMETA, left(ModifierKind::Super)},   ModifierKey{KEY_RIGHTMETA, right(ModifierKind::Super)},
};

// Keys named by one character; the name is the character itself.
struct CharKey {
    char name;
    KeyCode code;
};

constexpr std::array kCharKeys{
    CharKey{'A', KEY_A},         CharKey{'B', KEY_B},          CharKey{'C', KEY_C},
    CharKey{'D', KEY_D},         CharKey{'E', KEY_E},          CharKey{'F', KEY_F},
    CharKey{'G', KEY_G},         CharKey{'H', KEY_H},          CharKey{'I', KEY_I},
    CharKey{'J', KEY_J},         CharKey{'K', KEY_K},          CharKey{'L', KEY_L},
    CharKey{'M', KEY_M},         CharKey{'N', KEY_N},          CharKey{'O', KEY_O},
    CharKey{'P', KEY_P},         CharKey{'Q', KEY_Q},          CharKey{'R', KEY_R},
    CharKey{'S', KEY_S},         CharKey{'T', KEY_T},          CharKey{'U', KEY_U},
    CharKey{'V', KEY_V},         CharKey{'W', KEY_W},          CharKey{'X', KEY_X},
    CharKey{'Y', KEY_Y},         CharKey{'Z', KEY_Z},          CharKey{'1', KEY_1},
    CharKey{'2', KEY_2},         CharKey{'3', KEY_3},          CharKey{'4', KEY_4},
    CharKey{'5', KEY_5},         CharKey{'6', KEY_6},          CharKey{'7', KEY_7},
    CharKey{'8', KEY_8},         CharKey{'9', KEY_9},          CharKey{'0', KEY_0},
    CharKey{'\'', KEY_APOSTROPHE}, CharKey{',', KEY_COMMA},    CharKey{'-', KEY_MINUS},
    CharKey{'.', KEY_DOT},       CharKey{'/', KEY_SLASH},      CharKey{';', KEY_SEMICOLON},
    CharKey{'=', KEY_EQUAL},     CharKey{'[', KEY_LEFTBRACE},  CharKey{'\\', KEY_BACKSLASH},
    CharKey{']', KEY_RIGHTBRACE}, CharKey{'`', KEY_GRAVE},
};

// Keys with a word for a name. `name` is what key_name gives; `accepted` are
// the upper-case names the parser takes.
struct NamedKey {
    KeyCode code;
    std::string_view name;
    std::array<std::string_view, 2> accepted;
};

constexpr std::array kNamedKeys{
    NamedKey{KEY_SPACE, "Space", {"SPACE"}},
    NamedKey{KEY_ENTER, "Enter", {"ENTER", "RETURN"}},
    NamedKey{KEY_TAB, "Tab", {"TAB"}},
    NamedKey{KEY_ESC, "Escape", {"ESC", "ESCAPE"}},
    NamedKey{KEY_BACKSPACE, "Backspace", {"BACKSPACE"}},
    NamedKey{KEY_DELETE, "Delete", {"DELETE"}},
    NamedKey{KEY_INSERT, "Insert", {"INSERT"}},
    NamedKey{KEY_HOME, "Home", {"HOME"}},
    NamedKey{KEY_END, "End", {"END"}},
    NamedKey{KEY_PAGEUP, "PageUp", {"PAGEUP"}},
    NamedKey{KEY_PAGEDOWN, "PageDown", {"PAGEDOWN"}},
    NamedKey{KEY_UP, "Up", {"UP"}},
    NamedKey{KEY_DOWN, "Down", {"DOWN"}},
    NamedKey{KEY_LEFT, "Left", {"LEFT"}},
    NamedKey{KEY_RIGHT, "Right", {"RIGHT"}},
    NamedKey{KEY_MINUS, "-", {"MINUS"}},
    NamedKey{KEY_EQUAL, "=", {"EQUAL"}},
    NamedKey{kMouseMiddle, "Mouse3", {"MOUSE3"}},
    NamedKey{kMouseSide, "Mouse4", {"MOUSE4"}},
    NamedKey{kMouseExtra, "Mouse5", {"MOUSE5"}},
    NamedKey{KEY_FN, "Fn", {"FN"}},
};

constexpr std::array<std::string_view, 24> kFunctionKeyNames{
    "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
};

// F1 to F10 sit at 59 to 68, F11 and F12 at 87 and 88, F13 to F24 at 183 to 194.
constexpr KeyCode function_key_code(unsigned n)
{
    if (n <= 10)
        return static_cast<KeyCode>(KEY_F1 - 1 + n);
    if (n <= 12)
        return static_cast<KeyCode>(KEY_F11 - 11 + n);
    return static_cast<KeyCode>(KEY_F13 - 13 + n);
}

std::optional<unsigned> function_key_number(KeyCode code)
{
    for (unsigned n = 1; n <= kFunctionKeyNames.size(); ++n)
        if (function_key_code(n) == code)
            return n;
    return std::nullopt;
}

std::optional<Modifier> modifier_named(std::string_view piece)
{
    for (const auto& entry : kModifierNames)
        if (entry.name == piece)
            return entry.modifier;
    return std::nullopt;
}

std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// What the piece "F" + digits names: a key, no key at all, or not an F-key
// number (the word rules then apply).
enum class FunctionPiece { NotANumber, NoKey, Key };

FunctionPiece read_function_key(std::string_view upper, KeyCode& code)
{
    if (upper.size() < 2 || upper.front() != 'F')
        return FunctionPiece::NotANumber;
    const auto digits = upper.substr(1);
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return FunctionPiece::NotANumber;
    std::uint16_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return FunctionPiece::NotANumber;
    if (n == 0 || n > kFunctionKeyNames.size())
        return FunctionPiece::NoKey;
    code = function_key_code(n);
    return FunctionPiece::Key;
}

std::optional<KeyCode> key_named(std::string_view piece)
{
    const auto upper = ascii_upper(piece);
    if (upper.size() == 1) {
        for (const auto& entry : kCharKeys)
            if (entry.name == upper.front())
                return entry.code;
        return std::nullopt;
    }
    KeyCode code = 0;
    switch (read_function_key(upper, code)) {
    case FunctionPiece::Key: return code;
    case FunctionPiece::NoKey: return std::nullopt;
    case FunctionPiece::NotANumber: break;
    }
    for (const auto& entry : kNamedKeys)
        if (std::ranges::find(entry.accepted, std::string_view(upper)) != entry.accepted.end())
            return entry.code;
    return std::nullopt;
}

} // namespace

std::optional<Modifier> modifier_key(KeyCode code)
{
    for (const auto& entry : kModifierKeys)
        if (entry.code == code)
            return entry.modifier;
    return std::nullopt;
}

bool is_modifier_key(KeyCode code)
{
    return modifier_key(code).has_value();
}

std::expected<Accelerator, HotkeyError> parse_accelerator(std::string_view text)
{
    Accelerator accelerator;
    for (auto piece : detail::trimmed_pieces(text)) {
        if (auto modifier = modifier_named(piece)) {
            accelerator.modifiers.push_back(*modifier);
            continue;
        }
        const auto key = key_named(piece);
        if (!key)
            return std::unexpected(HotkeyError::invalid(fmt::format("unknown key `{}` in `{}`", piece, text)));
        if (accelerator.key)
            return std::unexpected(HotkeyError::invalid(fmt::format("more than one key in `{}`", text)));
        accelerator.key = *key;
    }
    if (!accelerator.key && accelerator.modifiers.empty())
        return std::unexpected(HotkeyError::invalid(fmt::format("empty accelerator `{}`", text)));
    std::ranges::sort(accelerator.modifiers);
    const auto repeated = std::ranges::unique(accelerator.modifiers);
    accelerator.modifiers.erase(repeated.begin(), repeated.end());
    return accelerator;
}

std::optional<std::string_view> key_name(KeyCode code)
{
    for (const auto& entry : kCharKeys)
        if (entry.code == code)
            return std::string_view(&entry.name, 1);
    if (auto n = function_key_number(code))
        return kFunctionKeyNames[*n - 1];
    for (const auto& entry : kNamedKeys)
        if (entry.code == code)
            return entry.name;
    return std::nullopt;
}

} // namespace ov::hotkey
