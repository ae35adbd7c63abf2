#pragma once

// A handler that records what the hotkey component asked of the application and
// answers from flags a test sets; starting, stopping and cancelling move the
// flags as a recording would.

#include "hotkey/hotkey_handler.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ov::hotkey::test {

class FakeHandler final : public HotkeyHandler {
public:
    std::atomic<bool> recording = false;
    std::atomic<bool> starting = false;
    std::atomic<std::uint64_t> processing = 0;

    bool is_recording() override { return recording; }
    bool is_recording_starting() override { return starting; }
    std::uint64_t is_processing_previous() override { return processing; }
    void start_next_dictation() override
    {
        note("start");
        recording = true;
    }
    void stop_dictation() override
    {
        note("stop");
        recording = false;
    }
    void cancel_dictation() override
    {
        note("cancel");
        recording = false;
        if (on_cancel)
            on_cancel();
    }
    // What the application does on a cancel, as its recording controller disarms the cancel hotkey.
    std::function<void()> on_cancel;
    void set_hotkey_held(bool held) override { note(held ? "held" : "released"); }
    void set_stop_after_start(bool stop) override { note(stop ? "stop-after-start" : "no-stop-after-start"); }
    void repaste_last_dictation() override { note("repaste"); }

    void show_hotkey_notification(const std::string& title, const std::string& body) override
    {
        note("notification: " + title + " / " + body);
    }
    void report_hotkey_fallback(const HotkeyFallbackNotice& notice) override
    {
        note("fallback: " + notice.originalHotkey + " -> " + notice.fallbackHotkey + " / " + notice.message);
    }
    void report_hotkey_unavailable(const std::string& message) override { note("unavailable: " + message); }
    void report_hotkey_clash(const HotkeyClashNotice& notice) override
    {
        note("clash: " + notice.hotkey + " / " + notice.label + " / " + (notice.clash ? "other-app" : "none"));
    }
    void report_cancel_hotkey_available(bool available) override
    {
        note(available ? "cancel-available" : "cancel-unavailable");
    }
    void save_hotkey_setting(HotkeyRole role, const std::string& hotkey) override
    {
        note("save " + std::to_string(static_cast<int>(role)) + ": " + hotkey);
    }

    // The calls since the last take, in order.
    std::vector<std::string> take()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(calls_, {});
    }

private:
    void note(std::string call)
    {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace ov::hotkey::test
