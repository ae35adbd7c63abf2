/*
 * Turns a registered hotkey into the identifier, description and trigger text of a portal
 * shortcut, and reads the registration id back out of such an identifier. Both directions rely on
 * the same prefix and on the dash after the number, so they must change together.
 */
#include "hotkey/portal/shortcuts.hpp"

#include "hotkey/desktop_text.hpp"

#include <charconv>
#include <vector>

namespace ov::hotkey::portal {

namespace {

constexpr std::string_view kPrefix = "orvane-";

std::string_view trigger_name(ModifierKind kind)
{
    switch (kind) {
    case ModifierKind::Control: return "CTRL";
    case ModifierKind::Shift: return "SHIFT";
    case ModifierKind::Alt: return "ALT";
    case ModifierKind::Super: return "LOGO";
    }
    // Reached just by a value that matches no case above.
    return "CTRL";
}

} // namespace

// The identifier and description are complete on each return. The trigger stays empty for a hotkey
// without a key, or with a key that has no keysym.
PortalShortcut portal_shortcut(std::uint32_t id, const Accelerator& accelerator)
{
    const std::string text = accelerator_text(accelerator);
    PortalShortcut shortcut{std::string(kPrefix) + std::to_string(id) + "-" + text, "Orvane: " + text, std::nullopt};
    if (!accelerator.key)
        return shortcut;
    auto keysym = key_to_keysym(*accelerator.key);
    if (!keysym)
        return shortcut;
    std::string trigger;
    for (const auto& modifier : accelerator.modifiers) {
        trigger += trigger_name(modifier.kind);
        trigger += '+';
    }
    shortcut.preferred_trigger = trigger + *keysym;
    return shortcut;
}

std::optional<std::uint32_t> parse_shortcut_id(std::string_view text)
{
    if (!text.starts_with(kPrefix))
        return std::nullopt;
    text.remove_prefix(kPrefix.size());
    // The text after this dash is not checked: "orvane-7-" gives 7, but "orvane-7" gives none.
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto number = text.substr(0, dash);
    // `from_chars` takes no plus sign, so one is removed here; the digit test below then refuses
    // "++7" and "-7".
    if (number.starts_with('+'))
        number.remove_prefix(1);
    if (number.empty() || number.front() < '0' || number.front() > '9')
        return std::nullopt;
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
    // 4294967296 fails as out of range, and "12x" fails because parsing stops before its end.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return id;
}

std::string quoted_list(const std::vector<std::string>& ids)
{
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += '"';
        for (const char c : ids[i]) {
            // Escaping both characters keeps a quote inside an identifier from looking like its
            // end.
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "]";
}

} // namespace ov::hotkey::portal
