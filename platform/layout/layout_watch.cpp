/*
 * Merges bursts of notices into single callbacks, run on the thread that calls run_layout_watch,
 * until the channel closes.
 */
#include "platform/layout/layout_watch.hpp"

namespace ov::platform::layout {

NoticeWait::Outcome ChannelNoticeWait::wait()
{
    return receiver_.recv_blocking() ? Outcome::Notice : Outcome::Closed;
}

NoticeWait::Outcome ChannelNoticeWait::wait_until(Clock::time_point deadline)
{
    const auto got = receiver_.recv_until(deadline);
    if (got)
        return Outcome::Notice;
    return got.error() == ov::core::async::WaitError::TimedOut ? Outcome::Quiet : Outcome::Closed;
}

void run_layout_watch(NoticeWait& notices, const std::function<void()>& on_change, std::chrono::milliseconds quiet)
{
    while (notices.wait() == NoticeWait::Outcome::Notice) {
        for (;;) {
            // Each notice moves the deadline: with a quiet period of 200 ms, notices at 0, 150 and
            // 300 ms give one callback at about 500 ms.
            const auto outcome = notices.wait_until(notices.now() + quiet);
            if (outcome == NoticeWait::Outcome::Closed)
                return;
            if (outcome == NoticeWait::Outcome::Quiet) {
                on_change();
                break;
            }
        }
    }
}

} // namespace ov::platform::layout
