#pragma once

// What a change of the settings does to the rest of the application beyond
// what reaches the followers of the settings, whether a page made it or a
// download from the web service: events to the main page and the saved
// recordings, which must see every change. The same effects serve the settings
// commands and the synchronisation of the settings.

#include "app/settings/preference_sync.hpp"

#include <memory>

namespace ov::app {

struct App;

// Each effect holds the application weakly and does nothing once it is gone.
settings::SyncEffects settings_effects(const std::shared_ptr<App>& app);

// The synchronisation of the settings: it downloads at each sign-in and
// uploads after local changes from then on.
std::shared_ptr<settings::PreferenceSync> make_preference_sync(const std::shared_ptr<App>& app);

} // namespace ov::app
