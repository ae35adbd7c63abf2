#include "app/tray_menu.hpp"

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/main_window.hpp"
#include "app/quit.hpp"
#include "app/settings/preference_sync.hpp"
#include "app/tray.hpp"
#include "core/config/language_table.hpp"
#include "core/config/policy.hpp"
#include "core/config/settings_enums.hpp"
#include "core/config/settings_follower.hpp"
#include "webview/main_thread.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ov::app {

namespace {

using ov::core::TonePreset;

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
    const bool keyboard = state.language == "keyboard";
    items.push_back(check(state.keyboard_language
                              ? fmt::format("Follow my keyboard language ({})", language_label(*state.keyboard_language))
                              : std::string("Follow my keyboard language"),
                          tray_id::Language{"keyboard"}, keyboard));
    items.push_back(separator());
    if (state.favorites.empty()) {
        items.push_back(check("Automatic", std::nullopt, !keyboard));
    } else if (state.favorites.size() == 1) {
        items.push_back(check(language_label(state.favorites.front()), std::nullopt, !keyboard));
    } else {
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
    for (const auto& [label, preset] : {std::pair{"Normal", TonePreset::Formal}, std::pair{"Casual", TonePreset::Casual},
                                        std::pair{"Very Casual", TonePreset::VeryCasual}})
        items.push_back(check(label, tray_id::Tone{preset}, state.tone == preset));
    return items;
}

std::vector<TrayMenuItem> microphone_items(const TrayMenuState& state)
{
    if (state.microphones.empty())
        return {check("Default System Microphone", std::nullopt, true)};
    const bool listed = std::ranges::any_of(state.microphones, [&](const auto& m) { return m.first == state.input_device; });
    std::vector<TrayMenuItem> items{check("Default System Microphone", tray_id::Microphone{""}, !listed)};
    for (const auto& [device, label] : state.microphones)
        items.push_back(check(label, tray_id::Microphone{device}, device == state.input_device));
    return items;
}

} // namespace

std::string to_text(const TrayMenuId& id)
{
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
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto prefix = text.substr(0, colon);
    const std::string argument(text.substr(colon + 1));
    if (prefix == "mic")
        return tray_id::Microphone{argument};
    if (prefix == "lang")
        return tray_id::Language{argument};
    if (prefix == "tone")
        return tray_id::Tone{argument == "veryCasual" ? TonePreset::VeryCasual
                             : argument == "casual"   ? TonePreset::Casual
                                                      : TonePreset::Formal};
    return std::nullopt;
}

std::vector<TrayMenuItem> build_tray_menu(const TrayMenuState& state)
{
    std::vector<TrayMenuItem> items{{MenuEntry{"Show window", tray_id::Show{}}}};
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

std::string item_identifier(const TrayMenuItem& item, std::size_t position)
{
    if (const auto* entry = std::get_if<MenuEntry>(&item.entry))
        return to_text(entry->id);
    if (const auto* entry = std::get_if<CheckEntry>(&item.entry))
        return entry->id ? to_text(*entry->id) : fmt::format("disabled:{}", position);
    return {};
}

TrayMenuState collect_tray_menu_state(App& app)
{
    TrayMenuState state;
    auto& settings = *app.settings;
    state.language = settings.get_language_setting();
    state.favorites = ov::core::dedupe_favorite_languages(settings.get_favorite_languages());
    {
        std::lock_guard keyboard(app.keyboard_language_mutex);
        state.keyboard_language = app.keyboard_language;
    }
    state.tone = settings.get_tone_preset();
    {
        std::lock_guard microphones(app.microphones_mutex);
        state.microphones = app.microphones;
    }
    state.input_device = settings.get_input_device();
    // Held no lock: reading the kept take may drop a stale one, which rebuilds this menu.
    state.can_retry = app.recording_ports.kept_takes->has_retryable_take();
    return state;
}

void refresh_tray_menu(App& app)
{
    auto tray = app.tray.get();
    if (!tray || !*tray)
        return;
    auto items = std::make_shared<std::vector<TrayMenuItem>>(build_tray_menu(collect_tray_menu_state(app)));
    ov::webview::post_to_main([tray = *tray, items] { tray->replace_menu(*items); });
}

void follow_menu_settings(const std::shared_ptr<App>& app)
{
    ov::core::follow_settings(app->runtime, *app->settings, ov::core::SettingsTopic::Menu, std::weak_ptr<App>(app),
                              [](App& app, const ov::core::SettingsChange&) { refresh_tray_menu(app); });
}

namespace {

// What one chosen menu item does.
struct TrayAction {
    App& app;
    std::shared_ptr<App> shared;

    void schedule_upload() const
    {
        if (app.preference_sync)
            app.preference_sync->schedule_upload();
    }
    void show_settings(const char* reason) const
    {
        show_main_window(shared, reason);
        emit_to_main_window(app, "navigate-to-settings", nullptr);
    }

    void operator()(const tray_id::Show&) const { show_main_window(shared, "tray-menu"); }
    void operator()(const tray_id::Settings&) const { show_settings("tray-settings"); }
    void operator()(const tray_id::ManageLanguages&) const { show_settings("tray-manage-languages"); }
    void operator()(const tray_id::Quit&) const { request_quit(app, "tray"); }
    void operator()(const tray_id::Retry&) const { app.recording_ports.kept_takes->retry_from_tray(); }
    void operator()(const tray_id::Dismiss&) const { app.recording_ports.kept_takes->dismiss_from_tray(); }
    // A language choice always acts, even when it is the current one.
    void operator()(const tray_id::Language& language) const
    {
        app.settings->set_language(language.code);
        schedule_upload();
        emit_json_to_main(app, "language-changed", language.code);
        if (language.code == "keyboard")
            app.recording_ports.keyboard_language->spawn_keyboard_language_refresh();
        refresh_tray_menu(app);
    }
    void operator()(const tray_id::Tone& tone) const
    {
        if (app.settings->get_tone_preset() == tone.preset)
            return;
        app.settings->set_tone_preset(tone.preset);
        schedule_upload();
        refresh_tray_menu(app);
        emit_json_to_main(app, "tone-changed", tone_text(tone.preset));
    }
    // The microphone is this machine's own choice: it is not uploaded.
    void operator()(const tray_id::Microphone& microphone) const
    {
        if (app.settings->get_input_device() == microphone.device)
            return;
        app.settings->set_input_device(microphone.device);
        refresh_tray_menu(app);
        emit_to_main_window(app, "input-device-changed", microphone.device);
    }
};

} // namespace

void handle_tray_menu_event(App& app, std::string_view identifier)
{
    const auto id = parse_tray_menu_id(identifier);
    if (!id)
        return;
    auto shared = app.framework.state().get<App>();
    if (!shared)
        return;
    std::visit(TrayAction{app, std::move(shared)}, *id);
}

} // namespace ov::app
