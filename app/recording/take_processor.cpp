#include "app/recording/take_processor.hpp"

#include "core/log/log.hpp"

#include <fmt/ranges.h>

namespace orvane::recording {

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

SavedAudioSlot::Result SavedAudioSlot::wait() const
{
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return !saving_; });
    return result_;
}

TakeResult LoggingTakeProcessor::process(const TakeJob& job)
{
    static const auto log = ov::log::get("orvane_lib::recording");
    const auto& take = *job.take;
    log->info("Take of {} ms from \"{}\" ({} bytes, target {}, issues [{}])", take.duration_ms, take.mic_name,
              job.pcm ? job.pcm->size() : 0, take.target_label, fmt::join(take.issue_codes, ", "));
    return {.delivered = true};
}

} // namespace orvane::recording
