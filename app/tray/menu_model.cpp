/*
 * Turns a snapshot of the tray's state into a list of menu items, and item identifiers into text
 * and back. build_tray_menu assembles the top level and takes the three submenus from the helpers
 * above it. Each item that can be chosen holds a typed identifier; item_identifier writes it as
 * text for the native menu, and parse_tray_menu_id turns that text back when the item is chosen.
 * The two directions must agree on every word and prefix, or a chosen item is dropped. Nothing
 * here keeps state between calls.
 */
#include "app/tray/menu_model.hpp"

#include "core/config/language_table.hpp"
#include "core/config/settings_enums.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ov::app::tray {

namespace {

using ov::core::TonePreset;

// A code without a display name is shown as the code itself, so the row is never left without a
// label.
std::string language_label(const std::string& code)
{
    return std::string(ov::core::language_display_name(code).value_or(code));
}

std::string tone_text(TonePreset preset)
{
    return std::string(ov::core::to_string(preset));
}

TrayMenuItem separator()
{
    return {SeparatorEntry{}};
}

TrayMenuItem check(std::string label, std::optional<TrayMenuId> id, bool checked)
{
    return {CheckEntry{std::move(label), std::move(id), checked}};
}

std::vector<TrayMenuItem> language_items(const TrayMenuState& state)
{
    std::vector<TrayMenuItem> items;
    // Following the keyboard is itself a stored language value, so this flag decides the tick of
    // the first row and, with fewer than two favourites, the opposite tick of the row below.
    const bool keyboard = state.language == "keyboard";
    items.push_back(check(state.keyboard_language ? fmt::format("Follow my keyboard language ({})",
                                                                language_label(*state.keyboard_language))
                                                  : std::string("Follow my keyboard language"),
                          tray_id::Language{"keyboard"}, keyboard));
    items.push_back(separator());
    // With no favourite or just one there is nothing to pick between, so the row has no identifier
    // and merely shows the state. With the one favourite "de" and language "de" its row is ticked;
    // with language "keyboard" it is not.
    if (state.favorites.empty()) {
        items.push_back(check("Automatic", std::nullopt, !keyboard));
    } else if (state.favorites.size() == 1) {
        items.push_back(check(language_label(state.favorites.front()), std::nullopt, !keyboard));
    } else {
        // From two favourites on, each row can be chosen and is compared with the stored value by
        // itself: favourites "de" and "en" with language "en" tick the "en" row alone.
        items.push_back(check("Automatic", tray_id::Language{"auto"}, state.language == "auto"));
        for (const auto& code : state.favorites)
            items.push_back(check(language_label(code), tray_id::Language{code}, state.language == code));
    }
    items.push_back(separator());
    items.push_back({MenuEntry{"Manage languages\u2026", tray_id::ManageLanguages{}}});
    return items;
}

std::vector<TrayMenuItem> tone_items(const TrayMenuState& state)
{
    std::vector<TrayMenuItem> items;
    // The label is display text only; the identifier carries the preset, so rewording a label
    // leaves the choice working.
    for (const auto& [label, preset] :
         {std::pair{"Normal", TonePreset::Formal}, std::pair{"Casual", TonePreset::Casual},
          std::pair{"Very Casual", TonePreset::VeryCasual}})
        items.push_back(check(label, tray_id::Tone{preset}, state.tone == preset));
    return items;
}

std::vector<TrayMenuItem> microphone_items(const TrayMenuState& state)
{
    // With no device known there is nothing to choose, so the default is shown ticked and
    // disabled, whatever input_device holds.
    if (state.microphones.empty())
        return {check("Default System Microphone", std::nullopt, true)};
    // A stored device that is not in the list, such as one unplugged since, ticks the default row
    // instead. The stored setting is not touched.
    const bool listed =
        std::ranges::any_of(state.microphones, [&](const auto& m) { return m.first == state.input_device; });
    std::vector<TrayMenuItem> items{check("Default System Microphone", tray_id::Microphone{""}, !listed)};
    for (const auto& [device, label] : state.microphones)
        items.push_back(check(label, tray_id::Microphone{device}, device == state.input_device));
    return items;
}

} // namespace

