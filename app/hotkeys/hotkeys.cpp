#include "app/hotkeys/hotkeys.hpp"

#include "app/commands/hotkeys.hpp"
#include "app/hotkeys/absent.hpp"
#include "core/env/environment.hpp"
#include "core/log/log.hpp"
#include "hotkey/desktop/probe.hpp"
#include "hotkey/monitoring/key_backends.hpp"
#include "hotkey/portal/binder.hpp"
#include "hotkey/x11/key_grab.hpp"

#include <atomic>
#include <utility>

namespace ov::app::hotkeys {

namespace {

const ov::log::Logger& hotkeys_log()
{
    static const auto logger = ov::log::get("orvane_lib::hotkeys");
    return *logger;
}

// The X server's key grabs; without them the hotkeys still work but also reach the focused application.
std::shared_ptr<ov::hotkey::KeyGrabber> x11_key_grabber(std::shared_ptr<const std::atomic<bool>> raw_keys_running)
{
    auto grabber = ov::hotkey::x11::X11KeyGrabber::open(std::move(raw_keys_running));
    if (grabber)
        return *grabber;
    hotkeys_log().warn("No X11 key grabs: {}", grabber.error());
    return std::make_shared<AbsentKeyGrabber>();
}

// A thread of the hotkey service the system refused: the user hears that no
// hotkey works, and the program goes on without them.
void report_thread_not_started(AppHotkeyHandler& handler, const ov::Error& error)
{
    hotkeys_log().warn("Hotkey could not be registered at startup ({}) [{}]", "system error", error.code);
    handler.emit_hotkey_registration_failed(error.detail);
}

} // namespace

std::expected<std::shared_ptr<ov::hotkey::HotkeyService>, ov::Error>
make_desktop_service(std::shared_ptr<ov::hotkey::HotkeyHandler> handler, const ov::hotkey::HotkeySettings& settings)
{
    const auto env = ov::env::process_environment();
    const bool wayland = ov::hotkey::prefers_wayland_backends(env);
    auto raw_keys_running = std::make_shared<std::atomic<bool>>(false);
    return ov::hotkey::HotkeyService::create({
        .handler = std::move(handler),
        .settings = settings,
        .backends = std::make_shared<ov::hotkey::monitoring::KeyBackends>(ov::hotkey::monitoring::KeyBackends::Parts{
            .portal = std::make_shared<PortalBackendStarter>(), .env = env, .x11_running = raw_keys_running}),
        .grabber = wayland ? nullptr : x11_key_grabber(raw_keys_running),
        .env = env,
        .desktop_probe =
            ov::hotkey::desktop::make_desktop_probe({.env = env, .portal = ov::hotkey::portal::open_portal_route}),
    });
}

Hotkeys::Hotkeys(HotkeysParts parts) : parts_(std::move(parts)) {}

std::shared_ptr<Hotkeys> Hotkeys::create(HotkeysParts parts)
{
    return std::shared_ptr<Hotkeys>(new Hotkeys(std::move(parts)));
}

void Hotkeys::start()
{
    parts_.runtime.spawn(parts_.runtime.spawn_blocking([self = shared_from_this()] { self->start_on_this_thread(); }));
}

void Hotkeys::start_on_this_thread()
{
    auto handler = std::make_shared<AppHotkeyHandler>(parts_.owner, parts_.services);
    auto made = parts_.make_service(
        handler, commands::service_hotkey_settings(commands::hotkey_settings(parts_.settings->user_config())));
    if (!made)
        return report_thread_not_started(*handler, made.error());
    const auto service = *made;
    {
        std::lock_guard lock(mutex_);
        if (service_)
            return;
        service_ = service;
    }
    commands::follow_hotkey_settings(parts_.runtime, *parts_.settings, service);
    auto started = service->prefers_wayland() ? service->run_wayland_hotkey_start() : service->start_on_x11();
    if (!started && started.error().code == ov::Code::Start02)
        report_thread_not_started(*handler, started.error());
}

std::shared_ptr<ov::hotkey::HotkeyService> Hotkeys::service() const
{
    std::lock_guard lock(mutex_);
    return service_;
}

void Hotkeys::arm_cancel(bool armed)
{
    if (const auto running = service())
        running->request_cancel_hotkey(armed);
}

void Hotkeys::allow_deferred_prompts()
{
    if (const auto running = service())
        running->allow_deferred_hotkey_prompts();
}

void Hotkeys::press_toggle()
{
    if (const auto running = service())
        running->controller().toggle_press();
    else
        hotkeys_log().info("Toggle press before the hotkeys are set up; ignored");
}

} // namespace ov::app::hotkeys
