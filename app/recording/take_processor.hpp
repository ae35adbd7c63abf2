#pragma once

// The hand-off of a finished take to its processing. The stop flow calls the
// processor on a blocking worker and waits for the take's outcome; a cancel
// reaches a running processing through the processing slot.

#include "core/async/cancellation.hpp"
#include "app/recording/live_upload_sink.hpp"
#include "app/recording/processing/insertion.hpp"
#include "app/recording/processing/trace.hpp"
#include "backend/transcription/failures.hpp"
#include "core/desktop/focused_app.hpp"
#include "core/recording/take.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::app::recording {

using Pcm = std::vector<std::uint8_t>;   // 16 kHz mono 16-bit little-endian

// Shared by the stop flow, the cancel path and processing: once `cancelled`
// is set (and the token cancelled), processing gives up and nothing is kept.
// `also_cancelled` is a second reason to give up that a copy of the slot may
// carry, such as a newer question replacing the one the take answers; the
// controller's own slot has none. `is_cancelled` is the one test of both.
struct ProcessingSlot {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    ov::core::async::CancellationSource source{};
    std::shared_ptr<const std::atomic<bool>> also_cancelled{};

    bool is_cancelled() const { return cancelled->load() || (also_cancelled && also_cancelled->load()); }
};

// Where the take's WAV file ended up. The save runs beside processing;
// `wait` returns once it has finished (at once when no save was started).
class SavedAudioSlot {
public:
    struct Result {
        std::optional<std::string> audio_file{};   // the saved recording's id
        bool low_volume = false;
        bool clipping = false;
    };

    void begin_save();
    void finish_save(Result result);
    // Ends a save still under way with nothing saved; nothing once it ended.
    void abandon_save();
    Result wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    bool saving_ = false;
    Result result_;
};

struct TakeJob {
    std::shared_ptr<ov::core::recording::Take> take{};
    std::uint64_t take_id = 0;           // the take's start time, which its saved recording is named by
    std::shared_ptr<const Pcm> pcm{};   // empty without local audio
    bool silent = false;
    ov::core::recording::FocusTarget target{};
    std::optional<ov::core::desktop::FocusedApp> focused_app{};
    std::optional<std::string> indicator_session{};
    std::uint64_t started_at_ms = 0;
    // The take's own live upload, claimed at its stop; none when it had none.
    std::shared_ptr<LiveUploadSlot> live_slot{};
    ProcessingSlot slot{};
    std::shared_ptr<SavedAudioSlot> saved_audio = std::make_shared<SavedAudioSlot>();
    SharedTrace trace{};
    std::optional<ov::core::recording::LevelStats> levels{};   // of the whole take, when measured
    // Read when the text is ready: while set, nothing is inserted.
    std::shared_ptr<const std::atomic<bool>> first_run_capture{};

    bool cancelled() const { return slot.is_cancelled(); }
};

// Where a kept take goes when it is retried: the target captured at its start.
struct TakeTargetSnapshot {
    ov::core::recording::FocusTarget target{};
    std::optional<ov::core::desktop::FocusedApp> focused_app{};
    std::optional<std::string> audio_file{};
    bool low_volume = false;
    bool clipping = false;
    std::uint64_t take_id = 0;
    bool operator==(const TakeTargetSnapshot&) const = default;
};

// Waits for the take's saved recording, then copies the target and its fields.
TakeTargetSnapshot prepare_insertion_target(const TakeJob& job);

// Why a transcript did not go in, for the user to read.
struct NotInserted {
    InsertFailure failure{};
    bool window_not_back = false; // the take's window could not be brought back, so nothing was tried
    bool operator==(const NotInserted&) const = default;
};

// What processing made of a take, from its audio to its text's insertion.
struct TakeOutcome {
    std::optional<std::string> text{}; // the transcript, when there was one
    std::optional<ov::backend::ProcessingFailure> failure{};
    bool succeeded = false;   // transcribed without a failure: nothing is left to keep or retry
    bool offline = false;     // the failure was a lost connection
    // Transcribed, and yet nothing went in: nothing was left of the text, the
    // insertion or the refocus failed, the question ended unanswered, the take
    // was cancelled on the way.
    bool nothing_inserted = false;
    // Left to be told by whoever decides what follows: no transcript came (in
    // these words), or why the transcript did not go in.
    std::optional<ov::backend::FailureOutcome> no_transcript{};
    std::optional<NotInserted> not_inserted{};
    // The wrong-language question was answered, and the take could not be
    // transcribed again in the chosen language: nothing went in.
    bool answer_not_transcribed = false;

    // The text went in, or was held back on purpose (the onboarding only captures).
    bool landed() const { return succeeded && !nothing_inserted; }
};

class TakeProcessor {
public:
    virtual ~TakeProcessor() = default;
    // Blocking; called on a worker of the blocking pool, one call per take.
    virtual TakeOutcome process(const TakeJob& job) = 0;
    // The text the re-paste inserts again; none before a take was transcribed.
    virtual std::optional<std::string> last_transcription() const { return std::nullopt; }
};

// Without transcription: logs the take and reports it delivered.
class LoggingTakeProcessor final : public TakeProcessor {
public:
    TakeOutcome process(const TakeJob& job) override;
};

} // namespace ov::app::recording
