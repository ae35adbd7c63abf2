#include "app/indicator/handle.hpp"

#include <fmt/format.h>

namespace ov::app::indicator {

std::string next_session_id(std::atomic<std::uint64_t>& counter)
{
    return fmt::format("indicator-session-{}", counter.fetch_add(1) + 1);
}

void schedule_indicator_task(const TaskSender& tasks, const recording::Scheduler& scheduler,
                             std::chrono::milliseconds delay, IndicatorTask task)
{
    if (delay <= std::chrono::milliseconds::zero()) {
        tasks.send(std::move(task));
        return;
    }
    // The delayed call is not kept: a task no longer wanted knows it by its generation.
    auto held = std::make_shared<IndicatorTask>(std::move(task));
    scheduler(delay, [tasks, held] { tasks.send(std::move(*held)); });
}

void schedule_indicator_task(IndicatorState& state, std::chrono::milliseconds delay, IndicatorTask task)
{
    schedule_indicator_task(state.tasks, state.scheduler, delay, std::move(task));
}

IndicatorState make_indicator_state(IndicatorSetup setup, TaskSender tasks)
{
    IndicatorState state;
    state.tasks = std::move(tasks);
    state.scheduler = std::move(setup.scheduler);
    state.surface = std::move(setup.surface);
    state.wall_clock_ms = std::move(setup.wall_clock_ms);
    state.facts = setup.facts;
    state.callbacks = std::move(setup.callbacks);
    return state;
}

IndicatorHandle::IndicatorHandle(TaskSender tasks, std::shared_ptr<std::atomic<std::uint64_t>> counter,
                                 recording::Scheduler scheduler)
    : tasks_(std::move(tasks)),
      session_counter_(std::move(counter)),
      scheduler_(std::move(scheduler))
{
}

std::shared_ptr<IndicatorHandle> IndicatorHandle::start(IndicatorSetup setup)
{
    auto [sender, receiver] = TaskChannel::channel();
    auto scheduler = setup.scheduler;
    IndicatorState state = make_indicator_state(std::move(setup), sender);
    std::shared_ptr<IndicatorHandle> handle(new IndicatorHandle(sender, state.session_counter, std::move(scheduler)));
    // The state keeps a sender of its own, so the queue never closes by itself: the stop token ends the loop.
    handle->thread_ = ov::core::async::NamedThread(
        "ov-indicator", [state = std::move(state), receiver = std::move(receiver)](std::stop_token stop) mutable {
            while (!stop.stop_requested()) {
                auto task = receiver.recv_blocking();
                if (!task)
                    break;
                if (!stop.stop_requested())
                    (*task)(state);
            }
        });
    return handle;
}

IndicatorHandle::~IndicatorHandle()
{
    thread_.request_stop();
    tasks_.send([](IndicatorState&) {}); // wakes the thread to see the stop
    thread_ = {};
}

void IndicatorHandle::post(IndicatorTask task) const
{
    tasks_.send(std::move(task));
}

void IndicatorHandle::post_after(std::chrono::milliseconds delay, IndicatorTask task) const
{
    schedule_indicator_task(tasks_, scheduler_, delay, std::move(task));
}

std::string IndicatorHandle::next_session_id() const
{
    return indicator::next_session_id(*session_counter_);
}

} // namespace ov::app::indicator
