/*
 * Carries one dictation take from the start request to its reported outcome. A start passes
 * through begin_recording and start_procedure, which open the microphone in a job and check for a
 * cancel after each slow step. A stop passes through end_recording and run_stop_flow, which drain
 * the captured audio, process it and announce the end. Cancels, the time limit, the watchdog, a
 * lost microphone and a quit may arrive on other threads. They meet in the tracker, whose events
 * decide which caller acts on a take, in the shared flags, and in the fields guarded by mutex_.
 * Slow work runs as jobs that hold the controller, so create() hands out a separate owner that
 * shuts it down.
 */
#include "app/recording/controller.hpp"
#include "core/base/error.hpp"

#include "app/recording/take_notices.hpp"
#include "core/audio/recording_store.hpp"
#include "core/base/scope_exit.hpp"
#include "core/log/log.hpp"
#include "audio/silent_report.hpp"
#include "core/recording/drain.hpp"
#include "core/recording/hooks.hpp"
#include "core/recording/watchdog.hpp"
#include "platform/system/audio_mute_holder.hpp"

#include <fmt/ranges.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ov::app::recording {

namespace {

namespace rec = ov::core::recording;
using ov::core::audio::Bytes;

// A take starts with a session good for five and a half more minutes: longer than its time limit.
constexpr std::uint64_t kSessionMarginSeconds = 330;

// What the user reads of a take whose processing ended without an outcome.
constexpr std::string_view kProcessingUnfinishedText = "The recording could not be processed.";

// What a start says when its audio start ended without telling how.
constexpr std::string_view kAudioStartUnfinishedText = "Audio start did not finish";

// Becomes the failure text when mute() returns false, and begin_recording shows it in the
// "Recording error" notice.
constexpr std::string_view kMuteFailedText =
    "Could not mute your speakers. Please try again or turn off automatic speaker muting in Settings.";

// The logger is a function-local static, so it is fetched on first use and not while globals are
// still being initialised. Initialisation is thread-safe, which matters because jobs log too.
const auto& recording_log()
{
    static const auto logger = ov::log::get("orvane_lib::recording");
    return logger;
}

// A separate channel for the watchdog's report of a stuck take, fetched on first use like the one
// above.
const auto& state_log()
{
    static const auto logger = ov::log::get("orvane_lib::recording::state");
    return logger;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. NoSpeech, and a value outside the enum, fall through to Silent.
StopOutcome outcome_of(ov::backend::FailureKind kind)
{
    switch (kind) {
    case ov::backend::FailureKind::Service: return StopOutcome::Failed;
    case ov::backend::FailureKind::Network: return StopOutcome::Unreachable;
    case ov::backend::FailureKind::NoSpeech: break;
    }
    return StopOutcome::Silent;
}

// The capture layer's notifications, reaching the controller only while it exists.
class ControllerObserver final : public ov::core::audio::CaptureObserver {
public:
    ControllerObserver(std::weak_ptr<RecordingController> controller,
                       std::shared_ptr<ov::core::async::BlockingJobs> jobs)
        : controller_(std::move(controller)),
          jobs_(std::move(jobs))
    {
    }

    void on_level(double level) override
    {
        // The locked pointer keeps the controller alive for the whole call. Once the controller is
        // gone, a late level is dropped.
        if (auto c = controller_.lock()) {
            c->tracker().indicator().audio_level(level);
            c->context().notices->level_to_main(level);
        }
    }
    void on_pause(bool paused) override
    {
        if (auto c = controller_.lock())
            c->tracker().indicator().pause(paused);
    }
    void on_microphone_stopped() override
    {
        // Called on the capture worker, which the stop would wait for.
        jobs_->run([controller = controller_] {
            if (auto c = controller.lock())
                c->on_microphone_lost();
        });
    }

private:
    // Must stay weak: the controller owns the capture state, which owns the shared capture data,
    // which owns this observer. A strong pointer would close that circle and none of them would be
    // freed.
    std::weak_ptr<RecordingController> controller_;
    // Held strongly, so a notification that comes while the controller is going away still has a
    // job runner to call. The job itself then finds the weak pointer empty.
    std::shared_ptr<ov::core::async::BlockingJobs> jobs_;
};

} // namespace

} // namespace ov::app::recording

