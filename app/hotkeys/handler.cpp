#include "app/hotkeys/handler.hpp"

#include "app/recording/controller.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>

namespace ov::app::hotkeys {

namespace {

const ov::log::Logger& handler_log()
{
    static const auto logger = ov::log::get("orvane_lib::hotkeys");
    return *logger;
}

} // namespace

std::string sandbox_hotkey_instructions(Sandbox sandbox, const ov::env::EnvLookup& env)
{
    const bool snap = sandbox == Sandbox::Snap;
    const auto id = env(snap ? "SNAP_NAME" : "FLATPAK_ID").value_or("");
    const auto command = fmt::format("{} run {} --toggle", snap ? "snap" : "flatpak", id);
    return fmt::format("This desktop does not let Orvane set a hotkey. In your keyboard settings, add a custom "
                       "shortcut that runs \"{}\".",
                       command);
}

std::string_view hotkey_settings_key(ov::hotkey::HotkeyRole role)
{
    switch (role) {
    case ov::hotkey::HotkeyRole::Recording: return "hotkey";
    case ov::hotkey::HotkeyRole::Secondary: return "secondaryHotkey";
    case ov::hotkey::HotkeyRole::Cancel: return "cancelTranscriptionHotkey";
    case ov::hotkey::HotkeyRole::Repaste: return "repasteTranscriptionHotkey";
    }
    return "hotkey";
}

AppHotkeyHandler::AppHotkeyHandler(std::weak_ptr<const void> app, HandlerServices services)
    : app_(std::move(app)),
      services_(std::move(services))
{
}

app::RecordingController* AppHotkeyHandler::controller()
{
    if (app_.expired())
        return nullptr;
    return &services_.controller();
}

bool AppHotkeyHandler::is_recording()
{
    auto alive = app_.lock();
    return alive && controller()->is_recording();
}

bool AppHotkeyHandler::is_recording_starting()
{
    auto alive = app_.lock();
    return alive && controller()->is_recording_starting();
}

std::uint64_t AppHotkeyHandler::is_processing_previous()
{
    auto alive = app_.lock();
    return alive ? controller()->processing_count() : 0;
}

void AppHotkeyHandler::spawn_with_controller(std::function<void(app::RecordingController&)> work)
{
    std::weak_ptr<app::RecordingController> weak = controller()->weak_from_this();
    services_.spawn_blocking([weak, work = std::move(work)] {
        if (auto controller = weak.lock())
            work(*controller);
    });
}

void AppHotkeyHandler::start_next_dictation()
{
    auto alive = app_.lock();
    if (!alive)
        return;
    spawn_with_controller([](app::RecordingController& controller) { controller.begin_recording(); });
    services_.end_correction_observation("next_dictation");
}

void AppHotkeyHandler::stop_dictation()
{
    if (auto alive = app_.lock())
        spawn_with_controller([](app::RecordingController& controller) { controller.end_recording(); });
}

void AppHotkeyHandler::cancel_dictation()
{
    auto alive = app_.lock();
    if (alive)
        controller()->cancel_recording_or_processing("the cancel hotkey");
}

void AppHotkeyHandler::set_hotkey_held(bool held)
{
    auto alive = app_.lock();
    if (alive)
        controller()->set_hotkey_held(held);
}

void AppHotkeyHandler::set_stop_after_start(bool stop)
{
    auto alive = app_.lock();
    if (!alive)
        return;
    auto* recording = controller();
    // A stop asked for during the start survives until the start completes.
    if (stop || !recording->is_recording_starting())
        recording->set_stop_after_start(stop);
}

void AppHotkeyHandler::repaste_last_dictation()
{
    if (auto alive = app_.lock())
        spawn_with_controller([](app::RecordingController& controller) { controller.repaste_last_transcription(); });
}

void AppHotkeyHandler::show_hotkey_notification(const std::string& title, const std::string& body)
{
    if (auto alive = app_.lock())
        services_.notify(title, body);
}

void AppHotkeyHandler::report_hotkey_fallback(const ov::hotkey::HotkeyFallbackNotice& notice)
{
    auto alive = app_.lock();
    if (!alive)
        return;
    handler_log().info("Hotkey {} unavailable; using {} instead", notice.originalHotkey, notice.fallbackHotkey);
    services_.emit_main("hotkey-fallback-used", Json{{"originalHotkey", notice.originalHotkey},
                                                     {"fallbackHotkey", notice.fallbackHotkey},
                                                     {"message", notice.message}});
}

void AppHotkeyHandler::emit_hotkey_registration_failed(const std::string& message)
{
    if (auto alive = app_.lock())
        services_.emit_main("hotkey-registration-failed", Json{{"message", message}});
}

void AppHotkeyHandler::report_hotkey_unavailable(const std::string& message)
{
    auto alive = app_.lock();
    if (!alive)
        return;
    const auto sandbox = services_.sandbox();
    if (sandbox != Sandbox::None) {
        if (services_.wayland_session)
            services_.emit_main("hotkey-unavailable", Json(sandbox_hotkey_instructions(sandbox, services_.env)));
        else
            emit_hotkey_registration_failed(message);
        return;
    }
    // On Wayland without any way to reach the keys there is nothing the user could act on.
    if (!services_.wayland_session || services_.input_device_access() || services_.remote_desktop_portal())
        emit_hotkey_registration_failed(message);
}

void AppHotkeyHandler::report_hotkey_clash(const ov::hotkey::HotkeyClashNotice& notice)
{
    auto alive = app_.lock();
    if (!alive)
        return;
    Json clash = nullptr;
    if (notice.clash) {
        const bool other_app = *notice.clash == ov::hotkey::HotkeyClashKind::OtherApp;
        handler_log().info("Hotkey {} is also used by {}", notice.hotkey,
                           other_app ? "another app" : "the macOS input source shortcut");
        clash = other_app ? "other-app" : "input-source";
    }
    services_.emit_main("hotkey-clash", Json{{"hotkey", notice.hotkey}, {"label", notice.label}, {"clash", clash}});
}

void AppHotkeyHandler::report_cancel_hotkey_available(bool available)
{
    if (auto alive = app_.lock())
        services_.emit_main("cancel-hotkey-available", Json(available));
}

void AppHotkeyHandler::save_hotkey_setting(ov::hotkey::HotkeyRole role, const std::string& hotkey)
{
    auto alive = app_.lock();
    if (!alive)
        return;
    services_.apply_settings_patch(Json{{"user", Json{{std::string(hotkey_settings_key(role)), hotkey}}}});
}

} // namespace ov::app::hotkeys
