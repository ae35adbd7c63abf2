#pragma once

// How a task's end travels to whoever waits for it: its value, the exception
// that escaped it, or its cancellation.

#include "core/async/one_shot.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

namespace ov::core::async::detail {

struct Done {};
struct Failed {
    std::exception_ptr error;
};
struct Aborted {};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Done, T>;

template <class T>
using Outcome = std::variant<Stored<T>, Failed, Aborted>;

// Runs `fn` and keeps what came of it.
template <class F>
Outcome<std::invoke_result_t<F&>> capture(F& fn) noexcept
{
    using R = std::invoke_result_t<F&>;
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            return Done{};
        } else {
            return Outcome<R>(std::in_place_index<0>, fn());
        }
    } catch (...) {
        return Failed{std::current_exception()};
    }
}

// The control block shared by a task and its handle. The signal is touched only
// on the task's strand; the strand is dropped when the task's frame goes, so a
// handle that outlives the runtime keeps nothing of it.
struct TaskControl {
    asio::cancellation_signal signal;
    std::atomic<bool> finished{false};
    std::mutex lock;
    asio::any_io_executor strand;

    // Emits cancellation on the task's strand while the task is there.
    static void abort(const std::shared_ptr<TaskControl>& control)
    {
        std::lock_guard guard(control->lock);
        if (!control->strand)
            return;
        asio::post(control->strand, [control] {
            if (!control->finished.load(std::memory_order_acquire))
                control->signal.emit(asio::cancellation_type::terminal);
        });
    }

    void release()
    {
        std::lock_guard guard(lock);
        strand = nullptr;
    }
};

// The text shown for an exception.
inline std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Logs an exception that escaped a task (out of line, to keep logging out of headers).
void report_task_failure(const std::exception_ptr& error) noexcept;

// The outermost frame of every spawned task: nothing escapes it.
template <class T>
asio::awaitable<void> run_task(asio::awaitable<T> body, typename OneShot<Outcome<T>>::Sender done,
                               std::shared_ptr<TaskControl> control, bool report_failures)
{
    struct Release {
        TaskControl& control;
        ~Release() { control.release(); }
    } release{*control};
    Outcome<T> outcome{Aborted{}};
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(body);
            outcome = Done{};
        } else {
            outcome.template emplace<0>(co_await std::move(body));
        }
    } catch (...) {
        outcome = Failed{std::current_exception()};
    }
    if (auto* failed = std::get_if<Failed>(&outcome)) {
        auto state = co_await asio::this_coro::cancellation_state;
        bool aborted = false;
        try {
            std::rethrow_exception(failed->error);
        } catch (const std::system_error& error) {
            aborted = error.code() == asio::error::operation_aborted && state.cancelled() != asio::cancellation_type::none;
        } catch (...) {
        }
        if (aborted)
            outcome = Aborted{};
        else if (report_failures)
            report_task_failure(failed->error);
    }
    control->finished.store(true, std::memory_order_release);
    done.send(std::move(outcome));
}

} // namespace ov::core::async::detail
