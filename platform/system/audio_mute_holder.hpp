#pragma once

// The one holder of the muting state: it remembers the snapshot between the
// start and the end of a take and serialises mute and restore. Its calls
// block (server work under the lock) and belong on the blocking pool; the
// quit restore waits for the lock and the server together for one bounded span.

#include "platform/system/audio_mute.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace ov::platform::system {

struct MuteOperations {
    std::function<std::expected<MuteSnapshot, std::string>()> mute = mute_other_apps;
    std::function<std::expected<void, std::string>(const MuteSnapshot&)> unmute = unmute_other_apps;
};

class SpeakerMute {
public:
    static constexpr auto kQuitRestoreLimit = std::chrono::seconds(1);

    explicit SpeakerMute(MuteOperations operations = {}, std::chrono::milliseconds quit_limit = kQuitRestoreLimit);

    // At the start of a take; false when the mute failed (the take must not start).
    bool mute();
    // After the take: true when nothing needed restoring or the restore worked.
    bool restore();
    // At quit: a mute change under way is waited for, then the restore runs,
    // all within the quit limit.
    void restore_at_quit();

    bool muted() const { return muted_.load(); }

private:
    class Turn;

    MuteOperations operations_;
    std::chrono::milliseconds quit_limit_;
    // One mute change at a time: `busy_` is the turn, taken and given back
    // under `mutex_`, so the quit can give up waiting for it at a deadline.
    std::mutex mutex_;
    std::condition_variable turn_free_;
    bool busy_ = false;
    std::optional<MuteSnapshot> snapshot_;
    std::atomic<bool> muted_ = false;
};

} // namespace ov::platform::system
