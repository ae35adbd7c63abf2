#include "app/hotkeys_setup.hpp"
#include "core/base/error.hpp"

#include "app/app_state.hpp"
#include "app/correction/service.hpp"
#include "app/dialogs.hpp"
#include "app/hotkeys/absent.hpp"
#include "app/hotkeys/handler.hpp"
#include "app/host/sandbox.hpp"
#include "core/config/settings_patch.hpp"
#include "core/log/log.hpp"
#include "hotkey/desktop/probe.hpp"
#include "hotkey/monitoring/key_backends.hpp"
#include "hotkey/portal/binder.hpp"
#include "hotkey/service.hpp"
#include "hotkey/x11/key_grab.hpp"
#include "platform/system/input_access.hpp"
#include "platform/wayland/keyboard_grant.hpp"
#include "webview/session_bus.hpp"

namespace ov::app {

namespace {

const ov::log::Logger& hotkeys_log()
{
    static const auto logger = ov::log::get("orvane_lib::hotkeys");
    return *logger;
}

hotkeys::Sandbox sandbox_now()
{
    switch (host::detect_sandbox()) {
    case host::SandboxKind::Flatpak: return hotkeys::Sandbox::Flatpak;
    case host::SandboxKind::Snap: return hotkeys::Sandbox::Snap;
    case host::SandboxKind::None: break;
    }
    return hotkeys::Sandbox::None;
}

asio::awaitable<void> run_job(ov::core::async::Runtime* runtime, std::function<void()> job)
{
    co_await runtime->spawn_blocking(job);
}

hotkeys::HandlerServices handler_services(const std::shared_ptr<App>& app)
{
    // The handler holds the application only weakly; each call below runs while it lives.
    App* const raw = app.get();
    return {
        .controller = [raw]() -> RecordingController& { return recording_controller(*raw); },
        .spawn_blocking =
            [runtime = &app->runtime](std::function<void()> job) { runtime->spawn(run_job(runtime, std::move(job))); },
        .end_correction_observation =
            [correction = app->correction](std::string_view reason) {
                if (correction)
                    correction->stop_observation(reason);
            },
        .emit_main = [raw](std::string_view name,
                           hotkeys::Json payload) { raw->main_page_events.emit(name, std::move(payload)); },
        .notify = [raw](const std::string& title, const std::string& body) { notify_user(*raw, title, body); },
        .apply_settings_patch =
            [raw](const hotkeys::Json& patch) { (void)ov::core::apply_settings_patch(*raw->settings, patch); },
        .wayland_session = app->session.is_wayland,
        .sandbox = sandbox_now,
        .input_device_access = [] { return ov::platform::system::check_input_device_access(); },
        .remote_desktop_portal =
            [] {
                const auto bus = ov::webview::get_session_bus();
                return ov::platform::wayland::probe_remote_desktop_portal(bus.get());
            },
    };
}

// The X server's key grabs; without them the hotkeys still work but also reach the focused application.
std::shared_ptr<ov::hotkey::KeyGrabber> x11_key_grabber(std::shared_ptr<const std::atomic<bool>> raw_keys_running)
{
    auto grabber = ov::hotkey::x11::X11KeyGrabber::open(std::move(raw_keys_running));
    if (grabber)
        return *grabber;
    hotkeys_log().warn("No X11 key grabs: {}", grabber.error());
    return std::make_shared<hotkeys::AbsentKeyGrabber>();
}

// A thread of the hotkey service the system refused: the user hears that no
// hotkey works, and the program goes on without them.
void report_thread_not_started(hotkeys::AppHotkeyHandler& handler, const ov::Error& error)
{
    hotkeys_log().warn("Hotkey could not be registered at startup ({}) [{}]", "system error", error.code);
    handler.emit_hotkey_registration_failed(error.detail);
}

// Builds the service and starts it, on a blocking worker: the first start may wait.
void build_and_start(const std::shared_ptr<App>& app)
{
    const auto env = ov::env::process_environment();
    const bool wayland = ov::hotkey::prefers_wayland_backends(env);
    auto raw_keys_running = std::make_shared<std::atomic<bool>>(false);
    auto handler = std::make_shared<hotkeys::AppHotkeyHandler>(std::weak_ptr<const void>(app), handler_services(app));
    auto service = ov::hotkey::HotkeyService::create({
        .handler = handler,
        .settings = commands::service_hotkey_settings(commands::hotkey_settings(app->settings->user_config())),
        .backends = std::make_shared<ov::hotkey::monitoring::KeyBackends>(ov::hotkey::monitoring::KeyBackends::Parts{
            .portal = std::make_shared<hotkeys::PortalBackendStarter>(), .env = env, .x11_running = raw_keys_running}),
        .grabber = wayland ? nullptr : x11_key_grabber(raw_keys_running),
        .env = env,
        .desktop_probe =
            ov::hotkey::desktop::make_desktop_probe({.env = env, .portal = ov::hotkey::portal::open_portal_route}),
    });
    if (!service)
        return report_thread_not_started(*handler, service.error());
    if (!app->hotkey_service.place(*service))
        return;
    commands::follow_hotkey_settings(app->runtime, *app->settings, *service);
    auto started = wayland ? (*service)->run_wayland_hotkey_start() : (*service)->start_on_x11();
    if (!started && started.error().code == ov::Code::Start02)
        report_thread_not_started(*handler, started.error());
}

} // namespace

std::shared_ptr<ov::hotkey::HotkeyService> hotkey_service(const App& app)
{
    return app.hotkey_service.get();
}

std::function<void(bool)> arm_cancel_hotkey(const std::weak_ptr<App>& app)
{
    return [app](bool armed) {
        if (auto strong = app.lock())
            if (auto service = hotkey_service(*strong))
                service->request_cancel_hotkey(armed);
    };
}

std::function<void()> allow_deferred_hotkey_prompts(const std::weak_ptr<App>& app)
{
    return [app] {
        if (auto strong = app.lock())
            if (auto service = hotkey_service(*strong))
                service->allow_deferred_hotkey_prompts();
    };
}

commands::HotkeyCommandContext hotkey_command_context(const std::weak_ptr<App>& app)
{
    return {.service = [app]() -> std::shared_ptr<ov::hotkey::HotkeyService> {
        auto strong = app.lock();
        return strong ? hotkey_service(*strong) : nullptr;
    }};
}

void start_hotkeys(const std::shared_ptr<App>& app)
{
    app->runtime.spawn(run_job(&app->runtime, [app] { build_and_start(app); }));
}

} // namespace ov::app
