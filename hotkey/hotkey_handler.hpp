#pragma once

// Everything the hotkey component asks of the application. The hold
// controller calls the first nine with its lock held: they return at once and
// never call back into the hotkey component. The reports are called with no
// lock of the service held.

#include "hotkey/labels.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ov::hotkey {

struct HotkeyFallbackNotice {
    std::string originalHotkey; // the hotkey that could not be registered
    std::string fallbackHotkey; // the one used instead
    std::string message;        // for the user
};

// Who else holds a hotkey; no value means nobody.
enum class HotkeyClashKind : std::uint8_t { OtherApp = 0, InputSource = 1 };

struct HotkeyClashNotice {
    std::string hotkey;
    std::string label;
    std::optional<HotkeyClashKind> clash;
};

class HotkeyHandler {
public:
    virtual ~HotkeyHandler() = default;

    virtual bool is_recording() = 0;
    virtual bool is_recording_starting() = 0;
    // Takes still in processing; non-zero means busy.
    virtual std::uint64_t is_processing_previous() = 0;
    virtual void start_next_dictation() = 0;
    virtual void stop_dictation() = 0;
    virtual void cancel_dictation() = 0;
    // False also stamps the key-release time.
    virtual void set_hotkey_held(bool held) = 0;
    virtual void set_stop_after_start(bool stop) = 0;
    virtual void repaste_last_dictation() = 0;

    virtual void show_hotkey_notification(const std::string& title, const std::string& body) = 0;
    virtual void report_hotkey_fallback(const HotkeyFallbackNotice& notice) = 0;
    // No hotkey could be had in this session.
    virtual void report_hotkey_unavailable(const std::string& message) = 0;
    virtual void report_hotkey_clash(const HotkeyClashNotice& notice) = 0;
    virtual void report_cancel_hotkey_available(bool available) = 0;
    virtual void save_hotkey_setting(HotkeyRole role, const std::string& hotkey) = 0;

    // Never asked on this platform; kept so every handler answers the same questions.
    virtual bool is_install_location_transient() { return false; }
    virtual bool is_activation_gate_open() { return false; }
    virtual void check_target_elevated() {}
    virtual void report_hotkey_action_failed(std::function<void()> action) { (void)action; }
};

} // namespace ov::hotkey
