#pragma once

// The thread "ov-microphones": every few seconds it lists the microphones and
// reports a changed list (the same devices in another order count as a change).
// Where the sound server reports its changes, a pass waits for one as well, so
// the thread sleeps while nothing changes.

#include "core/async/named_thread.hpp"

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace ov::app::recording {

using MicrophoneList = std::vector<std::pair<std::string, std::string>>;   // (device id, name)

struct MicrophoneWatchOptions {
    std::function<MicrophoneList()> list;   // a listing failure is an empty list
    std::function<bool()> alive = [] { return true; };   // false ends the watch
    std::function<void(const MicrophoneList& list)> keep = [](const MicrophoneList&) {};   // a new list
    // After every kept list, the first pass's too: what shows the list (the tray menu) follows it.
    std::function<void()> kept = [] {};
    std::function<void()> changed = [] {};   // after a change, not after the first pass
    std::chrono::milliseconds interval{3000};
    // After the interval: blocks until the list may differ from the last one
    // (the sound server tells), or until `stop`; false at once when nothing can
    // tell, and every interval then brings a pass.
    std::function<bool(std::stop_token stop)> until_changed = [](std::stop_token) { return false; };
};

class MicrophoneWatcher {
public:
    explicit MicrophoneWatcher(MicrophoneWatchOptions options);

private:
    ov::core::async::NamedThread thread_;
};

} // namespace ov::app::recording
