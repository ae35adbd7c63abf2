#pragma once

// The indicator's own thread, `ov-indicator`, and the handle through which any
// thread posts work to it. Tasks run one at a time in the order they reached
// the queue, each with the whole state to itself.

#include "app/indicator/state.hpp"
#include "core/async/named_thread.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ov::app::indicator {

struct IndicatorSetup {
    PlatformFacts facts{};
    std::shared_ptr<IndicatorSurface> surface{};
    recording::Scheduler scheduler{};
    std::function<double()> wall_clock_ms{};
    IndicatorCallbacks callbacks{};
};

// The state as set-up builds it, with `tasks` sending to the channel given.
IndicatorState make_indicator_state(IndicatorSetup setup, TaskSender tasks);

class IndicatorHandle {
public:
    // Starts the thread; throws std::system_error when the system refuses one.
    static std::shared_ptr<IndicatorHandle> start(IndicatorSetup setup);

    // Stops the thread once the task running now has returned, and joins it.
    ~IndicatorHandle();
    IndicatorHandle(const IndicatorHandle&) = delete;
    IndicatorHandle& operator=(const IndicatorHandle&) = delete;

    // Never waits; a task posted after the thread ended is dropped unrun.
    void post(IndicatorTask task) const;
    void post_after(std::chrono::milliseconds delay, IndicatorTask task) const;
    std::string next_session_id() const;

    // Runs `ask` on the thread and waits at most `limit` for its answer.
    template <class T, class F>
    std::optional<T> ask(F ask, std::chrono::milliseconds limit) const;

private:
    IndicatorHandle(TaskSender tasks, std::shared_ptr<std::atomic<std::uint64_t>> counter,
                    recording::Scheduler scheduler);

    TaskSender tasks_;
    std::shared_ptr<std::atomic<std::uint64_t>> session_counter_;
    recording::Scheduler scheduler_;
    ov::core::async::NamedThread thread_;
};

template <class T, class F>
std::optional<T> IndicatorHandle::ask(F ask, std::chrono::milliseconds limit) const
{
    auto channel = ov::core::async::BlockingChannel<T>::channel();
    post([ask = std::move(ask), reply = std::move(channel.first)](IndicatorState& state) mutable {
        reply.send(ask(state));
    });
    auto value = channel.second.recv_until(std::chrono::steady_clock::now() + limit);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

} // namespace ov::app::indicator
