#include "platform/linux/audio_mute_holder.hpp"
#include "core/base/error.hpp"

#include "core/async/workers.hpp"
#include "core/log/log.hpp"

#include <condition_variable>
#include <thread>

namespace ov::platform {

namespace {

const auto& mute_log()
{
    static const auto log = ov::log::get("orvane_lib::recording::mute");
    return log;
}

} // namespace

SpeakerMute::SpeakerMute(MuteOperations operations, std::chrono::milliseconds quit_limit)
    : operations_(std::move(operations)), quit_limit_(quit_limit)
{
}

bool SpeakerMute::mute()
{
    std::lock_guard lock(mutex_);
    auto snapshot = operations_.mute();
    if (!snapshot) {
        mute_log()->error("Couldn't mute speakers [{}]", ov::Code::Mut01);
        snapshot_.reset();
        muted_ = false;
        return false;
    }
    // After a failed restore the earlier snapshot still describes the state
    // before any take; the streams muted now are unmuted with it all the same.
    if (!muted_) {
        snapshot_ = std::move(*snapshot);
        muted_ = true;
    }
    return true;
}

bool SpeakerMute::restore()
{
    std::lock_guard lock(mutex_);
    if (!muted_)
        return true;
    if (!snapshot_) {
        mute_log()->warn("Speaker restore skipped: previous volume unknown [{}]", ov::Code::Mut03);
        muted_ = false;
        return false;
    }
    const MuteSnapshot copy = *snapshot_;
    if (auto restored = operations_.unmute(copy); !restored) {
        mute_log()->error("Couldn't restore speaker volume [{}]", ov::Code::Mut02);
        return false;
    }
    snapshot_.reset();
    muted_ = false;
    return true;
}

void SpeakerMute::restore_at_quit()
{
    // A mute that is under way when the quit comes is allowed to finish, so the
    // streams it silences are restored too; the lock is taken before looking at
    // the flag for that reason.
    const auto deadline = std::chrono::steady_clock::now() + quit_limit_;
    std::unique_lock lock(mutex_, deadline);
    if (!lock) {
        mute_log()->warn("Speakers may stay muted: quit during a mute change [{}]", ov::Code::Mut04);
        return;
    }
    if (!muted_ || !snapshot_)
        return;

    // The restore runs on its own thread so that a hung server costs the quit
    // one second at most; the thread is left behind when it overruns.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::expected<void, std::string>> result;
    };
    auto outcome = std::make_shared<Outcome>();
    // The restore may outlast our wait; the process keeps its thread and joins it at the end.
    const bool started = ov::core::async::process_workers().start(
        "ov-unmute-at-quit", [outcome, unmute = operations_.unmute, copy = *snapshot_] {
            auto result = unmute(copy);
            std::lock_guard l(outcome->mutex);
            outcome->result = std::move(result);
            outcome->done.notify_all();
        });
    if (!started) {
        mute_log()->warn("Could not restore speaker volume at quit (no thread) [{}]", ov::Code::Mut05);
        return;
    }

    std::unique_lock wait(outcome->mutex);
    if (!outcome->done.wait_until(wait, deadline, [&] { return outcome->result.has_value(); })) {
        mute_log()->warn("Timed out restoring speaker volume at quit [{}]", ov::Code::Mut05);
        return;
    }
    if (*outcome->result)
        muted_ = false;
    else
        mute_log()->error("Couldn't restore speaker volume at quit [{}]", ov::Code::Mut02);
}

} // namespace ov::platform
