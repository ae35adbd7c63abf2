#pragma once

#include <chrono>
#include <thread>

namespace ov::test {

using namespace std::chrono_literals;

// How long a helper process (a server, a bus, a fixture window) may take to come
// up. A loaded machine can take tens of seconds to start one; a hung one still
// fails well inside the limit of a test.
inline constexpr std::chrono::milliseconds kStartUpWait = 60s;

// Polls `ready` until it holds or `timeout` passes; returns whether it held.
// Fixtures wait on what they need (a socket, a bus name, a window) this way,
// never with a fixed sleep.
template <class Predicate>
bool wait_until(Predicate&& ready, std::chrono::milliseconds timeout = 10s,
                std::chrono::milliseconds interval = 10ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

} // namespace ov::test
