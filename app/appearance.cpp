#include "app/appearance.hpp"

#include "app/app_state.hpp"
#include "core/config/settings_follower.hpp"
#include "webview/main_thread.hpp"

#include <gtk/gtk.h>

namespace ov::app {

namespace {

using ov::core::Appearance;

// Which toolkit settings hold a value of ours rather than the desktop's. Giving
// one back to the desktop makes the toolkit load its theme again (tens of
// milliseconds on the main thread), so a setting we never changed is left alone.
// Main thread only.
struct InstalledSettings {
    bool theme_name = false;
    bool prefer_dark = false;
};

InstalledSettings& installed()
{
    static InstalledSettings settings;
    return settings;
}

void give_back_to_desktop(GtkSettings* settings, const char* property, bool& ours)
{
    if (!ours)
        return;
    gtk_settings_reset_property(settings, property);
    ours = false;
}

void adjust_theme_name(bool light)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    // Back to the desktop's own theme first, then drop its dark variant for a light appearance.
    give_back_to_desktop(settings, "gtk-theme-name", installed().theme_name);
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    const std::string theme = name ? name : "";
    g_free(name);
    if (light && (theme.ends_with("-dark") || theme.ends_with("-Dark"))) {
        g_object_set(settings, "gtk-theme-name", theme.substr(0, theme.size() - 5).c_str(), nullptr);
        installed().theme_name = true;
    }
}

void set_prefer_dark(std::optional<bool> dark)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    if (dark) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
        installed().prefer_dark = true;
    } else {
        give_back_to_desktop(settings, "gtk-application-prefer-dark-theme", installed().prefer_dark);
    }
}

} // namespace

void apply_appearance(App& app)
{
    const Appearance appearance = app.settings->user_config().appearance;
    ov::webview::post_to_main([appearance] {
        adjust_theme_name(appearance == Appearance::Light);
        // The application theme: light or dark as set; "system" follows the desktop.
        set_prefer_dark(appearance == Appearance::System ? std::nullopt
                                                         : std::optional<bool>(appearance == Appearance::Dark));
    });
}

void follow_appearance_setting(const std::shared_ptr<App>& app)
{
    ov::core::follow_settings(app->runtime, *app->settings, ov::core::SettingsTopic::Appearance,
                              std::weak_ptr<App>(app),
                              [](App& app, const ov::core::SettingsChange&) { apply_appearance(app); });
}

void follow_dark_theme_preference(const std::shared_ptr<App>& app)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    auto* weak = new std::weak_ptr<App>(app);
    g_signal_connect_data(
        settings, "notify::gtk-application-prefer-dark-theme",
        G_CALLBACK(+[](GtkSettings* s, GParamSpec*, gpointer data) {
            auto app = static_cast<std::weak_ptr<App>*>(data)->lock();
            if (!app)
                return;
            const Appearance appearance = app->settings->user_config().appearance;
            if (appearance == Appearance::System)
                return;
            gboolean dark = FALSE;
            g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
            const bool wanted = appearance == Appearance::Dark;
            if (bool(dark) != wanted)
                set_prefer_dark(wanted);
        }),
        weak, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<App>*>(data); }, GConnectFlags(0));
}

} // namespace ov::app
