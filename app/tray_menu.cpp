/*
 * Gathers the menu's snapshot from the application's settings, its locked fields and the kept
 * recordings, and hands the rebuilt items to the main thread, both on request and after each
 * change of the Menu settings topic.
 */
#include "app/tray_menu.hpp"

#include "app/app_state.hpp"
#include "app/tray.hpp"
#include "core/config/policy.hpp"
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
        // Each mutex is held just for its own copy and never together with the other, so no lock
        // order arises between them.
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
    // A reference of its own keeps the icon alive until the posted task has run.
    auto tray = app.tray.get();
    if (!tray)
        return;
    auto items = std::make_shared<std::vector<TrayMenuItem>>(build_tray_menu(collect_tray_menu_state(app)));
    ov::webview::post_to_main([tray, items] { tray->replace_menu(*items); });
}

void follow_menu_settings(const std::shared_ptr<App>& app)
{
    // The weak pointer keeps the subscription from prolonging the application's life.
    ov::core::follow_settings(app->runtime, *app->settings, ov::core::SettingsTopic::Menu, std::weak_ptr<App>(app),
                              [](App& app, const ov::core::SettingsChange&) { refresh_tray_menu(app); });
}

} // namespace ov::app
