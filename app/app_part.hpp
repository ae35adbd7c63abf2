#pragma once

// A subsystem of the application that exists only from one step of set-up or
// start-up on: the step that makes it places it once, and every thread reads it
// from then on. Before that step, and in a run that never reached it, it is empty.

#include <memory>
#include <mutex>
#include <utility>

namespace ov::app {

template <class T>
class AppPart {
public:
    AppPart() = default;
    AppPart(const AppPart&) = delete;
    AppPart& operator=(const AppPart&) = delete;

    // The step that made the part; false (and `part` dropped) when one was placed before.
    bool place(std::shared_ptr<T> part)
    {
        std::lock_guard lock(mutex_);
        if (part_)
            return false;
        part_ = std::move(part);
        return true;
    }

    // The part, or null before its step.
    std::shared_ptr<T> get() const
    {
        std::lock_guard lock(mutex_);
        return part_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> part_;
};

} // namespace ov::app
