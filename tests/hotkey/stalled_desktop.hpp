#pragma once

// A desktop route whose binds wait for the test once stalled, as a portal
// dialog waits for the user.

#include "hotkey/desktop_binder.hpp"

#include <condition_variable>
#include <mutex>

namespace ov::hotkey::test {

struct StalledDesktop final : DesktopBinder {
    bool bind(std::uint32_t, Accelerator) override
    {
        std::unique_lock lock(mutex);
        waiting = stalled;
        changed.notify_all();
        changed.wait(lock, [&] { return !stalled; });
        waiting = false;
        return true;
    }
    void release(std::uint32_t) override {}
    void open()
    {
        std::lock_guard lock(mutex);
        stalled = false;
        changed.notify_all();
    }
    bool is_waiting()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool waiting = false;
};

} // namespace ov::hotkey::test
