#pragma once

// The application's side of the hotkey service: the recording state it asks
// about, the dictation actions, the two hold flags, the stored hotkeys, and
// the reports it turns into main-page events and notifications. Every
// operation returns at once: starting, stopping and re-pasting block, so they
// go to the blocking pool. Once the application is gone every operation does
// nothing.

#include "core/env/environment.hpp"
#include "hotkey/hotkey_handler.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ov::app {
class RecordingController;
}

namespace ov::app::hotkeys {

using Json = nlohmann::ordered_json;

enum class Sandbox { None, Flatpak, Snap };

// What the handler reaches in the application. Each member is called only
// while the application is alive.
struct HandlerServices {
    // The recording controller; the program stops when it is missing.
    std::function<app::RecordingController&()> controller;
    // A job for the blocking pool, not waited for.
    std::function<void(std::function<void()>)> spawn_blocking;
    // Ends the correction observer's observation in progress.
    std::function<void(std::string_view reason)> end_correction_observation = [](std::string_view) {};
    // An event for the main page, through its queue.
    std::function<void(std::string_view name, Json payload)> emit_main;
    std::function<void(const std::string& title, const std::string& body)> notify;
    // Merges {"user": {...}} into the settings and saves them.
    std::function<void(const Json& patch)> apply_settings_patch;
    bool wayland_session = false;
    std::function<Sandbox()> sandbox = [] { return Sandbox::None; };
    ov::env::EnvLookup env = ov::env::process_environment();
    std::function<bool()> input_device_access = [] { return false; };
    std::function<bool()> remote_desktop_portal = [] { return false; };
};

// "This desktop does not let Orvane set a hotkey. …" with "snap run … --toggle" or "flatpak run …".
std::string sandbox_hotkey_instructions(Sandbox sandbox, const ov::env::EnvLookup& env);

// The settings key of a role: "hotkey", "secondaryHotkey", "cancelTranscriptionHotkey", "repasteTranscriptionHotkey".
std::string_view hotkey_settings_key(ov::hotkey::HotkeyRole role);

class AppHotkeyHandler final : public ov::hotkey::HotkeyHandler {
public:
    // `app` stands for the application: while it lives the operations act.
    AppHotkeyHandler(std::weak_ptr<const void> app, HandlerServices services);

    bool is_recording() override;
    bool is_recording_starting() override;
    std::uint64_t is_processing_previous() override;
    void start_next_dictation() override;
    void stop_dictation() override;
    void cancel_dictation() override;
    void set_hotkey_held(bool held) override;
    void set_stop_after_start(bool stop) override;
    void repaste_last_dictation() override;

    void show_hotkey_notification(const std::string& title, const std::string& body) override;
    void report_hotkey_fallback(const ov::hotkey::HotkeyFallbackNotice& notice) override;
    void report_hotkey_unavailable(const std::string& message) override;
    void report_hotkey_clash(const ov::hotkey::HotkeyClashNotice& notice) override;
    void report_cancel_hotkey_available(bool available) override;
    void save_hotkey_setting(ov::hotkey::HotkeyRole role, const std::string& hotkey) override;

    // "hotkey-registration-failed" with {"message"}; start-up uses it too.
    void emit_hotkey_registration_failed(const std::string& message);

private:
    // The controller while the application lives, else none.
    app::RecordingController* controller();
    // Hands `work` on the controller to the blocking pool; nothing once the controller is gone.
    void spawn_with_controller(std::function<void(app::RecordingController&)> work);

    const std::weak_ptr<const void> app_;
    const HandlerServices services_;
};

} // namespace ov::app::hotkeys
