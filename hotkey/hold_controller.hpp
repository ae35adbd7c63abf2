#pragma once

// Turns presses and releases of the recording hotkeys into dictation actions.
// Hold mode: hold to speak and release to stop; a quick tap that is not
// followed by a second press discards the take; a double press locks the take
// on until the next double press; another key while a modifier-only hotkey is
// held cancels. Toggle mode: every press starts or stops. The controller owns
// no thread: a timer thread runs `run_timer` (or calls `timer_step` itself).

#include "hotkey/hotkey_event.hpp"
#include "hotkey/hotkey_handler.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace ov::hotkey {

using Instant = std::chrono::steady_clock::time_point;

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual Instant now() const = 0;
};

class SteadyClock final : public MonotonicClock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
};

// A hold shorter than this is a quick tap; the tap waits this long for its
// second press; two presses this close stop a locked take.
inline constexpr std::chrono::nanoseconds kQuickTap = std::chrono::milliseconds(250);
inline constexpr std::chrono::nanoseconds kTapWindow = std::chrono::milliseconds(300);
inline constexpr std::chrono::nanoseconds kStopDoublePress = std::chrono::milliseconds(300);

class HoldController {
public:
    enum class State : std::uint8_t { Idle = 0, Holding = 1, TapPending = 2, Locked = 3 };

    HoldController(std::shared_ptr<HotkeyHandler> handler, bool toggle_mode,
                   std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>());

    HoldController(const HoldController&) = delete;
    HoldController& operator=(const HoldController&) = delete;

    void set_toggle_mode(bool toggle) { toggle_mode_.store(toggle, std::memory_order_relaxed); }
    bool toggle_mode() const { return toggle_mode_.load(std::memory_order_relaxed); }

    // The entry for every matched hotkey event: ids 1 and 2 drive the
    // controller; a press of 3 cancels and of 4 re-pastes; anything else is ignored.
    void on_hotkey_event(HotkeyEventKind kind, std::uint32_t id);

    // The recording hotkey (`second` false) or the second one went down or up.
    void press(bool second);
    void release(bool second);
    // A non-modifier key went down while a modifier-only recording hotkey is held.
    void other_key();

    // One press under the toggle rules whatever the mode (a `--toggle` launch).
    void toggle_press();

    // Back to Idle with nothing pending; a take held or locked is stopped.
    void reset();

    // Expires a quick tap whose window has passed; returns the deadline still pending.
    std::optional<Instant> timer_step();
    // The timer thread's body: steps whenever an event changes the controller or
    // the pending deadline comes, until `stop` is requested.
    void run_timer(std::stop_token stop);

    State state() const;

private:
    struct LockedPress {
        Instant at;
        bool second;
    };

    void apply_press(bool second, bool toggle);
    void toggle_rule();
    void idle_press();
    void stop_step();
    void expire_tap(Instant now);
    void discard_tap();
    void changed() { ++changes_; }

    std::shared_ptr<HotkeyHandler> handler_;
    std::shared_ptr<const MonotonicClock> clock_;
    std::atomic<bool> toggle_mode_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::uint64_t changes_ = 0;

    std::optional<Instant> press_at_;
    std::optional<Instant> tap_deadline_;
    std::optional<LockedPress> last_locked_press_;
    bool held_ = false;
    bool locking_press_held_ = false;
    bool skip_next_release_ = false;
    std::optional<bool> tap_origin_; // the `second` flag of the pending tap
    State state_ = State::Idle;
};

} // namespace ov::hotkey
