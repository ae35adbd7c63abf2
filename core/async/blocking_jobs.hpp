#pragma once

// Blocking jobs an owner starts on the runtime's blocking pool and waits for
// at its end, so nothing it started runs on after it is gone.
//
//     BlockingJobs jobs(runtime);
//     jobs.run([capture] { save_recording(capture); });
//     auto drained = jobs.submit([capture] { return drain(capture); });   // std::shared_future
//     jobs.close();   // refuses new jobs, waits for the started ones
//
// A job the runtime dropped at its stop counts as ended; the future of a
// dropped `submit` holds std::future_error (broken promise).

#include "core/async/runtime.hpp"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace ov::core::async {

class BlockingJobs {
public:
    explicit BlockingJobs(Runtime& runtime) : runtime_(runtime) {}
    BlockingJobs(const BlockingJobs&) = delete;
    BlockingJobs& operator=(const BlockingJobs&) = delete;
    ~BlockingJobs() { close(); }

    // Runs `job` on the blocking pool; false once closed (the job then never runs).
    template <class F>
    bool run(F job)
    {
        auto ticket = enter();
        if (!ticket)
            return false;
        auto pending = std::make_shared<Pending<F>>(std::move(ticket), std::move(job));
        runtime_.spawn(run_one(runtime_, [pending = std::move(pending)] {
            const CurrentJob current(pending->ticket->state);
            pending->job();
        }));
        return true;
    }

    // The same with the job's result; once closed the future holds a broken promise.
    template <class F>
    auto submit(F job) -> std::shared_future<std::invoke_result_t<F&>>
    {
        using R = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
        auto future = task->get_future().share();
        run([task] { (*task)(); });
        return future;
    }

    // Refuses new jobs and waits for those started; from inside one of its own
    // jobs it waits for the others only.
    void close();

    // Jobs started and not yet ended.
    std::size_t running() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;
        bool closed = false;
    };
    // Counts one job in for as long as it lives, ran or dropped.
    struct Ticket {
        std::shared_ptr<State> state;
        explicit Ticket(std::shared_ptr<State> s) : state(std::move(s)) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();
    };
    // The job with its ticket; what the job holds goes before the job counts as ended.
    template <class F>
    struct Pending {
        std::shared_ptr<Ticket> ticket;
        F job;
    };
    // Marks the calling thread as running a job of `state` while it lives.
    struct CurrentJob {
        explicit CurrentJob(const std::shared_ptr<State>& state);
        ~CurrentJob();
        const State* previous;
    };

    std::shared_ptr<Ticket> enter();
    template <class F>
    static asio::awaitable<void> run_one(Runtime& runtime, F job)
    {
        co_await runtime.spawn_blocking(std::move(job));
    }

    Runtime& runtime_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace ov::core::async
