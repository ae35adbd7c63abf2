#pragma once

// What the inserter and its paste path share: the platform, the two gates,
// the report of the insertion under way with the restore bookkeeping, and the
// clock, pauses and scheduler they run on. Every platform call here blocks;
// the inserter runs on blocking workers, never on the GTK main thread.

#include "app/recording/delayed_call.hpp"
#include "app/recording/processing/insertion.hpp"
#include "platform/platform_integration.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::recording {

// What outlives one insertion: the delayed clipboard restore and what tells
// back-to-back insertions apart. The report of an insertion is its own value.
struct InsertionState {
    // The restore that may still run, the count of scheduled ones and when the newest may run.
    std::optional<std::uint64_t> pending_restore{};
    std::uint64_t restore_generation = 0;
    std::uint64_t restore_deadline_ms = 0;
    // The clipboard saved before the first of a run of pastes: kept for the
    // pending restore, and handed on to the next paste while that restore has
    // not run, so the user's own clipboard is what finally comes back.
    std::optional<ov::platform::ClipboardBackup> held_backup{};
    std::uint64_t last_start_ms = 0;
    bool in_progress = false; // a restore due now waits for it
};

struct InserterTiming {
    std::function<std::uint64_t()> wall_ms;               // milliseconds since the Unix epoch
    std::function<void(std::chrono::milliseconds)> pause; // the fixed pauses between steps
    Scheduler scheduler;                                  // the delayed clipboard restore
};

// Wall-clock milliseconds, a sleeping pause, and the restore on the runtime's timers.
InserterTiming system_timing(Scheduler scheduler);

class InserterCore : public std::enable_shared_from_this<InserterCore> {
public:
    InserterCore(std::shared_ptr<ov::platform::PlatformIntegration> platform, bool wayland_session,
                 InserterTiming timing)
        : platform_(std::move(platform)),
          wayland_session_(wayland_session),
          timing_(std::move(timing))
    {
    }

    ov::platform::InputBackend& input() const { return platform_->input(); }
    bool wayland_session() const { return wayland_session_; }
    const InserterTiming& timing() const { return timing_; }

    // Held by the delayed restore while it writes; an insertion only waits for it.
    std::mutex& insert_gate() { return insert_gate_; }

    // One short section over the state, never across a platform call.
    template <class F>
    auto with_state(F&& change)
    {
        std::lock_guard lock(state_mutex_);
        return change(state_);
    }

    // One typing call under the typing lock, so overlapping insertions type one after another.
    ov::platform::KeyResult attempt_typing(std::string_view text, ov::platform::TypeOptions options);

private:
    const std::shared_ptr<ov::platform::PlatformIntegration> platform_;
    const bool wayland_session_;
    const InserterTiming timing_;
    std::mutex insert_gate_;
    std::mutex typing_lock_;
    std::mutex state_mutex_;
    InsertionState state_;
};

} // namespace ov::app::recording