namespace ov::app {

using namespace ov::app::recording;

// Holds the controller for everyone outside it. The jobs the controller starts
// hold the controller itself, never this, so its end can wait for them.
struct ControllerOwner {
    std::shared_ptr<RecordingController> controller;
    // Closes the jobs from the outside holder's thread. Without this, the last reference could be
    // dropped inside one of the jobs, and the destructor would then close the job runner from
    // within it.
    ~ControllerOwner() { controller->shut_down(); }
};

// Builds in two steps because the observer needs a weak pointer to the controller, which exists
// only once a shared_ptr owns it. So capture_ is still null while the constructor runs and is set
// here, before anyone else can reach the controller.
std::shared_ptr<RecordingController> RecordingController::create(RecordingContext context)
{
    std::shared_ptr<RecordingController> controller(new RecordingController(std::move(context)));
    auto shared = std::make_shared<ov::core::audio::CaptureShared>(
        std::make_shared<ControllerObserver>(controller, controller->jobs_));
    // Reads the setting at each call, so a changed sensitivity is picked up without rebuilding the
    // capture state. The lambda shares ownership of the settings. With no settings the member
    // keeps its own default.
    if (auto settings = controller->context_.settings)
        shared->pause_sensitivity = [settings] { return static_cast<int>(settings->user_config().pauseSensitivity); };
    controller->capture_ = std::make_shared<ov::audio::CaptureState>(std::move(shared));
    controller->capture_->host = controller->context_.audio_host;
    auto owner = std::make_shared<ControllerOwner>(std::move(controller));
    // An aliasing pointer: it points at the controller but counts references to the owner. When
    // the last outside copy goes, ~ControllerOwner runs, even if jobs still hold the controller.
    // shared_from_this() still yields the inner pointer, so jobs never keep the owner alive.
    return {owner, owner->controller.get()};
}

namespace {

// Returns null when the context brings a runtime. The constructor relies on this pairing: exactly
// one of the given and the own runtime exists.
std::unique_ptr<ov::core::async::Runtime> runtime_unless_given(const RecordingContext& context)
{
    if (context.runtime)
        return nullptr;
    return std::make_unique<ov::core::async::Runtime>(
        ov::core::async::RuntimeOptions{.workers = 2, .blocking_threads = 2, .max_blocking_threads = 16});
}

} // namespace

// Members are initialised in the order the class declares them, not the order of this list.
// context_ must come first since the others read it, own_runtime_ before runtime_, runtime_ before
// jobs_, and tracker_ before flags_.
RecordingController::RecordingController(RecordingContext context)
    : context_(std::move(context)),
      own_runtime_(runtime_unless_given(context_)),
      runtime_(context_.runtime ? *context_.runtime : *own_runtime_),
      jobs_(std::make_shared<ov::core::async::BlockingJobs>(runtime_)),
      tracker_(context_.tracker ? context_.tracker : std::make_shared<TakeTracker>()),
      flags_(tracker_->shared_flags())
{
    if (!context_.silent_report)
        context_.silent_report = ov::audio::system_silent_report;
}

// Normally the second shut_down, after the one from ControllerOwner, so everything shut_down does
// has to bear being repeated.
RecordingController::~RecordingController()
{
    shut_down();
}

// Going idle comes first because it aborts the timers, which would otherwise go on handing stops
// to the job runner while it closes.
void RecordingController::shut_down()
{
    mark_recording_idle();
    jobs_->close();
}

// Only a release is stamped. A press leaves the older stamp standing, which is why
// log_start_cancelled compares it with the time of the request before using it.
void RecordingController::set_hotkey_held(bool held)
{
    flags_->key_held = held;
    if (!held)
        flags_->key_released_ms = now();
}

// Only informs the tracker. A start under way notices the request at its next check, and a
// withdrawal helps only if it comes before that check.
void RecordingController::set_stop_after_start(bool wanted)
{
    tracker_->apply(wanted ? TakeEvent::StopRequested : TakeEvent::StopWithdrawn);
}

// ---- start ----

bool RecordingController::begin_recording()
{
    // Blocks until the start has succeeded, failed or been called off, and returns true only for a
    // take that is recording.
    if (tracker_->recording()) {
        recording_log()->info("Recording already in progress, ignoring start request");
        return false;
    }
    // The tracker may refuse the event, and this start then touches nothing. The clean-up guard is
    // created only after acceptance, so a refused call cannot end the start of another one.
    if (!tracker_->apply(TakeEvent::StartRequested))
        return false;
    // However the start ends, even by a throw, it leaves nothing starting behind.
    const ov::ScopeExit ended([this] {
        {
            std::lock_guard lock(mutex_);
            audio_start_.reset();
            cancel_reported_ = start_aborted_ = false;
        }
        tracker_->apply(TakeEvent::StartEnded);
    });
    // The take stopped just before still owns the microphone and its live
    // upload until its last audio is drained.
    tracker_->wait_until_drained();
    // Taken after the wait for the previous take, so the times logged for a cancelled start leave
    // that wait out.
    const std::uint64_t requested_at = now();
    // While an earlier take is still being processed the cancel hotkey stays armed, because it can
    // still cancel that processing.
    if (tracker_->processing_count() == 0)
        tracker_->set_cancel_hotkey_armed(false);
    after_stop_hooks_due_ = false;
    {
        std::lock_guard lock(mutex_);
        cancel_reported_ = start_aborted_ = false;
    }
    context_.live_upload->take_requested();

    StartFailure failure;
    std::optional<AudioStartFuture> audio;
    const auto result = start_procedure(requested_at, failure, audio);

    if (result == StartResult::Failed) {
        recording_log()->error("Recording failed to start: {} [{}]", failure.kind, ov::Code::Aud02);
        tracker_->apply(TakeEvent::StopRequested);
        reset_pipeline_and_emit_stop();
        if (audio)
            audio->wait();
        end_take_idle("start-recording-error");
        restore_speakers();
        run_after_stop_hooks();
        context_.notices->notify("Recording error", failure.text);
    } else if (result == StartResult::NotStarted) {
        // The audio job may still be muting when the start gives up. Restoring before it has ended
        // could be undone by a mute that completes late, leaving the speakers silent. After
        // abort_recording_start both steps have already been done and find nothing left to do.
        tracker_->apply(TakeEvent::StopRequested);
        if (audio)
            audio->wait();
        restore_speakers();
    }
    return result == StartResult::Started;
}

bool RecordingController::cancelled_while_starting() const
{
    return !flags_->key_held || tracker_->stop_requested();
}

// Works through the start and tells the caller how it ended. failure is filled only with Failed.
// audio is set as soon as the audio job exists, so that begin_recording can wait for it on each
// path, including those that return early.
RecordingController::StartResult RecordingController::start_procedure(std::uint64_t requested_at, StartFailure& failure,
                                                                      std::optional<AudioStartFuture>& audio)
{
    if (tracker_->stop_requested()) {
        recording_log()->info("Recording not started: stopped early");
        return StartResult::NotStarted;
    }
    const auto hooks = context_.settings ? context_.settings->get_hooks_config() : ov::core::HooksSettings{};
    const bool has_hooks = !rec::select_hooks(hooks.hooks, ov::core::HookTrigger::BeforeStart).empty();
    const bool mute = context_.mute && context_.settings && context_.settings->get_mute_system_audio();
    // A fallback only: the time the microphone was opened replaces it once the audio job reports
    // one.
    std::uint64_t take_start = now();

    // Without a start hook the microphone opens at once, alongside the session refresh, so speech
    // is captured while the network answers. With a hook it has to wait, since the hook is meant
    // to run before the start.
    if (!has_hooks)
        audio = reset_processing_for_new_take(mute);

    // A failed refresh is only logged. Whether the take may go on is decided by signed_in() below,
    // so a network fault alone does not block a user who still counts as signed in.
    if (auto fresh = context_.session->fresh_access_token(kSessionMarginSeconds); !fresh)
        recording_log()->warn("Session refresh failed before recording ({}) [{}]",
                              fresh.error().kind == ov::backend::AuthError::Kind::SessionExpired ? "expired" : "other",
                              ov::Code::Auth17);

    if (!context_.session->signed_in()) {
        recording_log()->info("Recording blocked: user not authenticated");
        tracker_->apply(TakeEvent::StopRequested);
        // audio is set only when there is no start hook. With a hook nothing has been muted or
        // opened yet, so there is nothing to undo.
        if (audio) {
            audio->wait();
            reset_pipeline_and_emit_stop();
            rec::stop_capture_stream(*capture_->shared, nullptr);
        }
        context_.notices->emit_main("auth-required", {{"title", "Sign in required"},
                                                      {"message", "Please sign in to use voice recording."},
                                                      {"actions", {"Sign in", "Cancel"}}});
        return StartResult::NotStarted;
    }

    if (has_hooks) {
        // Nothing has been opened and no hook has run at this point, so returning is enough and no
        // abort is needed.
        if (cancelled_while_starting() || !tracker_->starting()) {
            log_start_cancelled(requested_at, "");
            return StartResult::NotStarted;
        }
        // Set before the hook runs, so that a start cancelled during the hook still gets its
        // after-stop hooks through abort_recording_start.
        after_stop_hooks_due_ = true;
        const std::uint64_t hook_start = now();
        rec::run_start_hook(hooks);
        if (cancelled_while_starting() || !tracker_->starting()) {
            log_start_cancelled(requested_at, " (during start hook)");
            abort_recording_start();
            return StartResult::NotStarted;
        }
        recording_log()->info("Start hook finished in {} ms", rec::elapsed_ms(hook_start, now()));
        audio = reset_processing_for_new_take(mute);
    }

    // Both store what they find themselves; a result other than started leaves them running.
    auto self = shared_from_this();
    // Focus is looked up while the microphone opens, so neither delays the other. The job holds
    // the controller, because start_procedure may return without waiting for it, and it takes the
    // mutex only to store the result, not during the lookup.
    auto target_task = jobs_->submit([self] {
        std::optional<FocusTarget> target;
        try {
            target = self->context_.focus->capture_target();
        } catch (const std::exception&) {
            target = FocusTarget{}; // a failed capture still counts as captured, of unknown kind
        }
        std::lock_guard lock(self->mutex_);
        self->focus_target_ = std::move(target);
    });
    auto app_task = jobs_->submit([self] {
        auto app = self->context_.focus->focused_app();
        std::lock_guard lock(self->mutex_);
        self->focused_app_ = std::move(app);
    });

    const AudioStart outcome = await_audio_start(*audio);
    if (outcome.opened_at)
        take_start = *outcome.opened_at;
    // One snapshot is tested, so both answers belong to the same moment. starting can be false
    // without a stop request, as after a quit. In that case the abort runs only if a capture
    // stream is still there to take down.
    if (const auto state = tracker_->state(); state.stop_requested || !state.starting) {
        log_start_cancelled(requested_at, "");
        if (state.starting || ov::audio::capture_stream_present(*capture_))
            abort_recording_start();
        return StartResult::NotStarted;
    }
    // Looked at after the stop check, so a start the user has cancelled ends quietly even if its
    // audio start also failed.
    if (outcome.failure) {
        failure = *outcome.failure;
        return StartResult::Failed;
    }

    // The indicator session is registered before the take becomes active, so a stop that comes
    // right after activation finds the session it has to end.
    auto session = tracker_->indicator().next_session_id();
    tracker_->indicator().begin_session(session, static_cast<double>(take_start));
    tracker_->set_indicator_session(std::move(session));
    mark_recording_active();
    tracker_->set_cancel_hotkey_armed(true);
    context_.notices->tray_recording(true);

    // From activation on, the start has to be undone in full: indicator session, timers, tray and
    // microphone. That is why both checks from here on go through abort_recording_start.
    if (cancelled_while_starting()) {
        log_start_cancelled(requested_at, "");
        abort_recording_start();
        return StartResult::NotStarted;
    }
    // Due for each take that gets this far, with or without a start hook. Whichever path ends the
    // take clears it.
    after_stop_hooks_due_ = true;
    context_.live_upload->start_upload();
    // Waits until the focus target and app are stored, so a stop that follows a completed start
    // finds them. The wait may be long enough for a cancel, hence the check repeated below.
    target_task.wait();
    app_task.wait();
    if (cancelled_while_starting()) {
        log_start_cancelled(requested_at, "");
        abort_recording_start();
        return StartResult::NotStarted;
    }
    context_.notices->emit_main("recording-started", nullptr);
    return StartResult::Started;
}

// Order matters: the upload is begun and the chunk handler handed over before the job that opens
// the microphone is submitted, so the first chunks have somewhere to go. A copy of the future is
// kept in audio_start_ so that an abort on another thread can wait for the same job.
RecordingController::AudioStartFuture RecordingController::reset_processing_for_new_take(bool mute)
{
    context_.live_upload->begin_take();
    rec::stop_capture_stream(*capture_->shared,
                             [upload = context_.live_upload](const std::optional<Bytes>& chunk) {
                                 upload->push(chunk);
                             });
    auto future = jobs_->submit([self = shared_from_this(), mute] { return self->mute_and_open_microphone(mute); });
    std::lock_guard lock(mutex_);
    audio_start_ = future;
    return future;
}

// Turns each way the job can end into an AudioStart, so start_procedure needs no exception
// handling of its own.
RecordingController::AudioStart RecordingController::await_audio_start(const AudioStartFuture& audio)
{
    // A job that threw (a capture thread the system refused, memory) or never
    // ran ends the start as failed, like any other failed audio start.
    try {
        return audio.get();
    } catch (const std::exception& error) {
        recording_log()->warn("Audio start failed ({}) [{}]", error.what(), ov::Code::Aud02);
    }
    return {.failure = StartFailure{"other", std::string(kAudioStartUnfinishedText)}, .opened_at = std::nullopt};
}

bool RecordingController::audio_start_stopped() const
{
    // A quit ends the start without asking for a stop.
    const auto state = tracker_->state();
    return state.stop_requested || !state.starting;
}

// Runs as a job and checks for a stop around the mute, which may be slow. An empty result, with
// neither failure nor opened_at, means it gave up because of a stop. start_procedure then sees the
// same state and returns NotStarted. Speakers muted by then are restored by the paths that wait
// for this job.
RecordingController::AudioStart RecordingController::mute_and_open_microphone(bool mute)
{
    if (audio_start_stopped())
        return {};
    if (mute) {
        const bool muted = context_.mute->mute();
        // Asked before the mute result is used, so a user who cancelled is not shown a mute error
        // as well.
        if (audio_start_stopped())
            return {};
        if (!muted)
            return {.failure = StartFailure{"mute-failed", std::string(kMuteFailedText)}, .opened_at = std::nullopt};
    }
    // An empty device setting is passed on as no device, the same as having no settings.
    std::optional<std::string> device;
    if (context_.settings) {
        device = context_.settings->get_input_device();
        if (device->empty())
            device.reset();
    }
    // Read before the call, so the take's start time does not include however long the microphone
    // takes to open.
    const std::uint64_t open_at = now();
    auto opened = ov::audio::open_microphone(device, *capture_);
    if (!opened)
        return {.failure = StartFailure{to_string(opened.error().kind), opened.error().text},
                .opened_at = std::nullopt};
    return {.failure = std::nullopt, .opened_at = open_at};
}

// Undoes a start that may have got as far as an active take. The starting thread and
// on_microphone_lost can both come here, and the first one does all the work. It waits for the
// audio job, so it must not be called from that job.
void RecordingController::abort_recording_start()
{
    std::optional<AudioStartFuture> audio;
    {
        // Marked at once, so a second abort racing this one does nothing.
        std::lock_guard lock(mutex_);
        if (start_aborted_)
            return;
        start_aborted_ = true;
        audio = audio_start_;
    }
    tracker_->apply(TakeEvent::StopRequested);
    // Waited for without the mutex, which a cancel and the focus jobs also take. Only once the job
    // has ended is it certain that no microphone opens after the reset below.
    if (audio)
        audio->wait();
    end_take_idle("cancel-startup");
    context_.live_upload->abort();
    reset_pipeline_and_emit_stop();
    rec::stop_capture_stream(*capture_->shared, nullptr);
    bool report = false;
    {
        std::lock_guard lock(mutex_);
        // exchange returns the old value. If a cancel has already announced the end it gives true
        // and nothing is sent; otherwise the flag becomes true and the event goes out once.
        report = !std::exchange(cancel_reported_, true);
    }
    if (report)
        emit_recording_stopped(StopOutcome::Cancelled, std::nullopt);
    if (tracker_->processing_count() == 0)
        tracker_->set_cancel_hotkey_armed(false);
    restore_speakers();
    run_after_stop_hooks();
}

// A release counts only if it came after the request. Requested at 1000 and released at 1180 logs
// 180 ms. A stamp of 900 belongs to an earlier press, and 900 - 1000 would wrap around in unsigned
// arithmetic, so the time since the request is logged instead.
void RecordingController::log_start_cancelled(std::uint64_t requested_at, std::string_view suffix)
{
    const std::uint64_t released = flags_->key_released_ms;
    if (!flags_->key_held && released >= requested_at)
        recording_log()->info("Recording start cancelled: key released after {} ms{}", released - requested_at, suffix);
    else
        recording_log()->info("Recording start cancelled after {} ms{}", rec::elapsed_ms(requested_at, now()), suffix);
}

// ---- active and idle ----

void RecordingController::mark_recording_active()
{
    // Ends the timers of any take before and moves the change counter on, so the value read below
    // belongs to this take alone.
    mark_recording_idle();
    flags_->started_at_ms = 0;
    flags_->key_released_ms = 0;
    tracker_->apply(TakeEvent::Activated);
    flags_->started_at_ms = now();
    // mark_recording_idle has just cleared this flag. Left false, it would make the next
    // cancelled_while_starting() call off every start.
    flags_->key_held = true;
    // If the counter stood at 4, going idle made it 5 and the timers keep 5. When the take ends it
    // becomes 6, and a timer loop still running sees the difference and returns.
    const std::uint64_t counter = flags_->change_counter;
    auto timers = runtime_.spawn(run_timers(weak_from_this(), jobs_, flags_, counter, context_.time_limit,
                                            context_.watchdog_tick, context_.wall_clock));
    std::lock_guard lock(timers_mutex_);
    timers_ = std::move(timers);
}

// Goes further than mark_recording_idle: it also clears the time stamps, the tray and the
// indicator session. A normal stop does not use it, since processing still needs the session.
void RecordingController::end_take_idle(std::string_view reason)
{
    mark_recording_idle();
    flags_->started_at_ms = 0;
    flags_->key_released_ms = 0;
    context_.notices->tray_recording(false);
    tracker_->end_indicator_session(reason);
}

// Safe to repeat: with no take running it only refreshes the release time and the counter. The
// handle is moved out under the lock and aborted outside it, and the first take finds an empty
// one.
void RecordingController::mark_recording_idle()
{
    tracker_->apply(TakeEvent::Discarded);
    flags_->key_held = false;
    flags_->key_released_ms = now();
    ++flags_->change_counter;
    ov::core::async::JoinHandle<void> timers;
    {
        std::lock_guard lock(timers_mutex_);
        timers = std::move(timers_);
    }
    timers.abort();
}

// The time limit and the watchdog of one take. The coroutine holds the
// controller only through the jobs it starts; a stop ends it.
asio::awaitable<void> RecordingController::run_timers(std::weak_ptr<RecordingController> weak,
                                                      std::shared_ptr<ov::core::async::BlockingJobs> jobs,
                                                      std::shared_ptr<RecordingFlags> flags, std::uint64_t counter,
                                                      std::chrono::milliseconds time_limit,
                                                      std::chrono::milliseconds tick,
                                                      std::function<std::uint64_t()> clock)
{
    using Clock = std::chrono::steady_clock;
    // Deadlines use the steady clock, so setting the system time cannot move them. The stuck test
    // uses the passed clock instead, as it compares with the time stamps in the flags.
    const auto limit_at = Clock::now() + time_limit;
    const auto running_limit = static_cast<std::uint64_t>(time_limit.count());
    auto next_tick = Clock::now() + tick;
    bool limit_fired = false;
    asio::steady_timer timer(co_await asio::this_coro::executor);

    for (;;) {
        // With a limit of 12 s and a tick of 5 s it wakes at about 5, 10, 12 and 15 s. Once the
        // limit has fired it is left out; being in the past, it would make the timer expire at
        // once on every round.
        timer.expires_at(limit_fired ? next_tick : std::min(next_tick, limit_at));
        co_await timer.async_wait(asio::use_awaitable);
        const auto now_steady = Clock::now();
        if (!limit_fired && now_steady >= limit_at) {
            limit_fired = true;
            // Handed to a job because stopping blocks and also aborts this coroutine. The loop
            // goes on after the limit, so the watchdog still notices a take that did not end.
            jobs->run([weak] {
                if (auto self = weak.lock())
                    self->end_recording();
            });
        }
        if (now_steady >= next_tick) {
            // Covers an abort that has not reached the coroutine yet. Without it, the flags of the
            // next take could be judged by the timers of the last one.
            if (flags->change_counter != counter)
                co_return;
            const rec::FlagsSnapshot snapshot{flags->active, flags->key_held, flags->started_at_ms,
                                              flags->key_released_ms};
            if (auto reason = rec::stuck_reason(snapshot, clock(), running_limit)) {
                state_log()->warn("Recording stuck ({}); force-stopped, nothing transcribed [{}]", *reason,
                                  ov::Code::Rec01);
                jobs->run([weak] {
                    if (auto self = weak.lock())
                        self->on_force_stop_recording();
                });
            }
            next_tick = Clock::now() + tick;
        }
    }
}

// ---- stop ----

void RecordingController::spawn_stop_recording()
{
    // The job holds the controller, so closing the job runner can wait for a take that is still
    // being processed.
    jobs_->run([self = shared_from_this()] { self->end_recording(); });
}

// Blocks through drain and processing, and returns true only if processing succeeded. The stop
// time is read first, so the work below does not count towards the take.
bool RecordingController::end_recording()
{
    const std::uint64_t stopped_at = now();
    // Only one stop takes a recording, and counts it in: a second one finds it idle.
    if (!tracker_->apply(TakeEvent::Stopped)) {
        recording_log()->info("No recording in progress, ignoring stop request");
        return false;
    }
    // However the flow ends, even by a throw, the take leaves the count: the
    // cancel hotkey, the kept takes and the next take must not wait for it.
    const ov::ScopeExit ended([this] {
        tracker_->apply(TakeEvent::Drained);
        finish_processing();
    });
    const std::uint64_t started_at = flags_->started_at_ms;
    mark_recording_idle();
    return run_stop_flow(stopped_at, started_at);
}

// Runs the drain, the refocus and the speaker restore as jobs side by side, then waits for the
// drain alone and processes the take on the calling thread. The start and stop times are passed in
// because the shared flags may already belong to the next take.
bool RecordingController::run_stop_flow(std::uint64_t stopped_at_ms, std::uint64_t started_at_ms)
{
    const std::uint64_t flow_started = now();
    std::optional<FocusTarget> target;
    std::optional<FocusedApp> focused_app;
    const std::optional<std::string> session = tracker_->indicator_session();
    {
        // Copied under the lock, because the focus jobs of the next take write the same fields
        // while this one is processed.
        std::lock_guard lock(mutex_);
        target = focus_target_;
        focused_app = focused_app_;
    }
    if (!target)
        recording_log()->warn("No target app captured at stop; inserting into the focused app [{}]", ov::Code::Foc02);
    // From here on an empty target stands in for a missing one. The optional itself is kept,
    // because issue_codes is given the difference.
    const FocusTarget focus = target.value_or(FocusTarget{});

    // Asked before the drain job is submitted, so the answer cannot depend on how far the drain
    // has got.
    const bool stream_present = ov::audio::capture_stream_present(*capture_);
    auto drain = jobs_->submit([capture = capture_, report = context_.silent_report] {
        auto audio = ov::audio::finish_capture(*capture, report);
        return audio ? std::make_shared<rec::CapturedAudio>(std::move(*audio)) : nullptr;
    });
    if (stream_present)
        context_.notices->emit_main("stop-audio-recording", nullptr);
    jobs_->run([port = context_.focus, focus] {
        if (auto refocused = port->refocus(focus, RefocusMoment::AfterStop); !refocused)
            recording_log()->warn("Couldn't refocus the target app after recording stopped [{}]",
                                  refocused.error().code);
    });
    context_.notices->tray_recording(false);
    if (session)
        tracker_->indicator().schedule_clear(*session);
    spawn_restore_speakers();
    run_after_stop_hooks();

    std::shared_ptr<rec::CapturedAudio> audio;
    try {
        audio = drain.get();
    } catch (const std::exception& error) {
        // A drain that threw or never ran counts as no audio; what it left behind goes.
        recording_log()->warn("Capture drain failed ({}) [{}]", error.what(), ov::Code::Aud08);
        ov::audio::reset_capture(*capture_);
    }
    // Claimed before the next take may start, which opens an upload of its own.
    auto live_slot = context_.live_upload->end_take();
    // A start waiting in begin_recording may go on from here, while this take is still being
    // processed.
    tracker_->apply(TakeEvent::Drained);
    const std::uint64_t drained_at = now();
    const auto stats = rec::capture_level_stats(*capture_->shared);
    const auto levels = rec::level_flags(stats);
    ov::audio::MicrophoneInfo mic;
    {
        std::lock_guard lock(capture_->microphone_mutex);
        mic = capture_->microphone;
    }
    const bool mic_stopped = capture_->shared->stopped_reported;

    auto take = std::make_shared<rec::Take>();
    take->stage_times[0] = drained_at;
    take->mic_name = mic.name;
    take->mic_description = mic.description;
    take->mic_sample_rate = mic.sample_rate;
    take->mic_fallback = mic.fell_back;
    take->mic_stopped = mic_stopped;
    take->target_label = rec::target_label(focus.kind, focused_app);
    take->issue_codes = rec::issue_codes({.mic_fallback = mic.fell_back, .mic_stopped = mic_stopped, .target = target,
                                          .started_at_ms = started_at_ms, .stopped_at_ms = stopped_at_ms});
    take->level_text = rec::level_text(stats, levels);
    take->stopped_at_ms = stopped_at_ms;
    // Has to come before the samples are moved out below, which would leave a size of zero.
    // Without audio the duration is 0.
    take->duration_ms = audio ? rec::pcm_duration_ms(audio->pcm.size()) : 0;

    auto saved = std::make_shared<SavedAudioSlot>();
    // Asked for once and used to the end of the flow, so a cancel that comes during processing is
    // noticed when the result is handled.
    const auto slot = tracker_->processing_slot();
    std::shared_ptr<const Pcm> pcm;
    if (!audio) {
        take->issue_codes.emplace_back(ov::code_text(ov::Code::Aud08));
    } else {
        // Shared and read-only, so the history save and the processing can use one buffer at the
        // same time without copying it.
        pcm = std::make_shared<const Pcm>(std::move(audio->pcm));
        Bytes().swap(audio->sent); // what the live upload was sent; nothing reads it after the stop
        const auto user = context_.settings ? context_.settings->user_config() : ov::core::UserConfig{};
        if (user.saveRecordingsLocally && !context_.settings->get_disable_local_history() && !slot.is_cancelled())
            save_take_to_history(pcm, saved, started_at_ms, levels);
    }

    auto trace = std::make_shared<TraceCell>(DictationTrace{
        .started_ms = started_at_ms,
        .stopped_ms = stopped_at_ms,
        .audio_ms = take->duration_ms,
        .mic_name = mic.name,
        .mic_detail = mic.description,
        .sample_rate = mic.sample_rate,
        .target = take->target_label,
        .issue = take->issue_codes.empty()
                     ? std::nullopt
                     : std::optional<std::string>(fmt::format("{}", fmt::join(take->issue_codes, " "))),
    });
    // Carries everything processing needs by value or shared pointer, so nothing is read back from
    // fields the next take may overwrite. silent is false when there is no audio at all; a null
    // pcm tells that case apart.
    const TakeJob job{.take = take,
                      .take_id = started_at_ms,
                      .pcm = pcm,
                      .silent = audio && audio->silent,
                      .target = focus,
                      .focused_app = focused_app,
                      .indicator_session = session,
                      .started_at_ms = started_at_ms,
                      .live_slot = std::move(live_slot),
                      .slot = slot,
                      .saved_audio = saved,
                      .trace = trace,
                      .levels = stats,
                      .first_run_capture = tracker_->first_run_capture()};
    const TakeOutcome result = process_take(job);
    tell_take_end(tracker_->indicator(), *context_.notices, job, result);
    auto& kept = *context_.kept_takes;
    // A result without a failure is described as NoSpeech, so shown has a title, a text and a kind
    // in either case.
    const auto shown =
        ov::backend::failure_outcome_for(result.failure ? result.failure->kind : ov::backend::FailureKind::NoSpeech);

    if (result.succeeded) {
        kept.take_succeeded();
    } else if (!slot.is_cancelled()) {
        // Without samples there is nothing to keep or retry, so a failure is told directly and the
        // keep rules are skipped. A cancelled take gets neither.
        if (!pcm) {
            if (result.failure) {
                context_.notices->notify(shown.title, shown.text);
                tracker_->notify_indicator_reason("no-transcription");
            }
        } else {
            kept.apply_keep_rules(job, result);
            // Described only if the keep rules left no take to retry.
            if (result.failure && !kept.has_retryable_take())
                kept.describe_failure(*result.failure);
        }
    }

    // Landed: the text went in (or was held back on purpose); a transcript that
    // did not go in ends as any other take without text.
    StopOutcome outcome = StopOutcome::Landed;
    if (!result.landed()) {
        if (pcm && !audio->silent)
            outcome = StopOutcome::Failed;
        else if (slot.is_cancelled())
            outcome = StopOutcome::Cancelled;
        else
            outcome = outcome_of(shown.kind);
    }
    emit_recording_stopped(outcome, flow_started);
    return result.succeeded;
}

void RecordingController::save_take_to_history(std::shared_ptr<const Pcm> pcm, std::shared_ptr<SavedAudioSlot> saved,
                                               std::uint64_t started_at_ms, rec::LevelFlags levels)
{
    // Marked before the job is submitted, so processing that starts right away already knows there
    // is a save to wait for.
    saved->begin_save();
    // The save ends, empty, whatever becomes of its job (a throw, or no job at
    // all once the controller closed): processing waits for it.
    auto unfinished = std::make_shared<ov::ScopeExit>([saved] { saved->abandon_save(); });
    (void)jobs_->run([write = context_.write_recording, folder = context_.recordings_folder,
                      id = ov::core::audio::recording_file_name(static_cast<double>(started_at_ms)),
                      pcm = std::move(pcm), saved, levels, unfinished = std::move(unfinished)] {
        try {
            auto written = write(folder, id, *pcm);
            if (!written) {
                recording_log()->warn("Couldn't save the recording to history: {} [{}]", written.error(),
                                      ov::Code::Aud07);
                return;
            }
            saved->finish_save({.audio_file = id, .low_volume = levels.low_volume, .clipping = levels.clipping});
        } catch (const std::exception& error) {
            recording_log()->warn("Couldn't save the recording to history: {} [{}]", error.what(), ov::Code::Aud07);
        }
    });
}

// Does not let a std::exception from the processor escape. It then does what the processor may not
// have reached, stopping the upload and ending the indicator's processing, and returns a Service
// failure so that the keep rules treat the take like any other failed one.
TakeOutcome RecordingController::process_take(const TakeJob& job)
{
    try {
        return context_.processor->process(job);
    } catch (const std::exception& error) {
        // Processing that threw is a failed take: its audio may be kept and the indicator is let go.
        recording_log()->error("Processing the take failed ({}) [{}]", error.what(), ov::Code::Trx03);
    }
    if (job.live_slot) {
        // The pointer is copied under the lock and cancelled outside it, so the slot is not locked
        // while the cancel runs. The copy keeps the upload alive meanwhile.
        std::shared_ptr<ov::backend::LiveUpload> upload;
        {
            std::lock_guard lock(job.live_slot->mutex);
            upload = job.live_slot->upload;
        }
        if (upload)
            upload->cancel();
    }
    if (job.indicator_session)
        tracker_->indicator().processing_complete(*job.indicator_session, "processing-complete");
    return {.failure = ov::backend::ProcessingFailure{.reason = ov::backend::FailureReason::Other,
                                                      .message = std::string(kProcessingUnfinishedText),
                                                      .kind = ov::backend::FailureKind::Service}};
}

void RecordingController::finish_processing()
{
    tracker_->finish_processing();
}

// Looks up the focus at the moment of the call and stores nothing, so it does not touch what a
// running take has captured. An unknown target comes back as an empty one.
std::pair<FocusTarget, std::optional<FocusedApp>> RecordingController::capture_focus_target() const
{
    return {context_.focus->capture_target().value_or(FocusTarget{}), context_.focus->focused_app()};
}

// ---- cancel and force stop ----

void RecordingController::cancel_recording_or_processing(std::string_view source)
{
    // One call serves both phases: a take that is starting or recording is cancelled first, and
    // processing only when there is none.
    if (const auto state = tracker_->state(); state.starting || state.recording) {
        const bool was_starting = state.starting;
        if (was_starting)
            tracker_->apply(TakeEvent::StopRequested);
        recording_log()->info("Recording cancelled by {} during {}", source, was_starting ? "startup" : "recording");
        context_.live_upload->abort();
        rec::stop_capture_stream(*capture_->shared, nullptr);
        end_take_idle("cancel-active-recording");
        // During startup the audio job may still be muting, so the restore is left to the starting
        // thread, which waits for that job first.
        if (!was_starting)
            spawn_restore_speakers();
        reset_pipeline_and_emit_stop();
        bool report = true;
        {
            std::lock_guard lock(mutex_);
            // The first cancel of a startup reports and leaves the flag true, so neither a second
            // cancel nor abort_recording_start reports again. A cancel of an active take always
            // reports and leaves the flag false.
            if (was_starting && cancel_reported_)
                report = false;
            else
                cancel_reported_ = was_starting;
        }
        if (report)
            emit_recording_stopped(StopOutcome::Cancelled, std::nullopt);
        run_after_stop_hooks();
        if (tracker_->processing_count() == 0)
            tracker_->set_cancel_hotkey_armed(false);
        return;
    }
    if (tracker_->processing_count() == 0)
        return;
    auto slot = tracker_->processing_slot();
    // exchange lets exactly one of several racing cancels go on, so the upload is aborted and the
    // indicator told once.
    if (slot.is_cancelled() || slot.cancelled->exchange(true))
        return;
    slot.source.cancel();
    context_.live_upload->abort();
    tracker_->notify_indicator_reason("cancel-processing");
    recording_log()->info("Processing cancelled by {}", source);
}

// Succeeds only while a take is recording. If a normal stop took the take first, the event is
// refused and that stop keeps its audio. Otherwise the audio is discarded and the end is reported
// as cancelled.
void RecordingController::on_force_stop_recording()
{
    if (!tracker_->apply(TakeEvent::Discarded))
        return;
    end_take_idle("force-stop-recording");
    spawn_restore_speakers();
    reset_pipeline_and_emit_stop();
    run_after_stop_hooks();
    emit_recording_stopped(StopOutcome::Cancelled, std::nullopt);
}

// Runs as a job, since both branches block. An active take is stopped the normal way, so what was
// captured before the loss is still processed. A take still starting has nothing worth processing
// and is aborted.
void RecordingController::on_microphone_lost()
{
    if (tracker_->recording()) {
        context_.notices->notify("Microphone disconnected",
                                 "Orvane saved the audio it captured and will process it now.");
        end_recording();
    } else if (tracker_->starting()) {
        tracker_->apply(TakeEvent::StopRequested);
        abort_recording_start();
    }
}

// The running take is force-stopped first, then the hotkey is disarmed, and Quit comes last. A
// start still under way notices that starting has ended, without any stop request.
void RecordingController::on_quit()
{
    on_force_stop_recording();
    tracker_->set_cancel_hotkey_armed(false);
    tracker_->apply(TakeEvent::Quit);
}

void RecordingController::restore_speakers_at_quit()
{
    // Asked even when nothing is marked muted yet: a mute still under way is
    // waited for, so the streams it silences are restored too.
    if (context_.mute)
        context_.mute->restore_at_quit();
}

void RecordingController::repaste_last_transcription()
{
    auto text = context_.processor->last_transcription();
    if (!text) {
        context_.notices->notify("Nothing to repaste", "No recent transcription is available yet.");
        return;
    }
    auto& focus = *context_.focus;
    const auto focused_app = focus.focused_app();
    const auto target = focus.capture_target();
    // Having no target counts as a successful refocus. A failed one is only logged, and the text
    // is still inserted, using the app that was focused before the attempt.
    if (auto refocused = target ? focus.refocus(*target, RefocusMoment::BeforeRepaste) : Refocused{}; !refocused)
        recording_log()->warn("Couldn't refocus the target app before re-paste [{}]", refocused.error().code);
    const auto outcome = focus.inserter()->insert_text({.text = *text, .target = focused_app});
    if (!outcome.succeeded)
        context_.notices->notify("Repaste failed", outcome.failure.message.empty()
                                                       ? "Could not paste into the focused application."
                                                       : outcome.failure.message);
}

void RecordingController::watch_microphones(MicrophoneWatchOptions options)
{
    // emplace destroys a watcher set up earlier before building the new one, so at most one is
    // held.
    microphone_watcher_.emplace(std::move(options));
}

// ---- the steps every end of a take shares ----

void RecordingController::restore_speakers()
{
    // Several ends of a take may ask for this; once the speakers are no longer marked as muted,
    // further calls do nothing.
    if (context_.mute && context_.mute->muted())
        context_.mute->restore();
}

void RecordingController::spawn_restore_speakers()
{
    // Checked here to avoid a pointless job, and again inside restore_speakers, because another
    // path may have restored the sound before the job runs.
    if (context_.mute && context_.mute->muted())
        jobs_->run([self = shared_from_this()] { self->restore_speakers(); });
}

void RecordingController::reset_pipeline_and_emit_stop()
{
    ov::audio::reset_capture(*capture_);
    context_.notices->emit_main("stop-audio-recording", nullptr);
}

void RecordingController::run_after_stop_hooks()
{
    // exchange hands the hooks to the first caller only. When a cancel and the start it interrupts
    // both get here, the second finds false. The flag is cleared even when there are no settings
    // to read hooks from.
    if (!after_stop_hooks_due_.exchange(false) || !context_.settings)
        return;
    // Run as the controller's own jobs, so its end waits for them.
    rec::start_after_stop_hooks(context_.settings->get_hooks_config(),
                                [this](std::function<void()> run) { return jobs_->run(std::move(run)); });
}

// totalTime is left out unless a start point is given. Only the normal stop flow gives one;
// cancels and forced stops pass nullopt.
void RecordingController::emit_recording_stopped(StopOutcome outcome, std::optional<std::uint64_t> total_from)
{
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    if (total_from)
        payload["totalTime"] = rec::elapsed_ms(*total_from, now());
    payload["outcome"] = rec::to_string(outcome);
    context_.notices->emit_main("recording-stopped", std::move(payload));
}

} // namespace ov::app
