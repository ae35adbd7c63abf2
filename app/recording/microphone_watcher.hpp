#pragma once

// The thread "ov-microphones": every few seconds it lists the microphones and
// reports a changed list (the same devices in another order count as a change).

#include "core/async/named_thread.hpp"

#include <chrono>
#include <functional>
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
};

class MicrophoneWatcher {
public:
    explicit MicrophoneWatcher(MicrophoneWatchOptions options);

private:
    ov::core::async::NamedThread thread_;
};

} // namespace ov::app::recording
