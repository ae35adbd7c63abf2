#pragma once

// The merging of layout-change notices: a burst of notices with no gap of
// the quiet period gives one callback, a quiet period after its last notice.

#include "core/async/blocking_channel.hpp"

#include <chrono>
#include <functional>

namespace ov::platform::layout {

struct Notice {};
using NoticeChannel = ov::core::async::BlockingChannel<Notice>;

inline constexpr auto kLayoutQuietPeriod = std::chrono::milliseconds(200);

// Where the merging loop waits for notices; the real one is the notice channel on the monotonic clock.
class NoticeWait {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Notice, Quiet, Closed };

    virtual ~NoticeWait() = default;
    virtual Outcome wait() = 0; // never Quiet
    virtual Outcome wait_until(Clock::time_point deadline) = 0;
    virtual Clock::time_point now() const = 0;
};

class ChannelNoticeWait final : public NoticeWait {
public:
    explicit ChannelNoticeWait(NoticeChannel::Receiver receiver) : receiver_(std::move(receiver)) {}
    Outcome wait() override;
    Outcome wait_until(Clock::time_point deadline) override;
    Clock::time_point now() const override { return Clock::now(); }

private:
    NoticeChannel::Receiver receiver_;
};

// Runs until the notices end; a burst cut off by their end gives no callback.
void run_layout_watch(NoticeWait& notices, const std::function<void()>& on_change,
                      std::chrono::milliseconds quiet = kLayoutQuietPeriod);

} // namespace ov::platform::layout
