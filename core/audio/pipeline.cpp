/*
 * Turns PCM frames into level, pause, chunk and keep-alive events, holding long silence back from
 * the live stream. In step a frame feeds the meter and the local take, then classify rates it
 * against a moving noise floor and run_gate queues or releases it; push_chunk turns the outcome
 * into events. take_ collects frames as they come, sent_ only what the gate released, both up to
 * kTakeBufferLimit. Nothing here locks, so calls on one object must be serialized.
 */
#include "core/audio/pipeline.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ov::core::audio {

namespace {

constexpr double kBytesPerMs = 32.0;   // 16 kHz, 16-bit, mono

constexpr double kPauseMinMs = 3000;
constexpr double kPrerollMs = 500;
constexpr double kSubWindowMs = 20;
constexpr double kHistorySpanMs = 10'000;
constexpr double kNoisePercentile = 0.2;
constexpr double kQuietRmsFactor = 2.5;
constexpr double kPeakFactor = 6.0;
constexpr double kQuietShare = 0.8;
constexpr double kPauseSilenceShare = 0.85;
constexpr double kSpeechRmsFloor = 0.01;
constexpr double kSpeechPeak = 0.02;
constexpr double kSpeechRmsMin = 0.005;
constexpr double kSpeechShare = 0.5;
constexpr double kUncertainRunMs = 200;
constexpr double kForcedReleaseMs = 6000;
constexpr double kResumeRunMs = 200;
constexpr std::uint64_t kKeepAliveMs = 10'000;

constexpr unsigned kLevelWindow = 800;   // 50 ms
constexpr double kNearFullScale = 0.98;
constexpr unsigned kClipRun = 3;

// Comes to 320 samples; kHistoryValues comes to 500, one value per sub-window.
const std::size_t kSubWindow = static_cast<std::size_t>(std::floor(kSubWindowMs * 16'000 / 1000 + 0.5));
const std::size_t kHistoryValues = static_cast<std::size_t>(std::floor(kHistorySpanMs / kSubWindowMs + 0.5));

double ms_of(std::size_t bytes)
{
    return static_cast<double>(bytes) / kBytesPerMs;
}

double amplitude(std::int16_t s)
{
    return std::fabs(static_cast<double>(s)) / 32'768.0;
}

} // namespace

std::uint64_t system_wall_ms()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

double sensitivity_factor(int level)
{
    switch (level) {
    case 1: return 0.625;
    case 2: return 0.79;
    case 4: return 1.265;
    case 5: return 1.6;
    default: return 1.0;
    }
}

AudioPipeline::AudioPipeline(WallClock clock) : clock_(std::move(clock))
{
    reset();
}

void AudioPipeline::set_sensitivity(int level)
{
    sensitivity_ = level;
    const double f = sensitivity_factor(level);
    // The first four limits grow with f while the last shrinks, capped at 2: level 5 gives 2 / 1.6
    // = 1.25, level 1 would give 3.2 and gets 2.
    params_ = {0.0015 * f, 0.0045 * f, 0.008 * f, 0.02 * f, std::min(2.0 / f, 2.0)};
}

// Blanks the state but keeps the chosen sensitivity. active_ ends up false, so step yields no
// events until it is set again.
void AudioPipeline::reset()
{
    keep_alive_at_.reset();
    last_take_levels.reset();
    // Swapped for empty ones rather than cleared: a long take's buffers must not
    // keep their capacity for the life of the process.
    Bytes().swap(take_);
    Bytes().swap(sent_);
    std::deque<Bytes>().swap(queue_);
    noise_history_.clear();
    queued_ = silent_ = uncertain_run_ = resume_run_ = 0;
    paused_ = false;
    levels_ = {};
    window_sum_ = window_max_ = 0;
    window_pos_ = full_scale_run_ = 0;
    gain_ = 1.0;
    peak_hold_ = 0;
    active_ = take_full_warned_ = pause_announced_ = false;
    set_sensitivity(sensitivity_);
}

// Must run before accumulate clears the window, whose sum and maximum it reads. The held peak
// fades by 10% a window and steers the gain, so quiet voices still move the meter: a held peak of
// 0.001 aims for gain 10, one of 0.1 for the floor of 0.7. Near silence the gain drifts back to 1
// instead.
double AudioPipeline::display_level()
{
    const double rms = std::sqrt(window_sum_ / kLevelWindow);
    peak_hold_ = std::max(window_max_, peak_hold_ * 0.9);
    if (window_max_ < 0.0004) {
        gain_ = gain_ * 0.98 + 0.02;
    } else {
        const double target = std::clamp(0.01 / std::max(peak_hold_, 0.0006), 0.7, 25.0);
        gain_ += (target - gain_) * (target > gain_ ? 0.5 : 0.6);
    }
    double level = 0;
    for (double term : {1.0 - std::exp(-15.0 * window_max_ * gain_), 1.0 - std::exp(-25.0 * rms * gain_)})
        if (!std::isnan(term))
            level = std::max(level, term);
    return std::clamp(level, 0.0, 1.0);
}

std::optional<double> AudioPipeline::accumulate(const std::vector<std::int16_t>& samples)
{
    std::optional<double> level;
    for (std::int16_t s : samples) {
        const double a = amplitude(s);
        if (a >= kNearFullScale) {
            ++full_scale_run_;
            // The third sample in a row also brings in the two before it: a run of 2 counts 0, a
            // run of 5 counts 3 + 1 + 1 = 5. Runs carry over from one frame to the next.
            if (full_scale_run_ == kClipRun)
                levels_.clipped += kClipRun;
            else if (full_scale_run_ > kClipRun)
                ++levels_.clipped;
        } else {
            full_scale_run_ = 0;
        }
        window_sum_ += a * a;
        window_max_ = std::max(window_max_, a);
        if (++window_pos_ == kLevelWindow) {
            level = display_level();
            window_sum_ = window_max_ = 0;
            window_pos_ = 0;
        }
        levels_.sum_abs += a;
        levels_.max_abs = std::max(levels_.max_abs, a);
        levels_.sum_squares += a * a;
    }
    levels_.samples += samples.size();
    return level;
}

// Rates each sub-window against thresholds derived from the recent noise floor, then lets them
// vote. samples must not be empty, since the percentile lookup and the shares need at least one
// value; step checks this.
AudioPipeline::FrameClass AudioPipeline::classify(const std::vector<std::int16_t>& samples)
{
    std::vector<double> rms_values, peaks;
    for (std::size_t first = 0; first < samples.size(); first += kSubWindow) {
        const std::size_t end = std::min(samples.size(), first + kSubWindow);
        double sum = 0, peak = 0;
        for (std::size_t i = first; i < end; ++i) {
            const double a = amplitude(samples[i]);
            sum += a * a;
            peak = std::max(peak, a);
        }
        rms_values.push_back(std::sqrt(sum / static_cast<double>(end - first)));
        peaks.push_back(peak);
    }

    // Only one order statistic is needed, so a selection does instead of a
    // sort; RMS values are never NaN, so the plain order is total here.
    std::vector<double> values(noise_history_.begin(), noise_history_.end());
    values.insert(values.end(), rms_values.begin(), rms_values.end());
    // 501 values give index 100; the index stays below the size for any non-empty set.
    const auto at = static_cast<std::ptrdiff_t>(std::floor(static_cast<double>(values.size()) * kNoisePercentile));
    std::nth_element(values.begin(), values.begin() + at, values.end());
    const double noise = values[static_cast<std::size_t>(at)];

    // The limits keep a very quiet room from turning faint hiss into sound, and a loud history
    // from raising the thresholds without end.
    const double peak_threshold = std::clamp(kPeakFactor * noise, params_.peak_low, params_.peak_high);
    const double quiet_threshold = std::clamp(kQuietRmsFactor * noise, params_.quiet_rms_low, params_.quiet_rms_high);
    const double speech_rms = std::max(kSpeechRmsFloor, params_.speech_factor * quiet_threshold);
    const double speech_rms_min = std::max(kSpeechRmsMin, quiet_threshold);

    std::size_t quiet = 0, speech = 0;
    for (std::size_t i = 0; i < rms_values.size(); ++i) {
        if (rms_values[i] <= quiet_threshold && peaks[i] <= peak_threshold)
            ++quiet;
        // A peak also counts as speech, but only with enough energy behind it: one sample at 0.05
        // among 319 zeros has an RMS of about 0.0028 and fails.
        if (rms_values[i] >= speech_rms || (peaks[i] >= kSpeechPeak && rms_values[i] >= speech_rms_min))
            ++speech;
    }
    noise_history_.insert(noise_history_.end(), rms_values.begin(), rms_values.end());
    while (noise_history_.size() > kHistoryValues)
        noise_history_.pop_front();

    const double count = static_cast<double>(rms_values.size());
    // A 320-sample frame has one sub-window, so its share is 0 or 1; with ten, eight quiet ones
    // make the frame silent.
    if (static_cast<double>(quiet) / count >= kQuietShare)
        return FrameClass::Silent;
    if (static_cast<double>(speech) / count >= kSpeechShare)
        return FrameClass::Speech;
    return FrameClass::Uncertain;
}

// Hands out the queue and zeroes its counters. paused_ is left alone, so a release in mid-pause
// does not end the pause.
GateOutcome AudioPipeline::release()
{
    GateOutcome outcome;
    outcome.chunks.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    queued_ = silent_ = uncertain_run_ = resume_run_ = 0;
    return outcome;
}

GateOutcome AudioPipeline::release_queue()
{
    return release();
}

// Cuts the queue to its newest 500 ms, 500 * 32 = 16,000 bytes, joined into one chunk; older bytes
// are dropped and never reach an event. Halving before the floor and doubling after it keeps the
// count even, so no 16-bit sample is split.
void AudioPipeline::trim_preroll()
{
    const auto keep = std::max<std::size_t>(
        2, 2 * static_cast<std::size_t>(std::floor(kPrerollMs * kBytesPerMs * 0.5)));
    if (queued_ <= keep)
        return;
    Bytes joined;
    joined.reserve(queued_);
    for (auto& chunk : queue_)
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    queue_.clear();
    queue_.emplace_back(joined.end() - static_cast<std::ptrdiff_t>(std::min(keep, joined.size())), joined.end());
    queued_ = keep;
    silent_ = std::min(silent_, keep);
}

GateOutcome AudioPipeline::run_gate(Bytes frame, FrameClass kind)
{
    const std::size_t n = frame.size();
    // Queued before the decision, so that a release carries this frame too.
    queue_.push_back(std::move(frame));
    if (!paused_) {
        switch (kind) {
        case FrameClass::Speech: return release();
        case FrameClass::Uncertain:
            queued_ += n;
            uncertain_run_ += n;
            return ms_of(uncertain_run_) >= kUncertainRunMs ? release() : GateOutcome{};
        case FrameClass::Silent:
            queued_ += n;
            silent_ += n;
            uncertain_run_ = 0;
            // 150 silent frames of 20 ms reach 3000 ms and start a pause; the trim then drops the
            // oldest 2500 ms. If uncertain frames hold the silent share below 0.85, the queue goes
            // out at the first silent frame from 6000 ms on.
            if (ms_of(queued_) >= kPauseMinMs &&
                static_cast<double>(silent_) / static_cast<double>(queued_) >= kPauseSilenceShare) {
                paused_ = true;
                trim_preroll();
                return {{}, PauseChange::Started};
            }
            return ms_of(queued_) >= kForcedReleaseMs ? release() : GateOutcome{};
        }
    }
    if (kind == FrameClass::Silent) {
        queued_ += n;
        silent_ += n;
        uncertain_run_ = 0;
        if (resume_run_ != 0)
            return release();   // a short blip inside the pause goes out with its pre-roll
        trim_preroll();
        return {};
    }
    queued_ += n;
    uncertain_run_ = 0;
    // Uncertain frames count towards resuming just as speech does. Ten frames of 20 ms reach the
    // 200 ms; nothing is trimmed until then, so the release carries the pre-roll and the whole
    // run.
    resume_run_ += n;
    if (ms_of(resume_run_) < kResumeRunMs)
        return {};
    auto outcome = release();
    paused_ = false;
    outcome.change = PauseChange::Ended;
    return outcome;
}

void AudioPipeline::push_chunk(GateOutcome outcome, std::vector<PipelineEvent>& events)
{
    // The change goes first, so the end of a pause is announced before the audio that ended it.
    // Clearing keep_alive_at_ makes step send a keep-alive in the same call that starts the pause.
    if (outcome.change != PauseChange::None) {
        pause_announced_ = outcome.change == PauseChange::Started;
        if (pause_announced_)
            keep_alive_at_.reset();
        events.emplace_back(event::Pause{pause_announced_});
    }
    for (auto& chunk : outcome.chunks) {
        // Over the limit only the stored copy is skipped; the chunk still goes out as an event.
        if (sent_.size() + chunk.size() <= kTakeBufferLimit)
            sent_.insert(sent_.end(), chunk.begin(), chunk.end());
        events.emplace_back(event::Chunk{std::move(chunk)});
    }
}

std::vector<PipelineEvent> AudioPipeline::step(const ov::core::audio::PcmFrame& frame, int sensitivity)
{
    static const auto log = ov::log::get("ov_core::audio::pipeline");
    set_sensitivity(sensitivity);
    const std::uint64_t now = clock_();
    std::vector<PipelineEvent> events;
    if (!active_)
        return events;

    const auto level = accumulate(frame.samples);
    if (take_.size() + frame.byte_size() <= kTakeBufferLimit) {
        frame.append_bytes_to(take_);
    } else if (!take_full_warned_) {
        take_full_warned_ = true;
        log->warn("Recording reached maximum length for local buffer; later audio not kept locally [{}]",
                  ov::Code::Aud12);
    }
    if (level)
        events.emplace_back(event::Level{*level});

    if (!frame.samples.empty()) {
        const auto kind = classify(frame.samples);
        push_chunk(run_gate(frame.bytes(), kind), events);
    }

    if (pause_announced_) {
        // A wall clock set back counts as no time passed; the unsigned difference would otherwise
        // wrap and fire at once. The interval is checked only as frames arrive.
        const std::uint64_t since = keep_alive_at_ && now > *keep_alive_at_ ? now - *keep_alive_at_ : 0;
        if (!keep_alive_at_ || since >= kKeepAliveMs) {
            events.emplace_back(event::KeepAlive{});
            keep_alive_at_ = now;
        }
    }
    return events;
}

} // namespace ov::core::audio
