#pragma once

// Work that runs later on the blocking pool: the probe of a kept take every
// two seconds, a question's time limit, a dialog's wait for its answer.
// Aborting a call that is still waiting drops it; one already running finishes.

#include <chrono>
#include <functional>
#include <memory>

namespace ov::core::async {
class Runtime;
}

namespace ov::app::recording {

class DelayedCall {
public:
    virtual ~DelayedCall() = default;
    virtual void abort() = 0;
};

// Runs `work` once `delay` has passed (at once for zero) and hands back the call.
using Scheduler = std::function<std::shared_ptr<DelayedCall>(std::chrono::milliseconds delay,
                                                             std::function<void()> work)>;

// Waits on the runtime's timers and runs the work on its blocking pool. The
// runtime must outlive every call scheduled through it.
Scheduler runtime_scheduler(ov::core::async::Runtime& runtime);

} // namespace ov::app::recording
