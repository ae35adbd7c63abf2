#pragma once

#include <memory>

namespace ov::app {

struct App;

// Applies the appearance setting to the toolkit: a light appearance drops a
// "-dark" theme variant, and the dark-theme preference follows the setting.
// Any thread: the toolkit part is posted to the main thread.
void apply_appearance(App& app);

// Applies the appearance again after each announced choice of it, for as long as the application lives.
void follow_appearance_setting(const std::shared_ptr<App>& app);

// Keeps the toolkit's dark-theme preference in line with the setting when the
// desktop flips it. Main thread, once.
void follow_dark_theme_preference(const std::shared_ptr<App>& app);

} // namespace ov::app
