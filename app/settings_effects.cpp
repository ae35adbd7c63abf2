/*
 * Builds the callbacks through which settings changes reach the rest of the application, and wires
 * a PreferenceSync to sign-ins first and local changes second.
 */
#include "app/settings_effects.hpp"

#include "app/app_state.hpp"
#include "core/audio/recording_store.hpp"

namespace ov::app {

settings::SyncEffects settings_effects(const std::shared_ptr<App>& app)
{
    std::weak_ptr<App> weak = app;
    return {
        .emit_to_main =
            [weak](std::string_view name, settings::Json payload) {
                // The application is looked up at each event, so this callback does not keep it
                // alive; the recordings callback below needs only its own copy of the folder path.
                if (auto app = weak.lock())
                    app->main_page_events.emit(name, std::move(payload));
            },
        .delete_saved_recordings = [folder = app->data_folder /
                                             "recordings"] { ov::core::audio::prune_saved_recordings(folder, {}); },
    };
}

std::shared_ptr<settings::PreferenceSync> make_preference_sync(const std::shared_ptr<App>& app)
{
    auto sync = settings::PreferenceSync::create(
        {.runtime = &app->runtime, .settings = app->settings, .api = app->api, .effects = settings_effects(app)});
    sync->follow_sign_ins(app->auth->session_state().subscribe());
    sync->follow_local_changes();
    return sync;
}

} // namespace ov::app
