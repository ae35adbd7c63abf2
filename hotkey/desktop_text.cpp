#include "hotkey/desktop_text.hpp"

#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

namespace ov::hotkey {

namespace {

std::string_view modifier_text(Modifier modifier)
{
    switch (modifier.kind) {
    case ModifierKind::Control:
        return modifier.side == ModifierSide::Left ? "LeftControl"
               : modifier.side == ModifierSide::Right ? "RightControl"
                                                       : "Control";
    case ModifierKind::Shift:
        return modifier.side == ModifierSide::Left ? "LeftShift"
               : modifier.side == ModifierSide::Right ? "RightShift"
                                                       : "Shift";
    case ModifierKind::Alt:
        return modifier.side == ModifierSide::Left ? "LeftAlt" : modifier.side == ModifierSide::Right ? "AltGr" : "Alt";
    case ModifierKind::Super: return "Super";
    }
    return "Super";
}

struct WordKeysym {
    std::string_view name;
    xkb_keysym_t keysym;
};

constexpr std::array kWordKeysyms{
    WordKeysym{"Space", XKB_KEY_space},   WordKeysym{"Enter", XKB_KEY_Return},
    WordKeysym{"Escape", XKB_KEY_Escape}, WordKeysym{"PageUp", XKB_KEY_Prior},
    WordKeysym{"PageDown", XKB_KEY_Next}, WordKeysym{"Backspace", XKB_KEY_BackSpace},
    WordKeysym{"Tab", XKB_KEY_Tab},       WordKeysym{"Delete", XKB_KEY_Delete},
    WordKeysym{"Insert", XKB_KEY_Insert}, WordKeysym{"Home", XKB_KEY_Home},
    WordKeysym{"End", XKB_KEY_End},       WordKeysym{"Up", XKB_KEY_Up},
    WordKeysym{"Down", XKB_KEY_Down},     WordKeysym{"Left", XKB_KEY_Left},
    WordKeysym{"Right", XKB_KEY_Right},
};

xkb_keysym_t keysym_of(std::string_view name)
{
    if (name.size() == 1) {
        // Letters are bound by their lower-case keysym; digits and punctuation by their own.
        char c = name.front();
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        return xkb_utf32_to_keysym(static_cast<std::uint32_t>(static_cast<unsigned char>(c)));
    }
    if (name.size() <= 3 && name.front() == 'F' && name[1] >= '1' && name[1] <= '9') {
        unsigned n = 0;
        for (char c : name.substr(1))
            n = n * 10 + static_cast<unsigned>(c - '0');
        return static_cast<xkb_keysym_t>(XKB_KEY_F1 + n - 1);
    }
    for (const auto& entry : kWordKeysyms)
        if (entry.name == name)
            return entry.keysym;
    return XKB_KEY_NoSymbol; // Fn and the mouse buttons
}

} // namespace

std::string accelerator_text(const Accelerator& accelerator)
{
    std::string text;
    auto append = [&text](std::string_view name) {
        if (!text.empty())
            text += '+';
        text += name;
    };
    for (const auto& modifier : accelerator.modifiers)
        append(modifier_text(modifier));
    if (accelerator.key) {
        if (auto name = key_name(*accelerator.key))
            append(*name);
        else
            append(fmt::format("Code{}", *accelerator.key));
    }
    return text;
}

std::optional<std::string> key_to_keysym(KeyCode code)
{
    const auto name = key_name(code);
    if (!name)
        return std::nullopt;
    const auto keysym = keysym_of(*name);
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    std::array<char, 64> buffer{};
    if (xkb_keysym_get_name(keysym, buffer.data(), buffer.size()) <= 0)
        return std::nullopt;
    return std::string(buffer.data());
}

} // namespace ov::hotkey
