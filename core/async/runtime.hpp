#pragma once

// The application's async runtime: worker threads (`ov-runtime-<n>`) that run
// tasks, and a blocking pool (`ov-blocking-<n>`) for work that blocks a thread
// (files, keyring, devices, dialogs, child processes, platform calls).
//
//     Runtime runtime;
//     auto handle = runtime.spawn(refresh_loop());            // detached unless kept
//     co_await runtime.spawn_blocking([&] { return read_file(path); });
//     auto value = runtime.block_on(load());                  // from a plain thread
//
// Every task runs on its own strand: its steps never overlap each other, while
// different tasks run in parallel on the workers. An exception escaping a
// spawned task is logged and ends that task only. The destructor stops the
// runtime: queued tasks and blocking jobs are dropped, running blocking jobs
// are waited for, and every thread is joined. Tasks still waiting are then
// destroyed without being resumed (their frames' destructors run on the
// stopping thread) and their handles report Cancelled.

#include "core/async/detail/task.hpp"
#include "core/async/join_handle.hpp"
#include "core/async/named_thread.hpp"
#include "core/async/one_shot.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace ov::core::async {

// Thrown to the awaiter of a blocking job that never ran because the runtime stopped.
class JobCancelled : public std::runtime_error {
public:
    JobCancelled() : std::runtime_error("the blocking job was cancelled") {}
};

struct RuntimeOptions {
    std::size_t workers = 0;           // 0: one per core, at least 2
    std::size_t blocking_threads = 2;  // started at once
    std::size_t max_blocking_threads = 64; // the pool grows while every thread is busy, up to this
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // The executor tasks run on (a new strand per spawned task).
    asio::any_io_executor executor() noexcept { return io_.get_executor(); }

    // Starts `task`; keep the handle to await or abort it, drop it to detach.
    template <class T>
    JoinHandle<T> spawn(asio::awaitable<T> task)
    {
        return start(std::move(task), true);
    }

    // Runs `fn` on the blocking pool and awaits its result; an exception it
    // throws is rethrown here. Cancelling the awaiting task stops the wait,
    // not the job: a job already running finishes and its result is dropped.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F fn)
    {
        using R = std::invoke_result_t<F&>;
        auto channel = OneShot<detail::Outcome<R>>::channel();
        auto receiver = std::move(channel.second);
        post_blocking([fn = std::move(fn), sender = std::move(channel.first)]() mutable {
            sender.send(detail::capture(fn));
        });
        auto outcome = co_await receiver.recv();
        if (!outcome)
            throw JobCancelled();
        co_return unwrap<R>(std::move(*outcome));
    }

    // Runs `task` to its end and returns its value or rethrows its exception.
    // Blocks the calling thread, which must not be a runtime worker.
    template <class T>
    T block_on(asio::awaitable<T> task)
    {
        check_blocking_allowed();
        auto handle = start(std::move(task), false);
        auto outcome = handle.result_.recv_blocking();
        if (!outcome)
            throw JobCancelled();
        return unwrap<T>(std::move(*outcome));
    }

    // Whether the calling thread is one of this process's runtime workers.
    static bool on_worker_thread() noexcept;

    std::size_t worker_count() const noexcept { return workers_.size(); }
    std::size_t blocking_thread_count() const;

private:
    template <class T>
    JoinHandle<T> start(asio::awaitable<T> task, bool report_failures)
    {
        auto channel = OneShot<detail::Outcome<T>>::channel();
        auto control = std::make_shared<detail::TaskControl>();
        asio::any_io_executor strand = asio::make_strand(io_);
        control->strand = strand;
        auto slot = control->signal.slot();
        auto body = detail::run_task<T>(std::move(task), std::move(channel.first), control, report_failures);
        asio::co_spawn(strand, std::move(body), asio::bind_cancellation_slot(slot, asio::detached));
        return JoinHandle<T>(std::move(channel.second), std::move(control));
    }

    template <class T>
    static T unwrap(detail::Outcome<T> outcome)
    {
        if (auto* failed = std::get_if<detail::Failed>(&outcome))
            std::rethrow_exception(failed->error);
        if (std::holds_alternative<detail::Aborted>(outcome))
            throw JobCancelled();
        if constexpr (!std::is_void_v<T>)
            return std::move(std::get<0>(outcome));
    }

    void start_threads(std::size_t workers);
    void shutdown() noexcept;
    void post_blocking(std::move_only_function<void()> job);
    void add_blocking_thread();
    static void check_blocking_allowed();

    RuntimeOptions options_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
    asio::thread_pool pool_{0};
    std::vector<NamedThread> workers_;

    mutable std::mutex blocking_mutex_;
    std::vector<NamedThread> blocking_;
    std::atomic<std::size_t> blocking_jobs_{0}; // posted and not yet finished
    bool stopping_ = false;
};

} // namespace ov::core::async
