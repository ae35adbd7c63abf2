#include "platform/system/audio_mute_holder.hpp"
#include "core/base/error.hpp"

#include "core/async/workers.hpp"
#include "core/log/log.hpp"

#include <condition_variable>
#include <thread>

namespace ov::platform::system {

namespace {

const auto& mute_log()
{
    static const auto log = ov::log::get("orvane_lib::recording::mute");
    return log;
}

} // namespace

// The holder's turn for one mute change; the snapshot and the flag are only
// touched while it is held. Waiting ends at the deadline when one is given.
class SpeakerMute::Turn {
public:
    explicit Turn(SpeakerMute& owner) : owner_(owner)
    {
        std::unique_lock lock(owner_.mutex_);
        owner_.turn_free_.wait(lock, [&] { return !owner_.busy_; });
        owner_.busy_ = held_ = true;
    }

    Turn(SpeakerMute& owner, std::chrono::steady_clock::time_point deadline) : owner_(owner)
    {
        std::unique_lock lock(owner_.mutex_);
        if (owner_.turn_free_.wait_until(lock, deadline, [&] { return !owner_.busy_; }))
            owner_.busy_ = held_ = true;
    }

    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    ~Turn()
    {
        if (!held_)
            return;
        {
            std::lock_guard lock(owner_.mutex_);
            owner_.busy_ = false;
        }
        owner_.turn_free_.notify_one();
    }

    explicit operator bool() const { return held_; }

private:
    SpeakerMute& owner_;
    bool held_ = false;
};

SpeakerMute::SpeakerMute(MuteOperations operations, std::chrono::milliseconds quit_limit)
    : operations_(std::move(operations)),
      quit_limit_(quit_limit)
{
}

bool SpeakerMute::mute()
{
    const Turn turn(*this);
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
    const Turn turn(*this);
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
    // streams it silences are restored too; the turn is taken before looking at
    // the flag for that reason.
    const auto deadline = std::chrono::steady_clock::now() + quit_limit_;
    const Turn turn(*this, deadline);
    if (!turn) {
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

} // namespace ov::platform::system
