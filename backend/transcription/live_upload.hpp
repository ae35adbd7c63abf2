#pragma once

// One transcription upload while the user speaks: the capture path pushes PCM
// into a queue that the request body drains as the connection allows. Pushing
// never waits on the network; a connection too slow to keep the queue under
// 4 MiB marks the upload stalled, and the take is sent again whole after stop.

#include "backend/transcription/result.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace ov::backend {

inline constexpr std::uint64_t kLiveQueueLimit = 4'194'304;
inline constexpr std::string_view kStalledBeforeStopText = "Live upload stalled before stop";

// The body of one upload, shared by the pushing side and the request that sends it.
struct UploadBody {
    std::mutex mutex;
    std::deque<std::string> chunks{};       // PCM bytes not yet taken by the request
    bool open = true;                       // more chunks may come
    bool receiver_gone = false;             // the request has ended; chunks go nowhere
    bool waiting = false;                   // the request is paused for want of data
    std::function<void()> wake{};           // set while the request runs; call under `mutex`
    std::atomic<std::uint64_t> queued{0};   // pushed and not yet taken
    std::atomic<std::uint64_t> sent{0};     // taken by the request
    std::stop_source cancel{};

    // Tells a paused request that there is something to do. Caller holds `mutex`.
    void notify_locked()
    {
        if (wake)
            wake();
        waiting = false;
    }

    // The request is over (or never started): later chunks are counted and dropped.
    void close_receiver()
    {
        std::lock_guard lock(mutex);
        wake = nullptr;
        waiting = false;
        receiver_gone = true;
        chunks.clear();
    }
};

// The upload task's result, set once by the task and read by whoever waits.
struct UploadTask {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::optional<UploadResult> result{};

    void finish(UploadResult value);
    // The result, or nothing when `wait` ran out first.
    std::optional<UploadResult> wait_for(std::chrono::milliseconds wait);
};

class LiveUpload {
public:
    LiveUpload(std::shared_ptr<UploadBody> body, std::shared_ptr<UploadTask> task);
    // Nobody can await the outcome any more: the request is aborted.
    ~LiveUpload();

    LiveUpload(const LiveUpload&) = delete;
    LiveUpload& operator=(const LiveUpload&) = delete;

    // Queues a copy of the bytes. Never waits; dropped once stalled, closed or cancelled.
    void push_chunk(std::span<const std::byte> bytes);
    // 16-bit samples, sent little-endian.
    void push_chunk(std::span<const std::int16_t> samples);

    // Closes the body and waits at most `wait` for the outcome. The first caller
    // computes it; every caller gets a copy.
    UploadResult finish_and_wait(std::chrono::milliseconds wait);

    // Aborts the upload; the request fails with "upload aborted".
    void cancel();

    std::uint64_t total_bytes() const { return total_.load(); }
    std::uint64_t queued_bytes() const { return body_->queued.load(); }
    std::uint64_t sent_bytes() const { return body_->sent.load(); }
    bool stalled() const;
    bool cancelled() const { return body_->cancel.stop_requested(); }

private:
    UploadResult compute_outcome(std::chrono::milliseconds wait);

    std::shared_ptr<UploadBody> body_;
    std::shared_ptr<UploadTask> task_;   // under body_->mutex; taken by the first finish_and_wait
    bool stalled_ = false;               // under body_->mutex
    std::atomic<std::uint64_t> total_{0};

    std::once_flag outcome_once_;
    std::optional<UploadResult> outcome_{};
};

} // namespace ov::backend
