#pragma once

// The one recording controller: it turns a start request into a take, watches
// it, and stops, cancels or discards it. Starts and stops block their caller
// (a worker of the blocking pool) until they are done; the shared flags are
// lock-free so the hotkey handler and the watchdog read them at any time.

#include "app/recording/focus_insertion_port.hpp"
#include "app/recording/kept_takes_port.hpp"
#include "app/recording/live_upload_sink.hpp"
#include "app/recording/microphone_watcher.hpp"
#include "app/recording/session_port.hpp"
#include "app/recording/take_processor.hpp"
#include "app/recording/take_tracker.hpp"
#include "app/recording/user_notice_port.hpp"
#include "core/async/blocking_jobs.hpp"
#include "core/async/runtime.hpp"
#include "audio/capture_state.hpp"
#include "core/audio/recording_store.hpp"
#include "core/config/manager.hpp"
#include "core/recording/take.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov::platform::system {
class SpeakerMute;
}

namespace ov::app::recording {

using ov::core::recording::FocusTarget;
using ov::core::recording::StopOutcome;

// Everything outside recording control that a take touches. A neighbour
// left unset is its null port, which does nothing and says so once.
struct RecordingContext {
    std::shared_ptr<ov::core::ConfigManager> settings{};
    std::shared_ptr<TakeProcessor> processor = std::make_shared<LoggingTakeProcessor>();
    std::shared_ptr<LiveUploadSink> live_upload = std::make_shared<LiveUploadSink>();
    std::function<std::shared_ptr<ov::audio::AudioHost>()> audio_host = ov::audio::audio_host;
    std::shared_ptr<ov::platform::system::SpeakerMute> mute{}; // none: muting is never asked for
    std::filesystem::path recordings_folder{};
    // Saves a take to the history: the recordings folder, the take's id and its PCM.
    std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&, std::string_view,
                                                                    std::span<const std::uint8_t>)>
        write_recording = ov::core::audio::write_saved_recording;
    std::function<std::uint64_t()> wall_clock = ov::core::audio::system_wall_ms;
    // Where the timers and the blocking steps run; none: the controller keeps a small runtime of its own.
    ov::core::async::Runtime* runtime = nullptr;
    std::chrono::milliseconds time_limit{ov::core::recording::kTakeTimeLimitMs};
    std::chrono::milliseconds watchdog_tick{2000};
    // A take shorter than this is silent when its device delivered nothing; the report is logged.
    std::function<std::string()> silent_report{};

    // The take in flight with the indicator and the hotkeys; the retry shares it.
    std::shared_ptr<TakeTracker> tracker = std::make_shared<TakeTracker>();
    std::shared_ptr<SessionPort> session = std::make_shared<NullSession>();
    // The target window and the focused application at the start, the refocus at stop and the re-paste.
    std::shared_ptr<FocusInsertionPort> focus = std::make_shared<NullFocusInsertion>();
    std::shared_ptr<UserNoticePort> notices = std::make_shared<NullUserNotice>();
    std::shared_ptr<KeptTakesPort> kept_takes = std::make_shared<NullKeptTakes>();
};

} // namespace ov::app::recording

namespace ov::app {

class RecordingController : public std::enable_shared_from_this<RecordingController> {
public:
    // The handle's end waits for the jobs the controller started.
    static std::shared_ptr<RecordingController> create(recording::RecordingContext context);
    ~RecordingController();

    // True when a take was established and `recording-started` sent.
    bool begin_recording();
    // Returns once the stopped take was processed; true when its transcript was delivered.
    bool end_recording();
    // A normal stop in the background (the hotkey's stop, the time limit).
    void spawn_stop_recording();
    void cancel_recording_or_processing(std::string_view source);
    void on_force_stop_recording();
    void on_microphone_lost();
    // At quit, first: an active take is discarded, nothing counts as in flight and
    // a start in progress ends as not started, its stop wish kept.
    void on_quit();
    // At quit, next: muted audio gets its bounded restore, after a mute under way.
    void restore_speakers_at_quit();
    // Inserts the last transcript again into the focused application; tells the user when it cannot.
    void repaste_last_transcription();

    // While set, a finished take is transcribed but inserted nowhere.
    std::shared_ptr<std::atomic<bool>> first_run_capture_active() const { return tracker_->first_run_capture(); }
    // Keeps the thread that watches the microphones for as long as the controller lives.
    void watch_microphones(recording::MicrophoneWatchOptions options);

