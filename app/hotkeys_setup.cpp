#include "app/hotkeys_setup.hpp"

#include "app/app_state.hpp"
#include "app/correction/service.hpp"
#include "app/dialogs.hpp"
#include "app/hotkeys/handler.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "app/host/sandbox.hpp"
#include "core/config/settings_patch.hpp"
#include "platform/system/input_access.hpp"
#include "platform/wayland/keyboard_grant.hpp"
#include "webview/session_bus.hpp"

namespace ov::app {

namespace {

hotkeys::Sandbox sandbox_now()
{
    switch (host::detect_sandbox()) {
    case host::SandboxKind::Flatpak: return hotkeys::Sandbox::Flatpak;
    case host::SandboxKind::Snap: return hotkeys::Sandbox::Snap;
    case host::SandboxKind::None: break;
    }
    return hotkeys::Sandbox::None;
}

hotkeys::HandlerServices handler_services(const std::shared_ptr<App>& app)
{
    // The handler holds the application only weakly; each call below runs while it lives.
    App* const raw = app.get();
    return {
        .controller = [raw]() -> RecordingController& { return recording_controller(*raw); },
        .spawn_blocking = [runtime = &app->runtime](
                              std::function<void()> job) { runtime->spawn(runtime->spawn_blocking(std::move(job))); },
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

} // namespace

std::shared_ptr<hotkeys::Hotkeys> make_hotkeys(const std::shared_ptr<App>& app)
{
    return hotkeys::Hotkeys::create({.runtime = app->runtime,
                                     .settings = app->settings,
                                     .services = handler_services(app),
                                     .owner = std::weak_ptr<const void>(app)});
}

std::function<void(bool)> arm_cancel_hotkey(const std::weak_ptr<App>& app)
{
    return [app](bool armed) {
        const auto strong = app.lock();
        if (const auto hotkeys = strong ? strong->hotkeys.get() : nullptr)
            hotkeys->arm_cancel(armed);
    };
}

std::function<void()> allow_deferred_hotkey_prompts(const std::weak_ptr<App>& app)
{
    return [app] {
        const auto strong = app.lock();
        if (const auto hotkeys = strong ? strong->hotkeys.get() : nullptr)
            hotkeys->allow_deferred_prompts();
    };
}

commands::HotkeyCommandContext hotkey_command_context(const std::weak_ptr<App>& app)
{
    return {.service = [app]() -> std::shared_ptr<ov::hotkey::HotkeyService> {
        const auto strong = app.lock();
        const auto hotkeys = strong ? strong->hotkeys.get() : nullptr;
        return hotkeys ? hotkeys->service() : nullptr;
    }};
}

} // namespace ov::app