std::string to_text(const TrayMenuId& id)
{
    // std::visit needs an overload for every alternative, so a new identifier type fails to
    // compile until it gets its text here. The parser below gives no such warning and must be
    // extended by hand.
    struct Text {
        std::string operator()(const tray_id::Show&) const { return "show"; }
        std::string operator()(const tray_id::Language& l) const { return "lang:" + l.code; }
        std::string operator()(const tray_id::ManageLanguages&) const { return "lang-manage"; }
        std::string operator()(const tray_id::Tone& t) const { return "tone:" + tone_text(t.preset); }
        std::string operator()(const tray_id::Microphone& m) const { return "mic:" + m.device; }
        std::string operator()(const tray_id::Settings&) const { return "settings"; }
        std::string operator()(const tray_id::Quit&) const { return "quit"; }
        std::string operator()(const tray_id::Retry&) const { return "retry"; }
        std::string operator()(const tray_id::Dismiss&) const { return "dismiss"; }
    };
    return std::visit(Text{}, id);
}

std::optional<TrayMenuId> parse_tray_menu_id(std::string_view text)
{
    if (text == "show")
        return tray_id::Show{};
    if (text == "quit")
        return tray_id::Quit{};
    if (text == "retry")
        return tray_id::Retry{};
    if (text == "dismiss")
        return tray_id::Dismiss{};
    if (text == "settings")
        return tray_id::Settings{};
    if (text == "lang-manage")
        return tray_id::ManageLanguages{};
    // The split is at the first colon, so a device name may contain colons itself: "mic:hw:1"
    // gives the prefix "mic" and the device "hw:1". "mic:" gives an empty device, the system
    // default.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto prefix = text.substr(0, colon);
    const std::string argument(text.substr(colon + 1));
    if (prefix == "mic")
        return tray_id::Microphone{argument};
    if (prefix == "lang")
        return tray_id::Language{argument};
    // An unknown tone is not rejected but read as Formal.
    if (prefix == "tone")
        return tray_id::Tone{argument == "veryCasual" ? TonePreset::VeryCasual
                             : argument == "casual"   ? TonePreset::Casual
                                                      : TonePreset::Formal};
    // Disabled rows end here: "disabled:2" has a colon, but its prefix matches none of the three.
    return std::nullopt;
}

std::vector<TrayMenuItem> build_tray_menu(const TrayMenuState& state)
{
    std::vector<TrayMenuItem> items{{MenuEntry{"Show window", tray_id::Show{}}}};
    // The kept recording's group brings its own leading separator, so the menu has no doubled
    // separator when the group is absent.
    if (state.can_retry) {
        items.push_back(separator());
        items.push_back({MenuEntry{"Retry last recording", tray_id::Retry{}}});
        items.push_back({MenuEntry{"Dismiss last recording", tray_id::Dismiss{}}});
    }
    items.push_back(separator());
    items.push_back({SubmenuEntry{"Language", language_items(state)}});
    items.push_back({SubmenuEntry{"Tone", tone_items(state)}});
    items.push_back({SubmenuEntry{"Microphone", microphone_items(state)}});
    items.push_back(separator());
    items.push_back({MenuEntry{"Settings", tray_id::Settings{}}});
    items.push_back(separator());
    items.push_back({MenuEntry{"Quit", tray_id::Quit{}}});
    return items;
}

// Only a check row without an identifier uses the position, which tells disabled rows of one list
// apart. Separators and submenus give an empty text.
std::string item_identifier(const TrayMenuItem& item, std::size_t position)
{
    if (const auto* entry = std::get_if<MenuEntry>(&item.entry))
        return to_text(entry->id);
    if (const auto* entry = std::get_if<CheckEntry>(&item.entry))
        return entry->id ? to_text(*entry->id) : fmt::format("disabled:{}", position);
    return {};
}

} // namespace ov::app::tray
