/*
 * Builds the contexts through which the Wayland commands reach the application, and runs the setup
 * checks that use them. Plain facts such as the session type and the sandbox are fixed when a
 * context is made, while its callbacks look up windows, devices and services at the time of the
 * call. Most callbacks hold the application weakly and fall back to a neutral answer when it is
 * gone. Progress of the setup goes the other way, as events to the main page.
 */
#include "app/wayland.hpp"
#include "core/base/error.hpp"

#include "app/app_state.hpp"
#include "app/dialogs.hpp"
#include "app/window/main_window.hpp"
#include "app/host/paths.hpp"
#include "app/recording/controller.hpp"
#include "app/host/sandbox.hpp"
#include "app/tray/tray.hpp"
#include "core/env/environment.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "platform/dbus/gnome_shell_version.hpp"
#include "platform/system/input_access.hpp"
#include "platform/wayland/keyboard_grant.hpp"
#include "webview/main_thread.hpp"
#include "webview/session_bus.hpp"

#include <exception>

namespace ov::app {

namespace {

// Sends one setup step to the main page. A payload that can't be built costs that single event and
// a log line, and the setup itself goes on.
void emit_wayland_setup_progress(App& app, std::string_view step, std::string_view message)
{
    auto payload = wayland_setup_progress_payload(step, message);
    if (!payload) {
        ov::log::get("orvane_lib::app")->warn("Could not prepare a window update [{}]", ov::Code::Win22);
        return;
    }
    app.main_page_events.emit("wayland-setup-progress", std::move(*payload));
}

bool sandboxed()
{
    // Any kind other than None counts here, whereas the updater's check names Flatpak and Snap.
    return host::detect_sandbox() != host::SandboxKind::None;
}

// What asks for the administrator's password: pkexec by its full path. A test
// build may be given a stand-in that runs nothing as root; a release build
// never reads the variable.
ov::platform::system::PrivilegeLauncher privilege_launcher()
{
    ov::platform::system::PrivilegeLauncher launcher;
#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
    if (auto stand_in = ov::env::env_text("ORVANE_TEST_PKEXEC"); stand_in && !stand_in->empty())
        launcher.program = *stand_in;
#endif
    return launcher;
}

bool portal_offers_keyboard_control()
{
    // The named pointer keeps the bus referenced for the whole probe, which receives just the raw
    // pointer.
    const auto bus = ov::webview::get_session_bus();
    return ov::platform::wayland::probe_remote_desktop_portal(bus.get());
}

// The RemoteDesktop keyboard session of the text insertion, saving its grant
// where the grant test looks for it.
std::shared_ptr<commands::KeyboardControlPortal> keyboard_portal()
{
    return std::make_shared<commands::RemoteDesktopKeyboardPortal>(
        ov::platform::wayland::RemoteDesktopOptions{.token_file = ov::platform::wayland::remote_desktop_token_path()});
}

// Hands out shared ownership, so a caller that keeps the result can go on using the controller
// even if the application lets go of it meanwhile.
std::shared_ptr<RecordingController> controller_of(App& app)
{
    return app.recording_controller.get();
}

commands::TestPasteContext test_paste_context(const std::shared_ptr<App>& app)
{
    // The callbacks capture this weak pointer, so a context that is kept for long doesn't keep the
    // application alive. Each locks it for the length of its own call.
    std::weak_ptr<App> weak = app;
    commands::TestPasteContext context{
        .wayland_session = app->session.is_wayland,
        .recording_busy =
            [weak] {
                auto app = weak.lock();
                auto controller = app ? controller_of(*app) : nullptr;
                // Counts a recording that runs or is starting, but not the processing of an
                // earlier one, unlike `dictation_busy` in the updater's port.
                return controller && (controller->is_recording() || controller->is_recording_starting());
            },
        .tray_usable =
            [weak] {
                auto app = weak.lock();
                auto tray = app ? app->tray.get() : nullptr;
                return tray && tray->shown();
            },
        .notify =
            [weak](std::string body) {
                if (auto app = weak.lock())
                    notify_user(*app, "Orvane", std::move(body));
            },
        .move_main_window_away = [weak](bool hide) -> std::optional<bool> {
            // Three answers: true when the window was hidden or minimised, nothing when the
            // application or its window is gone, and false when the call on the main thread threw.
            auto app = weak.lock();
            if (!app)
                return std::nullopt;
            try {
                // GTK windows may be touched on the main thread only, so the work is handed over
                // and its result awaited. The framework is captured by reference, which holds
                // because the locked `app` outlives the call.
                return ov::webview::run_on_main([&framework = app->framework, hide]() -> std::optional<bool> {
                    auto* window = framework.find_window("main");
                    if (!window)
                        return std::nullopt;
                    if (hide)
                        window->hide();
                    else
                        gtk_window_iconify(window->gtk_window());
                    return true;
                });
            } catch (const std::exception&) {
                return false;
            }
        },
    };
    // Focus and insertion go through the recording controller's neighbours, as a take's do.
    if (auto controller = controller_of(*app)) {
        // The callbacks keep this focus object rather than the controller. If no controller exists
        // when the context is made, both are left at their defaults, and a controller created
        // later doesn't fill them in.
        auto focus = controller->context().focus;
        context.focused_app = [focus] { return focus->focused_app(); };
        context.insert_text = [focus](const std::optional<ov::core::desktop::FocusedApp>& target,
                                      const std::string& text) {
            // Passing the target along ties the insertion to the application that had the focus,
            // not to whichever has it by now.
            return focus->inserter()->insert_text({.text = text, .target = target}).succeeded;
        };
    }
    return context;
}

} // namespace

// Gathers what the setup needs to examine the system, ask the user and run its privileged script.
// The launcher is chosen once, when the context is made, while input access and the portal are
// probed afresh at each call.
commands::WaylandSetupContext wayland_setup_context(const std::shared_ptr<App>& app)
{
    std::weak_ptr<App> weak = app;
    return {
        .wayland_session = app->session.is_wayland,
        .sandboxed = sandboxed(),
        .input_access = [] { return ov::platform::system::check_input_device_access(); },
        .portal_offers_keyboard_control = portal_offers_keyboard_control,
        .run_privileged_script =
            [launcher = privilege_launcher()](const std::string& script) {
                return ov::platform::system::run_privileged_script(script, launcher);
            },
        .progress =
            [weak](std::string_view step, std::string_view message) {
                if (auto app = weak.lock())
                    emit_wayland_setup_progress(*app, step, message);
            },
        .show_dialog = [weak](const ov::webview::DialogRequest& request) -> std::size_t {
            auto app = weak.lock();
            // With no application to show it, a dialog counts as answered with its last button, as
            // in the updater's port.
            return app ? show_dialog(*app, request) : commands::WaylandSetupContext::last_button(request);
        },
        .show_native_dialog = [weak](const ov::webview::DialogRequest& request) -> std::size_t {
            auto app = weak.lock();
            return app ? show_native_dialog(*app, request) : commands::WaylandSetupContext::last_button(request);
        },
        .hold_dialogs = hold_dialogs,
        .show_main_window =
            [weak] {
                const auto app = weak.lock();
                if (const auto window = app ? app->main_window.get() : nullptr)
                    window->show("wayland-setup-required");
            },
        .main_window_loaded =
            [weak] {
                const auto app = weak.lock();
                const auto window = app ? app->main_window.get() : nullptr;
                // A missing application or window counts as loaded, so a caller that waits for
                // this to turn true isn't left waiting for a window that doesn't exist.
                return !window || window->loaded();
            },
        .restart_hotkey_monitoring =
            [weak] {
                const auto app = weak.lock();
                const auto hotkeys = app ? app->hotkeys.get() : nullptr;
                const auto service = hotkeys ? hotkeys->service() : nullptr;
                // False if any link from the application to the hotkey service is missing, as well
                // as when the service reports that it did not restart.
                return service && service->restart_hotkey_monitoring();
            },
    };
}

commands::WaylandKeyboardContext wayland_keyboard_context(const std::shared_ptr<App>& app)
{
    return {
        .wayland_session = app->session.is_wayland,
        .sandboxed = sandboxed(),
        .gnome = app->session.desktop_kind == ov::platform::DesktopKind::Gnome,
        .input_access = [] { return ov::platform::system::check_input_device_access(); },
        .has_keyboard_control_grant =
            [token = ov::platform::wayland::remote_desktop_token_path()] {
                // The path is settled when the context is made, but the grant is looked up at each
                // call, so one saved in the meantime is noticed.
                return ov::platform::wayland::has_keyboard_control_grant(token);
            },
        .portal_offers_keyboard_control = portal_offers_keyboard_control,
        .portal = keyboard_portal(),
        .notify =
            [weak = std::weak_ptr<App>(app)](std::string body) {
                if (auto app = weak.lock())
                    notify_user(*app, "Orvane", std::move(body));
            },
    };
}

commands::ShellExtensionContext shell_extension_context(App& app)
{
    const auto env = ov::env::process_environment();
    // The sign-in test holds its own pointer to the authentication object and reads the session at
    // each call; without such an object the user counts as signed out.
    return {
        .wayland_session = app.session.is_wayland,
        .sandboxed = sandboxed(),
        .gnome = app.session.desktop_kind == ov::platform::DesktopKind::Gnome,
        .resource_folder = host::resource_folder(),
#ifdef ORVANE_DEVELOPMENT_RESOURCES
        .development_folder = std::filesystem::path(ORVANE_DEVELOPMENT_RESOURCES),
#endif
        .home = host::home_folder(env),
        .shell_version =
            [] { return ov::platform::dbus::running_gnome_shell_version(ov::webview::get_session_bus().get()); },
        .signed_in = [auth = app.auth] { return auth && auth->session_state().has_session(); },
        .notify = [&app](std::string title, std::string body) { notify_user(app, std::move(title), std::move(body)); },
    };
}

commands::WaylandCommandContexts wayland_command_contexts(const std::shared_ptr<App>& app)
{
    // Made when a command arrives, while the command table keeps the application.
    std::weak_ptr<App> weak = app;
    // Each entry is a factory, so every command gets a fresh context: a recording controller that
    // appeared since the last command is picked up by the next paste test.
    return {
        .setup = [weak] { return wayland_setup_context(weak.lock()); },
        .keyboard = [weak] { return wayland_keyboard_context(weak.lock()); },
        .test_paste = [weak] { return test_paste_context(weak.lock()); },
    };
}

void check_wayland_setup(const std::shared_ptr<App>& app)
{
    // Catches everything, so a failed check ends as a log line and doesn't reach the caller.
    try {
        commands::install_wayland_setup(wayland_setup_context(app), false);
    } catch (...) {
        ov::log::get("orvane_lib::wayland_setup")
            ->error("Wayland support check stopped unexpectedly [{}]", ov::Code::Wl01);
    }
}

asio::awaitable<void> check_shell_extension(const std::shared_ptr<App>& app)
{
    // The job takes a strong pointer before it builds the context, because
    // `shell_extension_context` works on a plain reference and the application has to last until
    // the installation returns.
    auto install = [weak = std::weak_ptr<App>(app)] {
        if (auto app = weak.lock())
            commands::install_gnome_helper_extension(shell_extension_context(*app));
    };
    try {
        // Awaited inside the try block, so a failure that surfaces from the job is logged here and
        // doesn't leave the coroutine.
        co_await app->runtime.spawn_blocking(install);
    } catch (...) {
        ov::log::get("orvane_lib::wayland_setup")
            ->error("Wayland support check stopped unexpectedly [{}]", ov::Code::Wl01);
    }
}

std::optional<nlohmann::ordered_json> wayland_setup_progress_payload(std::string_view step, std::string_view message)
{
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    auto put = [&payload](const char* key, std::string_view text) {
        // The page bridge serialises the payload; a text that is not UTF-8 would fail there.
        if (!ov::text::is_valid_utf8(text))
            return false;
        payload[key] = std::string(text);
        return true;
    };
    // Both texts have to pass: a valid step with a message holding the byte 0xFF gives no payload
    // at all, not one with the step alone, and `emit_wayland_setup_progress` then logs a warning.
    if (!put("step", step) || !put("message", message))
        return std::nullopt;
    return payload;
}

} // namespace ov::app
