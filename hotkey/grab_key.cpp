#include "hotkey/grab_key.hpp"

#include <array>
#include <utility>

namespace ov::hotkey {

namespace {

// Key names as `key_name` gives them → their grab form. A key's place in this
// list is its number in the identity.
using GrabCode = std::pair<std::string_view, std::string_view>;
constexpr auto kGrabCodes = std::to_array<GrabCode>({
    {"A", "KeyA"},         {"B", "KeyB"},
    {"C", "KeyC"},         {"D", "KeyD"},
    {"E", "KeyE"},         {"F", "KeyF"},
    {"G", "KeyG"},         {"H", "KeyH"},
    {"I", "KeyI"},         {"J", "KeyJ"},
    {"K", "KeyK"},         {"L", "KeyL"},
    {"M", "KeyM"},         {"N", "KeyN"},
    {"O", "KeyO"},         {"P", "KeyP"},
    {"Q", "KeyQ"},         {"R", "KeyR"},
    {"S", "KeyS"},         {"T", "KeyT"},
    {"U", "KeyU"},         {"V", "KeyV"},
    {"W", "KeyW"},         {"X", "KeyX"},
    {"Y", "KeyY"},         {"Z", "KeyZ"},
    {"0", "Digit0"},       {"1", "Digit1"},
    {"2", "Digit2"},       {"3", "Digit3"},
    {"4", "Digit4"},       {"5", "Digit5"},
    {"6", "Digit6"},       {"7", "Digit7"},
    {"8", "Digit8"},       {"9", "Digit9"},
    {"`", "Backquote"},    {"\\", "Backslash"},
    {"[", "BracketLeft"},  {"]", "BracketRight"},
    {",", "Comma"},        {"=", "Equal"},
    {"-", "Minus"},        {".", "Period"},
    {"'", "Quote"},        {";", "Semicolon"},
    {"/", "Slash"},        {"F1", "F1"},
    {"F2", "F2"},          {"F3", "F3"},
    {"F4", "F4"},          {"F5", "F5"},
    {"F6", "F6"},          {"F7", "F7"},
    {"F8", "F8"},          {"F9", "F9"},
    {"F10", "F10"},        {"F11", "F11"},
    {"F12", "F12"},        {"F13", "F13"},
    {"F14", "F14"},        {"F15", "F15"},
    {"F16", "F16"},        {"F17", "F17"},
    {"F18", "F18"},        {"F19", "F19"},
    {"F20", "F20"},        {"F21", "F21"},
    {"F22", "F22"},        {"F23", "F23"},
    {"F24", "F24"},        {"Backspace", "Backspace"},
    {"Enter", "Enter"},    {"Space", "Space"},
    {"Tab", "Tab"},        {"Delete", "Delete"},
    {"End", "End"},        {"Home", "Home"},
    {"Insert", "Insert"},  {"PageDown", "PageDown"},
    {"PageUp", "PageUp"},  {"Escape", "Escape"},
    {"Up", "ArrowUp"},     {"Down", "ArrowDown"},
    {"Left", "ArrowLeft"}, {"Right", "ArrowRight"},
});

} // namespace

std::optional<GrabKey> to_grab_key(const Accelerator& accelerator, bool allow_super)
{
    std::uint32_t flags = 0;
    for (const auto& modifier : accelerator.modifiers) {
        if (modifier.side != ModifierSide::Either)
            return std::nullopt;
        switch (modifier.kind) {
        case ModifierKind::Control: flags |= kGrabControl; break;
        case ModifierKind::Shift: flags |= kGrabShift; break;
        case ModifierKind::Alt: flags |= kGrabAlt; break;
        case ModifierKind::Super:
            if (!allow_super)
                return std::nullopt;
            flags |= kGrabSuper;
            break;
        }
    }
    if (!accelerator.key)
        return std::nullopt;
    const auto name = key_name(*accelerator.key);
    if (!name)
        return std::nullopt;
    for (std::uint32_t index = 0; index < kGrabCodes.size(); ++index)
        if (kGrabCodes[index].first == *name)
            return GrabKey{flags, kGrabCodes[index].second, flags << 16 | index, *accelerator.key};
    return std::nullopt;
}

} // namespace ov::hotkey
