#include "app/tray_menu.hpp"

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/main_window.hpp"
#include "app/quit_request.hpp"
#include "app/settings/preference_sync.hpp"
#include "app/tray.hpp"
#include "core/config/policy.hpp"
#include "core/config/settings_enums.hpp"
#include "core/config/settings_follower.hpp"
#include "webview/main_thread.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace ov::app {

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
    if (!tray)
        return;
    auto items = std::make_shared<std::vector<TrayMenuItem>>(build_tray_menu(collect_tray_menu_state(app)));
    ov::webview::post_to_main([tray, items] { tray->replace_menu(*items); });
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
        emit_json_to_main(app, "tone-changed", std::string(ov::core::to_string(tone.preset)));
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
