/*
 * A scheduled call is one coroutine on the runtime: it sleeps, then hands its work to the blocking
 * pool, while the returned RuntimeCall keeps the join handle that can abort it.
 */
#include "app/recording/delayed_call.hpp"

#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"

namespace ov::app::recording {
namespace {

class RuntimeCall final : public DelayedCall {
public:
    explicit RuntimeCall(ov::core::async::JoinHandle<void> handle) : handle_(std::move(handle)) {}
    void abort() override { handle_.abort(); }

private:
    ov::core::async::JoinHandle<void> handle_;
};

// The frame owns `delay` and `work`, taken by value, after the scheduler has returned; the runtime
// is only referenced.
asio::awaitable<void> run_later(ov::core::async::Runtime& runtime, std::chrono::milliseconds delay,
                                std::function<void()> work)
{
    // A zero or negative delay skips the timer.
    if (delay.count() > 0)
        co_await ov::core::async::sleep_for(delay);
    co_await runtime.spawn_blocking(std::move(work));
}

} // namespace

Scheduler runtime_scheduler(ov::core::async::Runtime& runtime)
{
    return [&runtime](std::chrono::milliseconds delay, std::function<void()> work) -> std::shared_ptr<DelayedCall> {
        return std::make_shared<RuntimeCall>(runtime.spawn(run_later(runtime, delay, std::move(work))));
    };
}

} // namespace ov::app::recording
