#pragma once

// Where delayed indicator tasks wait. Nothing is cancelled: a delayed task no
// longer wanted is recognised by its generation when it runs.

#include <chrono>
#include <functional>
#include <memory>

namespace ov::core::async {
class Runtime;
}

namespace orvane::indicator {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `fire` once `delay` has passed on the monotonic clock, never earlier.
    virtual void after(std::chrono::nanoseconds delay, std::move_only_function<void()> fire) = 0;
};

// Timers of the async runtime; a timer still waiting when the runtime stops never fires.
std::shared_ptr<Scheduler> runtime_scheduler(ov::core::async::Runtime& runtime);

} // namespace orvane::indicator
