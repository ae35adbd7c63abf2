#pragma once

// The one take kept in memory for a later retry: the keep rules of a take
// that gave no text, the automatic retry of a take kept offline, the retry
// notice, the sign-in prompt and the retry itself. Nothing here is written to
// disk; a kept take ends with the process, and a newer kept take replaces it.

#include "app/recording/delayed_call.hpp"
#include "app/recording/kept_takes_port.hpp"
#include "app/recording/session_port.hpp"
#include "app/recording/take_processor.hpp"
#include "app/recording/user_notice_port.hpp"
#include "backend/transcription/failures.hpp"
#include "webview/dialogs.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app::recording {

enum class RetryReason : std::uint8_t { Offline = 0, Failed = 1, SignedOut = 2 };

std::string_view to_string(RetryReason reason);   // "offline", "failed", "signed out"

// About 32.8 minutes of 16 kHz mono 16-bit audio: the most a kept take may hold.
inline constexpr std::uint64_t kKeptAudioLimit = 62'914'560;
// A kept take older than this is dropped when it is read.
inline constexpr std::uint64_t kKeptAgeLimitMs = 1'800'000;
// How long after it was kept a take kept offline is retried without asking.
inline constexpr std::uint64_t kAutoRetryWindowMs = 120'000;

struct KeptRecording {
    std::optional<std::uint64_t> auto_retry_until{};   // wall-clock ms; none: no automatic retry
    std::optional<TakeTargetSnapshot> target{};        // none: insert where the focus is at the retry
    std::shared_ptr<const Pcm> audio{};                // shared by every copy, never copied itself
    std::uint64_t take_id = 0;
    std::uint64_t kept_at = 0;
    std::uint64_t duration_ms = 0;
    RetryReason reason = RetryReason::Offline;

    bool operator==(const KeptRecording&) const = default;
};

struct RetryRequest {
    std::optional<TakeTargetSnapshot> target{};
    bool automatic = false;              // the automatic and the sign-in retry; never one the user asked for
    std::shared_ptr<const Pcm> audio{};  // none: the last take that did not succeed
    std::uint64_t take_id = 0;
};

// What the processing side made of a retried take (its upload, language check
// and insertion, logs and the no-transcript notice included).
struct RetryProcessed {
    bool succeeded = false;
    bool cancelled = false;
    std::optional<std::string> text{};
    std::optional<ov::backend::ProcessingFailure> failure{};
    bool offline = false;
    TakeJob job{};
};

// The session check before a retry: a token valid for two more minutes.
enum class SessionCheck { Ready, CheckFailed, Expired, NoSession };

// Everything outside this module that keeping and retrying touch. A neighbour
// left unset is its null port; each hook left empty gets a harmless default
// (see `KeptTakes::create`).
struct RetryServices {
    std::function<std::uint64_t()> wall_clock;   // ms since 1970; 0 before 1970
    Scheduler schedule;                           // the 2 s probe wait and background tasks (delay 0)
    // The notices, the dialogs (the retry notice, the sign-in prompt), the main window and the tray.
    std::shared_ptr<UserNoticePort> notices;
    std::shared_ptr<SessionPort> session;
    std::function<bool()> service_reachable; // the health probe answered with a status of 200 to 499

    // The take tracker's side: the indicator told why, whether a take records, takes in processing.
    std::function<void(std::string_view reason)> indicator_reason;   // "hide-processing-ui"
    std::function<bool()> recording_running;
    std::function<std::uint64_t()> processing_count;
    std::function<RetryProcessed(const RetryRequest&)> process;   // blocking
    std::function<void()> finish_processing;
    // The pause before a retry the user asked for, so the focus can settle where the text should go.
    std::function<void(std::chrono::milliseconds)> pause;
};

// The session check before a retry: a token valid for two more minutes.
SessionCheck check_retry_session(SessionPort& session);

class KeptTakes final : public KeptTakesPort, public std::enable_shared_from_this<KeptTakes> {
public:
    static std::shared_ptr<KeptTakes> create(RetryServices services);
    ~KeptTakes();

    KeptTakes(const KeptTakes&) = delete;
    KeptTakes& operator=(const KeptTakes&) = delete;

