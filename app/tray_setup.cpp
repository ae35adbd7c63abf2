/*
 * Connects the tray to the application: make_tray supplies the functions through which the tray
 * reads application state and reports a chosen item. A choice arrives as a typed identifier and is
 * visited by TrayAction, which shows the window, quits, handles the kept recording or changes a
 * setting. A changed setting is stored first, then announced to its followers, then reported to
 * the main page as an event. Announcing the Menu topic is also what moves the tick, since the tray
 * rebuilds its menu on it.
 */
#include "app/tray_setup.hpp"

#include "app/app_state.hpp"
#include "app/window/main_window.hpp"
#include "app/quit_request.hpp"
#include "app/tray/menu_model.hpp"
#include "app/tray/tray.hpp"
#include "core/config/manager.hpp"
#include "core/config/settings_enums.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ov::app {

namespace {

using ov::core::SettingsTopic;
namespace tray_id = tray::tray_id;

// What one chosen menu item does.
struct TrayAction {
    // A plain reference is enough because the visitor lives only within the chosen callback, which
    // holds a shared pointer to the application meanwhile.
    App& app;

    void show(const char* reason) const
    {
        // Without a main window this does nothing; a settings item still emits its navigation
        // event afterwards.
        if (const auto window = app.main_window.get())
            window->show(reason);
    }
    void show_settings(const char* reason) const
    {
        show(reason);
        app.main_page_events.emit("navigate-to-settings", nullptr);
    }

    void operator()(const tray_id::Show&) const { show("tray-menu"); }
    void operator()(const tray_id::Settings&) const { show_settings("tray-settings"); }
    void operator()(const tray_id::ManageLanguages&) const { show_settings("tray-manage-languages"); }
    void operator()(const tray_id::Quit&) const { request_quit(app, "tray"); }
    void operator()(const tray_id::Retry&) const { app.recording_ports.kept_takes->retry_from_tray(); }
    void operator()(const tray_id::Dismiss&) const { app.recording_ports.kept_takes->dismiss_from_tray(); }
    // A language choice always acts, even when it is the current one.
    void operator()(const tray_id::Language& language) const
    {
        // The new value must be stored before the announcement, because followers such as the menu
        // read the settings again and would otherwise show the old one.
        app.settings->set_language(language.code);
        app.settings->announce({SettingsTopic::Upload, SettingsTopic::Menu});
        app.main_page_events.emit("language-changed", language.code);
        // The keyboard's language can have changed since it was last read, so choosing to follow
        // it asks for a fresh reading.
        if (language.code == "keyboard")
            app.recording_ports.keyboard_language->spawn_keyboard_language_refresh();
    }
    void operator()(const tray_id::Tone& tone) const
    {
        // Choosing the tone already set ends here, so it causes no upload, menu rebuild or page
        // event.
        if (app.settings->get_tone_preset() == tone.preset)
            return;
        app.settings->set_tone_preset(tone.preset);
        app.settings->announce({SettingsTopic::Upload, SettingsTopic::Menu});
        app.main_page_events.emit("tone-changed", std::string(ov::core::to_string(tone.preset)));
    }
    // The microphone is this machine's own choice: it is not uploaded.
    void operator()(const tray_id::Microphone& microphone) const
    {
        // An empty device stands for the system default, so choosing the default while none is set
        // also ends here.
        if (app.settings->get_input_device() == microphone.device)
            return;
        app.settings->set_input_device(microphone.device);
        app.settings->announce({SettingsTopic::Menu});
        app.main_page_events.emit("input-device-changed", microphone.device);
    }
};

} // namespace

std::shared_ptr<tray::Tray> make_tray(const std::shared_ptr<App>& app)
{
    // The callbacks live as long as the tray, so they hold the application weakly and do not keep
    // it alive. Once it is gone they report no language, no microphones and nothing to retry, and
    // a choice is ignored.
    const std::weak_ptr<App> weak = app;
    tray::TrayNeighbours neighbours{
        .keyboard_language =
            [weak] {
                std::optional<std::string> language;
                if (auto app = weak.lock()) {
                    // Declared after the shared pointer, so the lock is released before that
                    // reference is, and the mutex cannot be destroyed while held.
                    std::lock_guard lock(app->keyboard_language_mutex);
                    language = app->keyboard_language;
                }
                return language;
            },
        .microphones =
            [weak] {
                std::vector<std::pair<std::string, std::string>> microphones;
                if (auto app = weak.lock()) {
                    std::lock_guard lock(app->microphones_mutex);
                    microphones = app->microphones;
                }
                return microphones;
            },
        .can_retry =
            [weak] {
                auto app = weak.lock();
                // Neither mutex is taken here, which keeps the rule that can_retry is called with
                // no lock held: the check may itself trigger a menu refresh.
                return app && app->recording_ports.kept_takes->has_retryable_take();
            },
        .chosen =
            [weak](const tray::TrayMenuId& id) {
                if (auto app = weak.lock())
                    std::visit(TrayAction{*app}, id);
            },
    };
    // The desktop argument is left at its default, so the real library, image folder and tray host
    // are used.
    return tray::Tray::create(app->runtime, app->settings, std::move(neighbours));
}

} // namespace ov::app
