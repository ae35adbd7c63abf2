#pragma once

// The hand-off of a finished take to transcription. The stop flow calls the
// processor on a blocking worker and waits for its result; a cancel reaches a
// running processing through the processing slot.

#include "core/async/cancellation.hpp"
#include "core/recording/take.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::recording {

using Pcm = std::vector<std::uint8_t>;   // 16 kHz mono 16-bit little-endian

// Shared by the stop flow, the cancel path and processing: once `cancelled`
// is set (and the token cancelled), processing gives up and nothing is kept.
struct ProcessingSlot {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    ov::core::async::CancellationSource source{};

    bool is_cancelled() const { return cancelled->load(); }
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
    Result wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    bool saving_ = false;
    Result result_;
};

struct TakeJob {
    std::shared_ptr<ov::core::recording::Take> take{};
    std::shared_ptr<const Pcm> pcm{};   // empty without local audio
    bool silent = false;
    ov::core::recording::FocusTarget target{};
    std::optional<std::string> focused_app{};
    std::optional<std::string> indicator_session{};
    std::uint64_t started_at_ms = 0;
    ProcessingSlot slot{};
    std::shared_ptr<SavedAudioSlot> saved_audio{};
    // Read when the text is ready: while set, nothing is inserted.
    std::shared_ptr<const std::atomic<bool>> first_run_capture{};
};

// How a failed transcription is shown: what the last live failure said.
enum class FailureClass { NoSpeech, Unreachable, ServiceFailure };

struct TakeFailure {
    bool signed_out = false;   // the session could not be refreshed
    std::string text{};          // for the user
};

struct TakeResult {
    std::optional<std::string> transcript{};
    std::optional<TakeFailure> failure{};
    bool delivered = false;   // the transcript reached the target
    bool offline = false;     // the failure was a lost connection
    FailureClass failure_class = FailureClass::NoSpeech;
};

class TakeProcessor {
public:
    virtual ~TakeProcessor() = default;
    // Blocking; called on a worker of the blocking pool, one call per take.
    virtual TakeResult process(const TakeJob& job) = 0;
};

// Until transcription exists: logs the take and reports it delivered.
class LoggingTakeProcessor final : public TakeProcessor {
public:
    TakeResult process(const TakeJob& job) override;
};

} // namespace orvane::recording
