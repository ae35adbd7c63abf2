#include "backend/transcription/live_upload.hpp"
#include "core/base/error.hpp"

#include "backend/transcription/transcription_log.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace ov::backend {

namespace {

// Waits this long or more count as no limit: a deadline so far off would overflow the clock.
constexpr auto kNoLimit = std::chrono::hours(24 * 365 * 100);

} // namespace

void UploadTask::finish(UploadResult value)
{
    {
        std::lock_guard lock(mutex);
        if (!result)
            result = std::move(value);
    }
    done_cv.notify_all();
}

std::optional<UploadResult> UploadTask::wait_for(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex);
    if (wait >= kNoLimit)
        done_cv.wait(lock, [&] { return result.has_value(); });
    else if (!done_cv.wait_for(lock, wait, [&] { return result.has_value(); }))
        return std::nullopt;
    return result;
}

LiveUpload::LiveUpload(std::shared_ptr<UploadBody> body, std::shared_ptr<UploadTask> task)
    : body_(std::move(body)), task_(std::move(task))
{
}

LiveUpload::~LiveUpload()
{
    cancel();
}

bool LiveUpload::stalled() const
{
    std::lock_guard lock(body_->mutex);
    return stalled_;
}

void LiveUpload::push_chunk(std::span<const std::byte> bytes)
{
    std::uint64_t stalled_total = 0;
    {
        std::lock_guard lock(body_->mutex);
        if (stalled_ || !body_->open)
            return;
        if (body_->queued.load() < kLiveQueueLimit) {
            body_->queued += bytes.size();
            if (!body_->receiver_gone) {
                body_->chunks.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                if (body_->waiting)
                    body_->notify_locked();
            }
            total_ += bytes.size();
            return;
        }
        stalled_ = true;
        stalled_total = total_.load();
    }
    transcription_log()->warn("Live upload stalled after {} KB; will resend after stop [{}]", stalled_total / 1024,
                              ov::Code::Net03);
}

void LiveUpload::push_chunk(std::span<const std::int16_t> samples)
{
    if constexpr (std::endian::native == std::endian::little) {
        push_chunk(std::as_bytes(samples));
    } else {
        std::string swapped(samples.size_bytes(), '\0');
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto value = static_cast<std::uint16_t>(samples[i]);
            swapped[2 * i] = static_cast<char>(value & 0xff);
            swapped[2 * i + 1] = static_cast<char>(value >> 8);
        }
        push_chunk(std::as_bytes(std::span(swapped)));
    }
}

void LiveUpload::cancel()
{
    body_->cancel.request_stop();
    std::lock_guard lock(body_->mutex);
    body_->open = false;
    body_->notify_locked();
}

UploadResult LiveUpload::finish_and_wait(std::chrono::milliseconds wait)
{
    std::call_once(outcome_once_, [&] { outcome_ = compute_outcome(wait); });
    return *outcome_;
}

UploadResult LiveUpload::compute_outcome(std::chrono::milliseconds wait)
{
    std::shared_ptr<UploadTask> task;
    {
        std::unique_lock lock(body_->mutex);
        if (body_->cancel.stop_requested())
            return std::unexpected(TranscriptionError::cancelled());
        if (stalled_) {
            lock.unlock();
            cancel();
            return std::unexpected(TranscriptionError::incomplete(std::string(kStalledBeforeStopText)));
        }
        body_->open = false;   // the body ends once what is queued has been sent
        body_->notify_locked();
        task = std::move(task_);
    }
    if (!task)
        return std::unexpected(TranscriptionError::cancelled());
    auto result = task->wait_for(wait);
    if (!result) {
        cancel();
        return std::unexpected(TranscriptionError::timeout());
    }
    if (!*result && body_->cancel.stop_requested())
        return std::unexpected(TranscriptionError::cancelled());
    return std::move(*result);
}

} // namespace ov::backend
