/*
 * Joins the indicator to the application at set-up. make_indicator works out the platform facts,
 * builds the GTK surface, starts the indicator's thread with its callbacks, and then ties surface,
 * page hooks and colour settings to the resulting handle. Work for the indicator's state is posted
 * to that handle and not done in place. The callbacks hold the application weakly and do nothing,
 * or return a default, once it is gone.
 */
#include "app/indicator_setup.hpp"

#include "app/app_state.hpp"
#include "app/correction/service.hpp"
#include "app/window/window_events.hpp"
#include "app/indicator/native.hpp"
#include "app/indicator/operations.hpp"
#include "app/indicator/page_link.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator/window.hpp"
#include "app/recording/controller.hpp"
#include "core/audio/pipeline.hpp"
#include "core/config/settings_follower.hpp"
#include "core/log/log.hpp"

#include <cstdlib>

namespace ov::app {

namespace {

// Does not return, which is why callers may use their handle after the check without another test.
[[noreturn]] void missing(std::string_view what)
{
    ov::log::get("orvane_lib::Indicator")->error("{}", what);
    std::abort();
}

indicator::Compositor compositor_of(ov::platform::DesktopKind kind)
{
    switch (kind) {
    case ov::platform::DesktopKind::Hyprland: return indicator::Compositor::Hyprland;
    case ov::platform::DesktopKind::Sway: return indicator::Compositor::Sway;
    default: return indicator::Compositor::Other;
    }
}

} // namespace

indicator::PlatformFacts indicator_platform_facts(const ov::platform::SessionInfo& session,
                                                  const std::optional<std::string>& window_manager)
{
    if (session.native_wayland_ui)
        return {.wayland_session = session.is_wayland,
                .native_wayland_ui = true,
                .compositor = compositor_of(session.desktop_kind)};
    // i3 and dwm get both override_redirect and shape_visible, Cosmic only the first, other
    // desktops neither. An absent window manager name equals neither string, so it counts as not
    // bare.
    const bool bare = window_manager == "i3" || window_manager == "dwm";
    return {
        .wayland_session = session.is_wayland,
        .native_wayland_ui = false,
        .override_redirect = bare || session.desktop_kind == ov::platform::DesktopKind::Cosmic,
        .shape_visible = bare,
        .compositor = compositor_of(session.desktop_kind),
    };
}

namespace {

indicator::IndicatorCallbacks callbacks(const std::weak_ptr<App>& weak)
{
    return {
        .gradient_source =
            [weak] {
                auto app = weak.lock();
                return app ? app->settings->get_waveform_gradient() : ov::core::WaveformGradient{};
            },
        .suggestion_veto =
            [weak] {
                auto app = weak.lock();
                if (!app)
                    return false;
                auto controller = app->recording_controller.get();
                // True while a recording runs or is starting; without an application or a
                // controller there is no veto.
                return controller && (controller->is_recording() || controller->is_recording_starting());
            },
        // The suggestion leaves the queue first; its records stay.
        .suggestion_timeout =
            [weak](const std::string& session) {
                auto app = weak.lock();
                if (app && app->correction)
                    app->correction->clear_queued_suggestion();
                // The hide is posted even when there is no correction service. The session goes
                // along by value, because the task may run after this callback has returned.
                if (app)
                    indicator_handle(*app).post([session](indicator::IndicatorState& s) {
                        indicator::hide_indicator_if_current(s, session, "dictionary-suggestion-timeout");
                    });
            },
    };
}

// The indicator window's page news reaches the indicator through the window's
// own handlers; every other window's goes to the hooks set before.
void follow_indicator_page(App& app)
{
    auto& framework = app.framework;
    // The old hook is captured before the assignment replaces it, and may be empty. Code that sets
    // these hooks later must wrap them in the same way, or this filter is lost.
    framework.on_page_load = [previous = framework.on_page_load](const std::string& label, ov::webview::PageLoad load) {
        if (label != indicator::kIndicatorLabel && previous)
            previous(label, load);
    };
    framework.on_page_process_ended = [previous = framework.on_page_process_ended](const std::string& label,
                                                                                   const std::string& reason) {
        if (label != indicator::kIndicatorLabel && previous)
            previous(label, reason);
    };
}

} // namespace

std::shared_ptr<indicator::IndicatorHandle> make_indicator(const std::shared_ptr<App>& app)
{
    const std::weak_ptr<App> weak = app;
    // The X11 window manager is asked for only when the window is not drawn natively on Wayland.
    const auto facts = indicator_platform_facts(
        app->session, app->session.native_wayland_ui ? std::nullopt : indicator::x11_window_manager_name());
    auto surface = std::make_shared<indicator::GtkIndicatorSurface>(
        app->framework, facts, [weak](std::string_view event, const nlohmann::ordered_json& payload) {
            if (auto app = weak.lock())
                window::emit_to_window(app->framework, indicator::kIndicatorLabel, event, payload);
        });
    std::shared_ptr<indicator::IndicatorHandle> handle;
    try {
        handle = indicator::IndicatorHandle::start({
            .facts = facts,
            .surface = surface,
            .scheduler = recording::runtime_scheduler(app->runtime),
            .wall_clock_ms = [] { return static_cast<double>(ov::core::audio::system_wall_ms()); },
            .callbacks = callbacks(weak),
        });
    } catch (const std::system_error&) {
        // Standard threads report a failed start as std::system_error; other exceptions pass on to
        // the caller.
        missing("spawn the indicator thread");
    }
    // The surface must exist before the thread starts, and the handle only exists afterwards, so
    // the link back to the handle is made in this second step.
    surface->connect(handle);
    follow_indicator_page(*app);
    // The user's colours reach the indicator page after each change of them.
    ov::core::follow_settings(
        app->runtime, *app->settings, ov::core::SettingsTopic::Colours,
        std::weak_ptr<indicator::IndicatorHandle>(handle),
        [](indicator::IndicatorHandle& handle, const ov::core::SettingsChange& change) {
            // The gradient is copied out of the change here, so the posted task does not refer to
            // change after this handler has returned.
            handle.post([gradient = change.user->indicator.waveformGradient](indicator::IndicatorState& s) {
                indicator::emit_waveform_gradient(s, gradient);
            });
        });
    return handle;
}

indicator::IndicatorHandle& indicator_handle(App& app)
{
    // Must not be called before set-up has stored the indicator: an empty handle ends the program.
    // The caller gets a reference and no ownership.
    auto handle = app.indicator.get();
    if (!handle)
        missing("the indicator is created in setup");
    return *handle;
}

} // namespace ov::app
