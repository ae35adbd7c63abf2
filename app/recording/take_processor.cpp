#include "app/recording/take_processor.hpp"

#include "core/log/log.hpp"

#include <fmt/ranges.h>

namespace ov::app::recording {

void SavedAudioSlot::begin_save()
{
    std::lock_guard lock(mutex_);
    saving_ = true;
}

void SavedAudioSlot::finish_save(Result result)
{
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        saving_ = false;
    }
    done_.notify_all();
}

void SavedAudioSlot::abandon_save()
{
    {
        std::lock_guard lock(mutex_);
        if (!saving_)
            return;
        result_ = {};
        saving_ = false;
    }
    done_.notify_all();
}

SavedAudioSlot::Result SavedAudioSlot::wait() const
{
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return !saving_; });
    return result_;
}

TakeTargetSnapshot prepare_insertion_target(const TakeJob& job)
{
    TakeTargetSnapshot snapshot{.target = job.target, .focused_app = job.focused_app, .take_id = job.take_id};
    if (job.saved_audio) {
        const auto saved = job.saved_audio->wait();
        snapshot.audio_file = saved.audio_file;
        snapshot.low_volume = saved.low_volume;
        snapshot.clipping = saved.clipping;
    }
    return snapshot;
}

TakeOutcome LoggingTakeProcessor::process(const TakeJob& job)
{
    static const auto log = ov::log::get("orvane_lib::recording");
    const auto& take = *job.take;
    log->info("Take of {} ms from \"{}\" ({} bytes, target {}, issues [{}])", take.duration_ms, take.mic_name,
              job.pcm ? job.pcm->size() : 0, take.target_label, fmt::join(take.issue_codes, ", "));
    return {.succeeded = true};
}

} // namespace ov::app::recording
