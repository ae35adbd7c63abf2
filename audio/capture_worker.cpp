/*
 * Runs the capture thread's loop: it takes messages from the channel, brings mono samples to
 * kPcmRate and hands them to on_frame in pieces of kFrameSamples. A gap in the messages or a
 * stream error calls on_stopped but does not end the loop. A stop message or a closed channel
 * does, and the remaining samples are then flushed.
 */
#include "audio/capture_worker.hpp"

#include "audio/resampler.hpp"

#include <optional>

namespace ov::audio {

namespace {

using ov::core::audio::kFrameSamples;
using ov::core::audio::kPcmRate;
using ov::core::audio::make_frame;

class FrameCutter {
public:
    FrameCutter(std::uint32_t input_rate, const CaptureWorkerHooks& hooks) : hooks_(hooks)
    {
        if (input_rate != kPcmRate)
            resampler_.emplace(input_rate);
        pending_.reserve(2 * kFrameSamples);
    }

    void add(const std::vector<float>& mono)
    {
        if (resampler_)
            resampler_->process(mono, pending_);
        else
            pending_.insert(pending_.end(), mono.begin(), mono.end());
        std::size_t used = 0;
        // With two and a half frames pending, two go out and the half waits for the next block.
        // Erasing once after the loop keeps the spans valid and moves the rest only once.
        while (pending_.size() - used >= kFrameSamples) {
            hooks_.on_frame(make_frame(std::span(pending_).subspan(used, kFrameSamples)));
            used += kFrameSamples;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    }

    void flush()
    {
        if (resampler_)
            resampler_->flush(pending_);
        if (!pending_.empty())
            hooks_.on_frame(make_frame(pending_));
        pending_.clear();
    }

private:
    // Held by reference, so the hooks must outlive the cutter.
    const CaptureWorkerHooks& hooks_;
    std::optional<Resampler> resampler_;
    std::vector<float> pending_;
};

} // namespace

void run_capture_worker(CaptureChannel channel, std::uint32_t input_rate, const CaptureWorkerHooks& hooks)
{
    FrameCutter cutter(input_rate, hooks);
    bool silence_reported = false;
    for (;;) {
        auto [wait, message] = channel.receive(hooks.silence_limit);
        if (wait == CaptureChannel::Wait::Closed)
            break;
        if (wait == CaptureChannel::Wait::TimedOut) {
            // Silence here means that no message came within the limit, not quiet audio. It is
            // reported once until samples arrive again, while on_idle runs at each timeout.
            if (!silence_reported)
                hooks.on_stopped();
            silence_reported = true;
            if (hooks.on_idle)
                hooks.on_idle();
            continue;
        }
        if (std::holds_alternative<CaptureStop>(*message))
            break;
        if (auto* error = std::get_if<CaptureStreamError>(&*message)) {
            (void)error;   // the reason is not shown anywhere
            hooks.on_stopped();
            continue;
        }
        silence_reported = false;
        cutter.add(std::get<CaptureSamples>(*message).mono);
    }
    // Both ways out of the loop come here, so the last partial frame is not lost.
    cutter.flush();
}

} // namespace ov::audio
