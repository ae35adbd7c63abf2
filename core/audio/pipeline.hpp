#pragma once

// Every frame of a take passes one pipeline step: the take buffer, the level
// accumulators read at stop, a display level every 50 ms, and the pause gate
// that holds back long pauses from the live upload.

#include "core/audio/pcm_frame.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ov::core::audio {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kTakeBufferLimit = 64u << 20;   // about 35 minutes

// Wall-clock milliseconds since the epoch (0 before it).
using WallClock = std::function<std::uint64_t()>;
std::uint64_t system_wall_ms();

// The gate's sensitivity factor for the `pauseSensitivity` setting (1 … 5).
double sensitivity_factor(int level);

struct LevelAccumulators {
    double sum_abs = 0;
    double max_abs = 0;
    double sum_squares = 0;
    std::uint64_t samples = 0;
    std::uint64_t clipped = 0;

    bool operator==(const LevelAccumulators&) const = default;
};

enum class PauseChange { None, Started, Ended };

struct GateOutcome {
    std::vector<Bytes> chunks;
    PauseChange change = PauseChange::None;
};

namespace event {
struct Level {
    double value;
};
struct Pause {
    bool started;
};
struct Chunk {
    Bytes bytes;
};
struct KeepAlive {};
} // namespace event

using PipelineEvent = std::variant<event::Level, event::Pause, event::Chunk, event::KeepAlive>;

class AudioPipeline {
public:
    explicit AudioPipeline(WallClock clock = system_wall_ms);

    // Back to an empty, inactive pipeline; the gate keeps the last sensitivity.
    void reset();
    void set_active(bool active) { active_ = active; }
    bool active() const { return active_; }

    // One frame; the events go to the observer and the live sink, in order,
    // after the caller's lock is released.
    std::vector<PipelineEvent> step(const ov::core::audio::PcmFrame& frame, int sensitivity);

    // Applies a gate outcome: the pause change, then each released chunk.
    void push_chunk(GateOutcome outcome, std::vector<PipelineEvent>& events);
    // The whole gate queue, for the final release at stop.
    GateOutcome release_queue();
    // Keeps only the newest 500 ms of the gate queue.
    void trim_preroll();

    const Bytes& take_buffer() const { return take_; }
    const Bytes& sent_audio() const { return sent_; }
    // The buffers handed over whole at the stop, leaving them empty.
    Bytes release_take_buffer() { return std::exchange(take_, {}); }
    Bytes release_sent_audio() { return std::exchange(sent_, {}); }
    const LevelAccumulators& levels() const { return levels_; }
    bool paused() const { return paused_; }
    std::size_t queued_bytes() const { return queued_; }

    // Written by the stop drain from the accumulators; emptied by a reset.
    std::optional<LevelAccumulators> last_take_levels;

private:
    struct Params {
        double quiet_rms_low, quiet_rms_high, peak_low, peak_high, speech_factor;
    };
    enum class FrameClass { Silent, Uncertain, Speech };

    void set_sensitivity(int level);
    std::optional<double> accumulate(const std::vector<std::int16_t>& samples);
    double display_level();
    FrameClass classify(const std::vector<std::int16_t>& samples);
    GateOutcome run_gate(Bytes frame, FrameClass kind);
    GateOutcome release();

    WallClock clock_;
    std::optional<std::uint64_t> keep_alive_at_;
    Bytes take_;
    Bytes sent_;
    std::deque<Bytes> queue_;
    std::deque<double> noise_history_;
    Params params_{};
    std::size_t queued_ = 0, silent_ = 0, uncertain_run_ = 0, resume_run_ = 0;
    bool paused_ = false;
    LevelAccumulators levels_;
    // display level state
    double window_sum_ = 0, window_max_ = 0;
    unsigned window_pos_ = 0, full_scale_run_ = 0;
    double gain_ = 1.0, peak_hold_ = 0;
    bool active_ = false, take_full_warned_ = false, pause_announced_ = false;
    int sensitivity_ = 3;
};

} // namespace ov::core::audio
