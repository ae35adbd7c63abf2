#pragma once

// The take in flight, shared by the controller and the retry of kept takes so
// that neither holds the other: the take's state, the lock-free flags the
// hotkey handler and the watchdog read, the processing slot a cancel reaches,
// the indicator session and whether the cancel hotkey is armed.

#include "app/recording/hotkey_port.hpp"
#include "app/recording/indicator_port.hpp"
#include "app/recording/take_processor.hpp"
#include "app/recording/take_state.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app::recording {

struct RecordingFlags {
    std::atomic<std::uint64_t> started_at_ms{0};
    std::atomic<std::uint64_t> key_released_ms{0};
    std::atomic<std::uint64_t> change_counter{0};
    std::atomic<bool> active{false};
    std::atomic<bool> key_held{false};
};

class TakeTracker {
public:
    // The hotkeys hear of the cancel hotkey's arming only when it changes.
    explicit TakeTracker(std::shared_ptr<IndicatorPort> indicator = std::make_shared<IndicatorPort>(),
                         std::shared_ptr<HotkeyPort> hotkeys = std::make_shared<NullHotkeys>());
    TakeTracker(const TakeTracker&) = delete;
    TakeTracker& operator=(const TakeTracker&) = delete;

    // Applies the event; false when the state refused it.
    bool apply(TakeEvent event);
    TakeState state() const;
    // Returns once no stopped take is being drained: its microphone and its
    // live upload are its own until then.
    void wait_until_drained() const;
    bool recording() const { return flags_->active.load(); }
    bool starting() const { return state().starting; }
    bool stop_requested() const { return state().stop_requested; }
    std::uint64_t processing_count() const { return state().in_flight; }

    RecordingFlags& flags() { return *flags_; }
    const RecordingFlags& flags() const { return *flags_; }
    const std::shared_ptr<RecordingFlags>& shared_flags() const { return flags_; }

    void begin_processing() { apply(TakeEvent::ProcessingBegan); }
    // One processing ended. When none is left the slot is dropped, the cancel
    // hotkey disarmed and the idle listener called; true then.
    bool finish_processing();
    // Set once at set-up: a take kept offline may be retried once nothing is processed.
    void set_idle_listener(std::function<void()> listener);
    // The slot of the processing in flight, made when there is none.
    ProcessingSlot processing_slot();

    void set_indicator_session(std::optional<std::string> session);
    std::optional<std::string> indicator_session() const;
    // Ends the take's indicator session with the reason; no session is current afterwards.
    void end_indicator_session(std::string_view reason);
    // Hands the reason, with the current session, to the indicator.
    void notify_indicator_reason(std::string_view reason);
    IndicatorPort& indicator() const { return *indicator_; }
    HotkeyPort& hotkeys() const { return *hotkeys_; }

    void set_cancel_hotkey_armed(bool armed);

    // While set, a finished take is transcribed but inserted nowhere.
    const std::shared_ptr<std::atomic<bool>>& first_run_capture() const { return first_run_capture_; }

private:
    const std::shared_ptr<IndicatorPort> indicator_;
    const std::shared_ptr<HotkeyPort> hotkeys_;
    const std::shared_ptr<RecordingFlags> flags_ = std::make_shared<RecordingFlags>();
    const std::shared_ptr<std::atomic<bool>> first_run_capture_ = std::make_shared<std::atomic<bool>>(false);

    // Held only for copies and replacements, never across a port call.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TakeState state_;
    std::optional<std::string> indicator_session_;
    std::optional<ProcessingSlot> processing_slot_;
    bool cancel_hotkey_armed_ = false;
    std::function<void()> idle_listener_;
};

} // namespace ov::app::recording