    // Audio longer than the limit (or none) is dropped and nothing changes.
    void keep_recording_for_retry(std::shared_ptr<const Pcm> audio, std::uint64_t take_id, std::uint64_t duration_ms,
                                  RetryReason reason, std::optional<TakeTargetSnapshot> target,
                                  std::optional<std::uint64_t> auto_retry_until);
    // A copy sharing the audio; a take too old or too long is dropped here.
    std::optional<KeptRecording> kept_take_for_retry();
    void clear_kept_recording();
    void clear_kept_retry_mark();
    // Schedules the next probe when the kept take is an offline one still in its window.
    void start_kept_take_retry();
    // Shows the retry notice in the background; its answer is handled there.
    void notify_recording_kept();
    // The sign-in prompt, at most one at a time and not again within 2 s of its closing.
    void emit_auth_required(std::string title, std::string message);
    // Blocking; runs on a worker.
    void retry_kept_recording(RetryRequest request);
    // Starts the failure dialog with "Try again"; returns at once.
    void describe_failure(const ov::backend::ProcessingFailure& failure) override;

    // The stop flow's side: the keep rules of a fresh take that did not succeed
    // (its audio becomes the last take's first), and what a take whose text went in does.
    void apply_keep_rules(const TakeJob& job, const TakeOutcome& outcome) override;
    void take_succeeded() override;
    // Whether the slot holds a take, however old.
    bool has_kept_take();
    // Read as a retry would: a take too old or too long no longer counts.
    bool has_retryable_take() override;

    // The tray's entries and a new sign-in; a retry runs as a background task.
    void retry_from_tray() override;
    void dismiss_from_tray() override;
    void retry_after_sign_in() override;

private:
    struct LastTake {
        std::shared_ptr<const Pcm> audio;
        std::uint64_t take_id = 0;
    };
    // The scheduled probe; the call is filled in once the scheduler handed it back.
    struct AutoRetryTask {
        std::shared_ptr<DelayedCall> call;
    };
    enum class Slot { Empty, Same, Other };

    explicit KeptTakes(RetryServices services);

    std::uint64_t now() const { return services_.wall_clock(); }
    void schedule_task(std::function<void(KeptTakes&)> work);
    // A dialog and what follows its answer, after every dialog asked for before it.
    void show_in_turn(std::function<void(KeptTakes&)> dialog);
    void serve_dialogs();
    void auto_retry_kept_recordings(const std::shared_ptr<AutoRetryTask>& task);
    void answer_notice(const KeptRecording& kept, std::optional<std::size_t> answer);
    void after_retry(const RetryProcessed& result, const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id);
    void keep_again(const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id, RetryReason reason,
                    std::optional<TakeTargetSnapshot> target);
    // Clears the slot only while it still holds this take; false when it held another or none.
    bool clear_kept_take(const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id);
    // Marks the kept take signed out when it is this take.
    void mark_signed_out(const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id);
    Slot slot_for(const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id) const;   // under the lock
    // Empties the slot under the lock; the caller aborts the task and refreshes the tray after unlocking.
    std::shared_ptr<AutoRetryTask> take_out_locked();
    void finish_clear(const std::shared_ptr<AutoRetryTask>& task);

    const RetryServices services_;

    // Held only for copies and replacements, never across a hook.
    std::mutex mutex_;
    std::optional<KeptRecording> kept_;
    std::shared_ptr<AutoRetryTask> auto_retry_task_;
    bool retry_in_progress_ = false;
    std::optional<LastTake> last_take_;
    bool auth_prompt_open_ = false;
    std::optional<std::uint64_t> auth_prompt_closed_at_;
    // Our dialogs wait for their answers one after another on one background
    // task. Each waiting on a task of its own held a worker of the blocking pool
    // while nobody answered, and enough of them stalled every blocking job.
    std::deque<std::function<void(KeptTakes&)>> dialogs_;
    bool dialogs_served_ = false;
};

// The retry notice for a kept take, its length in whole seconds (at least one).
ov::webview::DialogRequest retry_notice(RetryReason reason, std::uint64_t duration_ms);

} // namespace ov::app::recording
