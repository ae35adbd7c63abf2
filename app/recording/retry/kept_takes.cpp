#include "app/recording/retry/kept_takes.hpp"
#include "core/base/error.hpp"
#include "core/base/scope_exit.hpp"

#include "core/audio/pipeline.hpp"
#include "core/log/log.hpp"
#include "core/recording/take.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace ov::app::recording {

namespace {

using ov::backend::FailureReason;
using ov::backend::ProcessingFailure;
using ov::webview::DialogKind;
using ov::webview::DialogRequest;

constexpr auto kProbeInterval = std::chrono::milliseconds(2000);
constexpr auto kUserRetryPause = std::chrono::milliseconds(1000);
constexpr std::uint64_t kAuthPromptQuietMs = 2000;

constexpr std::string_view kHideProcessing = "hide-processing-ui";
constexpr std::string_view kSessionExpired = "Session Expired";
constexpr std::string_view kSignInAgain = "Please sign in again to retry transcription.";

const std::shared_ptr<ov::log::Logger>& kept_takes_log()
{
    static const auto logger = ov::log::get("orvane_lib::recording::retry");
    return logger;
}

// Without a scheduler, work due at once runs in the caller and delayed work is dropped.
std::shared_ptr<DelayedCall> run_at_once(std::chrono::milliseconds delay, std::function<void()> work)
{
    if (delay.count() == 0)
        work();
    return nullptr;
}

template <class F, class Default>
void fill(F& hook, Default fallback)
{
    if (!hook)
        hook = std::move(fallback);
}

RetryServices with_defaults(RetryServices s)
{
    fill(s.wall_clock, ov::core::audio::system_wall_ms);
    fill(s.schedule, run_at_once);
    if (!s.notices)
        s.notices = std::make_shared<NullUserNotice>();
    // Without a session holder the check cannot be made: nothing is retried and nothing changes.
    if (!s.session)
        s.session = std::make_shared<NullSession>();
    fill(s.indicator_reason, [](std::string_view) {});
    fill(s.recording_running, [] { return false; });
    fill(s.processing_count, [] { return std::uint64_t{0}; });
    fill(s.service_reachable, [] { return false; });
    fill(s.process, [](const RetryRequest&) { return RetryProcessed{}; });
    fill(s.finish_processing, [] {});
    fill(s.pause, [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
    return s;
}

// Whole seconds, halves away from zero, never 0.
std::uint64_t notice_seconds(std::uint64_t duration_ms)
{
    const std::uint64_t seconds = duration_ms / 1000 + (duration_ms % 1000 >= 500 ? 1 : 0);
    return seconds == 0 ? 1 : seconds;
}

bool is_same_take(const KeptRecording& kept, const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id)
{
    return kept.audio == audio && kept.take_id == take_id;
}

// Where a take that failed without a lost connection or sign-in goes: kept as
// offline or failed, or not kept at all.
ov::backend::RetryClass classify(const std::optional<ProcessingFailure>& failure)
{
    return ov::backend::retry_class_for(failure ? failure->kind : ov::backend::FailureKind::NoSpeech);
}

} // namespace

SessionCheck check_retry_session(SessionPort& session)
{
    const auto fresh = session.fresh_access_token(120);
    if (!fresh)
        return fresh.error().kind == ov::backend::AuthError::Kind::Failed ? SessionCheck::CheckFailed
                                                                          : SessionCheck::Expired;
    if (!session.signed_in())
        return SessionCheck::NoSession;
    return SessionCheck::Ready;
}

std::string_view to_string(RetryReason reason)
{
    switch (reason) {
    case RetryReason::Offline: return "offline";
    case RetryReason::Failed: return "failed";
    case RetryReason::SignedOut: return "signed out";
    }
    return "offline";
}

DialogRequest retry_notice(RetryReason reason, std::uint64_t duration_ms)
{
    const std::uint64_t seconds = notice_seconds(duration_ms);
    switch (reason) {
    case RetryReason::Failed:
        return {.title = "Retry transcription",
                .message = fmt::format("Your recording ({}s) couldn't be transcribed.", seconds),
                .detail = "You can retry transcription now, or later.",
                .buttons = {"Retry now", "Dismiss"}};
    case RetryReason::SignedOut:
        return {.title = "Sign in to retry",
                .message = fmt::format(
                    "Your recording ({}s) is saved, but your session expired before it could be transcribed.", seconds),
                .detail = "Sign in again to retry transcription without losing this recording.",
                .buttons = {"Sign in", "Dismiss"}};
    case RetryReason::Offline:
        break;
    }
    return {.title = "Retry transcription",
            .message = fmt::format("Your recording ({}s) couldn't be transcribed due to a connection issue.", seconds),
            .detail = "You can retry transcription when you're back online.",
            .buttons = {"Retry now", "Dismiss"}};
}

KeptTakes::KeptTakes(RetryServices services) : services_(with_defaults(std::move(services))) {}

std::shared_ptr<KeptTakes> KeptTakes::create(RetryServices services)
{
    return std::shared_ptr<KeptTakes>(new KeptTakes(std::move(services)));
}

KeptTakes::~KeptTakes()
{
    if (auto_retry_task_ && auto_retry_task_->call)
        auto_retry_task_->call->abort();
}

void KeptTakes::schedule_task(std::function<void(KeptTakes&)> work)
{
    // Background work holds the kept takes weakly and ends when they are gone.
    services_.schedule(std::chrono::milliseconds(0), [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

void KeptTakes::show_in_turn(std::function<void(KeptTakes&)> dialog)
{
    {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(std::move(dialog));
        if (std::exchange(dialogs_served_, true))
            return;
    }
    schedule_task([](KeptTakes& self) { self.serve_dialogs(); });
}

void KeptTakes::serve_dialogs()
{
    for (;;) {
        std::function<void(KeptTakes&)> next;
        {
            std::lock_guard lock(mutex_);
            if (dialogs_.empty()) {
                dialogs_served_ = false;
                return;
            }
            next = std::move(dialogs_.front());
            dialogs_.pop_front();
        }
        // One that throws must not leave the later ones waiting for ever.
        try {
            next(*this);
        } catch (const std::exception& error) {
            kept_takes_log()->warn("A retry dialog failed: {}", error.what());
        }
    }
}

// ---- the slot ----

void KeptTakes::keep_recording_for_retry(std::shared_ptr<const Pcm> audio, std::uint64_t take_id,
                                         std::uint64_t duration_ms, RetryReason reason,
                                         std::optional<TakeTargetSnapshot> target,
                                         std::optional<std::uint64_t> auto_retry_until)
{
    if (!audio || audio->size() > kKeptAudioLimit)
        return;
    kept_takes_log()->info("Recording kept for retry ({})", to_string(reason));
    std::optional<KeptRecording> replaced(KeptRecording{
        .auto_retry_until = auto_retry_until,
        .target = std::move(target),
        .audio = std::move(audio),
        .take_id = take_id,
        .kept_at = now(),
        .duration_ms = duration_ms,
        .reason = reason,
    });
    {
        std::lock_guard lock(mutex_);
        kept_.swap(replaced);
    }
    // The older take's audio is freed here, outside the lock.
    replaced.reset();
    services_.notices->refresh_tray();
}

std::optional<KeptRecording> KeptTakes::kept_take_for_retry()
{
    const std::uint64_t at = now();
    std::shared_ptr<AutoRetryTask> task;
    {
        std::lock_guard lock(mutex_);
        if (!kept_)
            return std::nullopt;
        const std::uint64_t age = ov::core::recording::elapsed_ms(kept_->kept_at, at);
        if (age <= kKeptAgeLimitMs && kept_->audio->size() <= kKeptAudioLimit)
            return kept_;
        // Dropped under the same hold that found it stale, so a take kept meanwhile is never the one dropped.
        task = take_out_locked();
    }
    finish_clear(task);
    return std::nullopt;
}

std::shared_ptr<KeptTakes::AutoRetryTask> KeptTakes::take_out_locked()
{
    auto task = std::exchange(auto_retry_task_, nullptr);
    retry_in_progress_ = false;
    kept_.reset();
    return task;
}

void KeptTakes::finish_clear(const std::shared_ptr<AutoRetryTask>& task)
{
    if (task && task->call)
        task->call->abort();
    services_.notices->refresh_tray();
}

void KeptTakes::clear_kept_recording()
{
    std::shared_ptr<AutoRetryTask> task;
    {
        std::lock_guard lock(mutex_);
        if (!kept_)
            return;
        task = take_out_locked();
    }
    finish_clear(task);
}

bool KeptTakes::clear_kept_take(const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id)
{
    std::shared_ptr<AutoRetryTask> task;
    {
        std::lock_guard lock(mutex_);
        if (slot_for(audio, take_id) != Slot::Same)
            return false;
        task = take_out_locked();
    }
    finish_clear(task);
    return true;
}

KeptTakes::Slot KeptTakes::slot_for(const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id) const
{
    if (!kept_)
        return Slot::Empty;
    return is_same_take(*kept_, audio, take_id) ? Slot::Same : Slot::Other;
}

void KeptTakes::clear_kept_retry_mark()
{
    std::lock_guard lock(mutex_);
    if (kept_)
        kept_->auto_retry_until.reset();
}

void KeptTakes::mark_signed_out(const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id)
{
    std::lock_guard lock(mutex_);
    if (slot_for(audio, take_id) == Slot::Same) {
        kept_->reason = RetryReason::SignedOut;
        kept_->auto_retry_until.reset();
    }
}

bool KeptTakes::has_kept_take()
{
    std::lock_guard lock(mutex_);
    return kept_.has_value();
}

bool KeptTakes::has_retryable_take()
{
    return kept_take_for_retry().has_value();
}

// ---- the automatic retry ----

void KeptTakes::start_kept_take_retry()
{
    const auto kept = kept_take_for_retry();
    if (!kept || kept->reason != RetryReason::Offline || !kept->auto_retry_until)
        return;
    auto task = std::make_shared<AutoRetryTask>();
    {
        std::lock_guard lock(mutex_);
        if (auto_retry_task_ || retry_in_progress_)
            return;
        auto_retry_task_ = task;
    }
    auto call = services_.schedule(kProbeInterval, [weak = weak_from_this(), task] {
        if (auto self = weak.lock())
            self->auto_retry_kept_recordings(task);
    });
    bool current = false;
    {
        std::lock_guard lock(mutex_);
        current = auto_retry_task_ == task;
        if (current)
            task->call = call;
    }
    // Cleared while it was being scheduled: it must not run.
    if (!current && call)
        call->abort();
}

void KeptTakes::auto_retry_kept_recordings(const std::shared_ptr<AutoRetryTask>& task)
{
    {
        std::lock_guard lock(mutex_);
        // A probe that was replaced or cleared but woke anyway leaves the work to the current one.
        if (auto_retry_task_ != task)
            return;
        auto_retry_task_.reset();
    }
    const auto kept = kept_take_for_retry();
    if (!kept || !kept->auto_retry_until || kept->reason != RetryReason::Offline)
        return;

    const std::uint64_t at = now();
    if (at != 0 && at > *kept->auto_retry_until) {
        {
            std::lock_guard lock(mutex_);
            if (slot_for(kept->audio, kept->take_id) == Slot::Same)
                kept_->auto_retry_until.reset();
        }
        notify_recording_kept();
        return;
    }

    bool busy = services_.recording_running() || services_.processing_count() != 0;
    if (!busy) {
        std::lock_guard lock(mutex_);
        busy = retry_in_progress_;
    }
    if (busy || !services_.session->has_session() || !services_.service_reachable()) {
        start_kept_take_retry();
        return;
    }
    {
        std::unique_lock lock(mutex_);
        if (retry_in_progress_) {
            lock.unlock();
            start_kept_take_retry();
            return;
        }
        retry_in_progress_ = true;
    }
    kept_takes_log()->info("Auto-retrying kept recording");
    {
        ScopeExit done{[this] {
            {
                std::lock_guard lock(mutex_);
                retry_in_progress_ = false;
            }
            start_kept_take_retry();
        }};
        retry_kept_recording({.target = kept->target, .automatic = true, .audio = kept->audio, .take_id = kept->take_id});
    }
}

// ---- the notice and the sign-in prompt ----

void KeptTakes::notify_recording_kept()
{
    auto kept = kept_take_for_retry();
    if (!kept)
        return;
    auto request = retry_notice(kept->reason, kept->duration_ms);
    show_in_turn([kept = std::move(*kept), request = std::move(request)](KeptTakes& self) {
        self.answer_notice(kept, self.services_.notices->show_dialog(request));
    });
}

void KeptTakes::answer_notice(const KeptRecording& kept, std::optional<std::size_t> answer)
{
    if (!answer) {
        // The user never saw the question, so the take is not theirs to have lost.
        kept_takes_log()->warn("Couldn't show the retry notice; the recording stays kept for retry");
        return;
    }
    if (*answer != 0) {
        // "Dismiss" is about the take the notice showed, not one kept after it.
        clear_kept_take(kept.audio, kept.take_id);
        return;
    }
    if (kept.reason == RetryReason::SignedOut) {
        emit_auth_required(std::string(kSessionExpired), std::string(kSignInAgain));
        return;
    }
    retry_kept_recording({.audio = kept.audio, .take_id = kept.take_id});
}

void KeptTakes::emit_auth_required(std::string title, std::string message)
{
    const std::uint64_t at = now();
    {
        std::lock_guard lock(mutex_);
        if (auth_prompt_open_)
            return;
        if (auth_prompt_closed_at_ && ov::core::recording::elapsed_ms(*auth_prompt_closed_at_, at) < kAuthPromptQuietMs)
            return;
        auth_prompt_open_ = true;
    }
    services_.notices->show_main_window("auth-required");
    DialogRequest request{.title = std::move(title), .message = std::move(message), .buttons = {"Sign in", "Cancel"}};
    show_in_turn([request = std::move(request)](KeptTakes& self) {
        const auto answer = self.services_.notices->show_dialog(request);
        if (answer == std::size_t{0})
            self.services_.notices->emit_main("show-otp-modal", nullptr);
        const std::uint64_t closed_at = self.now();
        std::lock_guard lock(self.mutex_);
        self.auth_prompt_closed_at_ = closed_at;
        self.auth_prompt_open_ = false;
    });
}

void KeptTakes::describe_failure(const ProcessingFailure& failure)
{
    const auto text = ov::backend::failure_dialog_text(failure);
    DialogRequest request{.title = text.title, .message = text.message, .buttons = {"Try again", "Cancel"},
                          .kind = DialogKind::Error};
    show_in_turn([request = std::move(request)](KeptTakes& self) {
        if (self.services_.notices->show_dialog(request) != std::size_t{0})
            return;
        bool last_take = false;
        {
            std::lock_guard lock(self.mutex_);
            last_take = self.last_take_.has_value();
        }
        if (last_take)
            self.retry_kept_recording({});
    });
}

// ---- the retry ----

void KeptTakes::retry_kept_recording(RetryRequest request)
{
    if (!request.audio) {
        std::lock_guard lock(mutex_);
        if (!last_take_)
            return;
        request.audio = last_take_->audio;
        request.take_id = last_take_->take_id;
    }
    const auto audio = request.audio;
    const std::uint64_t take_id = request.take_id;

    switch (check_retry_session(*services_.session)) {
    case SessionCheck::Ready: break;
    case SessionCheck::CheckFailed:
        kept_takes_log()->error("Retry failed: couldn't check the session [{}]", ov::Code::Auth19);
        return;
    case SessionCheck::Expired:
        mark_signed_out(audio, take_id);
        emit_auth_required(std::string(kSessionExpired), std::string(kSignInAgain));
        return;
    case SessionCheck::NoSession:
        mark_signed_out(audio, take_id);
        emit_auth_required("Sign in required", "Please sign in to retry transcription.");
        return;
    }

    if (!request.automatic)
        services_.pause(kUserRetryPause);

    // Processing counted the take in; it leaves whatever happens after.
    ScopeExit finished{services_.finish_processing};
    const RetryProcessed result = services_.process(request);
    after_retry(result, audio, take_id);
}

void KeptTakes::keep_again(const std::shared_ptr<const Pcm>& audio, std::uint64_t take_id, RetryReason reason,
                           std::optional<TakeTargetSnapshot> target)
{
    // The take's own length is not known here; its audio tells it.
    keep_recording_for_retry(audio, take_id, ov::core::recording::pcm_duration_ms(audio->size()), reason,
                             std::move(target), std::nullopt);
}

void KeptTakes::after_retry(const RetryProcessed& result, const std::shared_ptr<const Pcm>& audio,
                            std::uint64_t take_id)
{
    if (result.succeeded) {
        kept_takes_log()->info("Retry succeeded");
        clear_kept_take(audio, take_id);
        std::lock_guard lock(mutex_);
        if (last_take_ && last_take_->audio == audio)
            last_take_.reset();
        return;
    }
    if (result.cancelled || result.job.cancelled())
        return;

    Slot slot = Slot::Empty;
    if (!result.text && result.failure && result.failure->reason == FailureReason::SignedOut) {
        kept_take_for_retry();   // drops a stale take first
        {
            std::lock_guard lock(mutex_);
            slot = slot_for(audio, take_id);
            if (slot == Slot::Same) {
                kept_->reason = RetryReason::SignedOut;
                kept_->auto_retry_until.reset();
            }
        }
        if (slot == Slot::Empty)
            keep_again(audio, take_id, RetryReason::SignedOut, prepare_insertion_target(result.job));
        services_.indicator_reason(kHideProcessing);
        emit_auth_required(std::string(kSessionExpired), std::string(kSignInAgain));
        return;
    }

    if (!result.text && result.offline) {
        kept_take_for_retry();   // drops a stale take first
        const std::uint64_t at = now();
        bool window_open = false;
        {
            std::lock_guard lock(mutex_);
            slot = slot_for(audio, take_id);
            if (slot == Slot::Same) {
                window_open = kept_->auto_retry_until && (at == 0 || at <= *kept_->auto_retry_until);
                if (!window_open)
                    kept_->auto_retry_until.reset();
            }
        }
        // A newer take kept meanwhile has its own notice and probe.
        if (slot == Slot::Other)
            return;
        if (window_open) {
            services_.indicator_reason(kHideProcessing);
            start_kept_take_retry();
            return;
        }
        if (slot == Slot::Empty)
            keep_again(audio, take_id, RetryReason::Offline, std::nullopt);
        notify_recording_kept();
        return;
    }

    const auto retry_class = classify(result.failure);
    if (result.text || retry_class == ov::backend::RetryClass::NotRetryable) {
        // A failed retry leaves the kept take as it was; the user hears why.
        if (result.failure)
            describe_failure(*result.failure);
        return;
    }
    const auto reason = static_cast<RetryReason>(retry_class);
    kept_take_for_retry();
    {
        std::lock_guard lock(mutex_);
        slot = slot_for(audio, take_id);
        if (slot == Slot::Same)
            kept_->reason = reason;
    }
    if (slot == Slot::Other)
        return;
    if (slot == Slot::Empty)
        keep_again(audio, take_id, reason, std::nullopt);
    notify_recording_kept();
}

// ---- the stop flow's side ----

void KeptTakes::apply_keep_rules(const TakeJob& job, const TakeOutcome& outcome)
{
    if (job.pcm) {
        std::lock_guard lock(mutex_);
        last_take_ = LastTake{job.pcm, job.take_id};
    }
    if (outcome.text) {
        clear_kept_recording();
        return;
    }
    const std::uint64_t duration = job.take ? job.take->duration_ms : 0;
    if (outcome.failure && outcome.failure->reason == FailureReason::SignedOut) {
        keep_recording_for_retry(job.pcm, job.take_id, duration, RetryReason::SignedOut, prepare_insertion_target(job),
                                 std::nullopt);
        services_.indicator_reason(kHideProcessing);
        emit_auth_required(std::string(kSessionExpired),
                           "Your recording is saved. Please sign in again to retry transcription.");
        return;
    }
    if (outcome.offline) {
        keep_recording_for_retry(job.pcm, job.take_id, duration, RetryReason::Offline, prepare_insertion_target(job),
                                 now() + kAutoRetryWindowMs);
        services_.indicator_reason(kHideProcessing);
        services_.notices->notify("Transcription paused",
                                  "We'll finish transcribing this recording when you're back online.");
        return;
    }
    const auto retry_class = classify(outcome.failure);
    if (retry_class == ov::backend::RetryClass::NotRetryable) {
        clear_kept_recording();
        return;
    }
    keep_recording_for_retry(job.pcm, job.take_id, duration, static_cast<RetryReason>(retry_class), std::nullopt,
                             std::nullopt);
    notify_recording_kept();
}

void KeptTakes::take_succeeded()
{
    clear_kept_recording();
    std::lock_guard lock(mutex_);
    last_take_.reset();
}

// ---- the tray and the sign-in ----

void KeptTakes::retry_from_tray()
{
    auto kept = kept_take_for_retry();
    if (!kept)
        return;
    schedule_task([audio = kept->audio, take_id = kept->take_id](KeptTakes& self) {
        self.retry_kept_recording({.audio = audio, .take_id = take_id});
    });
}

void KeptTakes::dismiss_from_tray()
{
    clear_kept_recording();
}

void KeptTakes::retry_after_sign_in()
{
    auto kept = kept_take_for_retry();
    if (!kept || kept->reason != RetryReason::SignedOut)
        return;
    if (services_.recording_running() || services_.processing_count() != 0)
        return;
    {
        std::lock_guard lock(mutex_);
        if (retry_in_progress_)
            return;
    }
    schedule_task([kept = std::move(*kept)](KeptTakes& self) {
        self.retry_kept_recording({.target = kept.target, .automatic = true, .audio = kept.audio, .take_id = kept.take_id});
    });
}

} // namespace ov::app::recording