    // Takes being processed, fresh or retried.
    std::uint64_t processing_count() const { return tracker_->processing_count(); }
    void finish_processing();
    recording::TakeTracker& tracker() const { return *tracker_; }
    // The application focused now, as a take's insertion target.
    std::pair<recording::FocusTarget, std::optional<recording::FocusedApp>> capture_focus_target() const;

    // What the hotkey handler reads and writes without waiting.
    bool is_recording() const { return tracker_->recording(); }
    bool is_recording_starting() const { return tracker_->starting(); }
    bool is_processing_previous() const { return tracker_->processing_count() > 0; }
    void set_hotkey_held(bool held);
    void set_stop_after_start(bool wanted);

    const recording::RecordingFlags& flags() const { return tracker_->flags(); }
    ov::audio::CaptureState& capture() { return *capture_; }
    const recording::RecordingContext& context() const { return context_; }

private:
    struct StartFailure {
        std::string_view kind; // for the log line
        std::string text;      // for the user
    };
    struct AudioStart {
        std::optional<StartFailure> failure;
        std::optional<std::uint64_t> opened_at;
    };
    using AudioStartFuture = std::shared_future<AudioStart>;
    enum class StartResult { Started, NotStarted, Failed };
    friend struct ControllerOwner;

    explicit RecordingController(recording::RecordingContext context);
    std::uint64_t now() const { return context_.wall_clock(); }

    StartResult start_procedure(std::uint64_t requested_at, StartFailure& failure,
                                std::optional<AudioStartFuture>& audio);
    AudioStartFuture reset_processing_for_new_take(bool mute);
    // The outcome of the audio start, a failure when it threw or never ran.
    static AudioStart await_audio_start(const AudioStartFuture& audio);
    AudioStart mute_and_open_microphone(bool mute);
    bool audio_start_stopped() const;
    void abort_recording_start();
    void mark_recording_active();
    void mark_recording_idle();
    // Idle with no start or release time, the tray idle and the indicator told why.
    void end_take_idle(std::string_view reason);
    void log_start_cancelled(std::uint64_t requested_at, std::string_view suffix);
    bool cancelled_while_starting() const;
    bool run_stop_flow(std::uint64_t stopped_at_ms, std::uint64_t started_at_ms);
    void save_take_to_history(std::shared_ptr<const recording::Pcm> pcm,
                              std::shared_ptr<recording::SavedAudioSlot> saved, std::uint64_t started_at_ms,
                              ov::core::recording::LevelFlags levels);
    // The processor's outcome, a failure when it threw.
    recording::TakeOutcome process_take(const recording::TakeJob& job);
    void restore_speakers();
    void spawn_restore_speakers();
    void reset_pipeline_and_emit_stop();
    void run_after_stop_hooks();
    void emit_recording_stopped(recording::StopOutcome outcome, std::optional<std::uint64_t> total_from);
    // Stops the take's timers and waits for every job started; no new one starts afterwards.
    void shut_down();
    static asio::awaitable<void> run_timers(std::weak_ptr<RecordingController> weak,
                                            std::shared_ptr<ov::core::async::BlockingJobs> jobs,
                                            std::shared_ptr<recording::RecordingFlags> flags, std::uint64_t counter,
                                            std::chrono::milliseconds time_limit, std::chrono::milliseconds tick,
                                            std::function<std::uint64_t()> clock);

    recording::RecordingContext context_;
    std::unique_ptr<ov::core::async::Runtime> own_runtime_;
    ov::core::async::Runtime& runtime_;
    const std::shared_ptr<ov::core::async::BlockingJobs> jobs_;
    const std::shared_ptr<recording::TakeTracker> tracker_;
    const std::shared_ptr<recording::RecordingFlags> flags_;
    std::shared_ptr<ov::audio::CaptureState> capture_;
    std::atomic<bool> after_stop_hooks_due_{false};

    std::mutex timers_mutex_;
    ov::core::async::JoinHandle<void> timers_;

    // The start's state: held only for copies and replacements.
    std::mutex mutex_;
    std::optional<AudioStartFuture> audio_start_;
    bool cancel_reported_ = false;
    bool start_aborted_ = false;
    std::optional<recording::FocusTarget> focus_target_;
    std::optional<recording::FocusedApp> focused_app_;
    std::optional<recording::MicrophoneWatcher> microphone_watcher_;
};

} // namespace ov::app

namespace ov::app::recording {
using ov::app::RecordingController;
} // namespace ov::app::recording
