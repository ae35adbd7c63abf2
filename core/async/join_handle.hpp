#pragma once

// The handle of a spawned task. Dropping it detaches the task, which runs on;
// keeping it lets the owner await the task's end (with with_timeout for a
// bounded wait) or abort it.

#include "core/async/detail/task.hpp"
#include "core/async/errors.hpp"

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace ov::core::async {

// Why a task gave no value.
struct TaskError {
    enum class Kind {
        Failed,    // an exception escaped the task
        Cancelled, // the task was aborted, or the runtime stopped before it ended
    };
    Kind kind;
    std::string message;      // the text shown for the failure
    std::exception_ptr error; // what escaped, for Failed
};

template <class T>
class JoinHandle {
public:
    JoinHandle() = default;
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&&) noexcept = default;

    // Awaits the task's end. Call once; a second call reports Cancelled.
    asio::awaitable<std::expected<T, TaskError>> join()
    {
        auto outcome = co_await result_.recv();
        if (!outcome)
            co_return std::unexpected(cancelled());
        co_return convert(std::move(*outcome));
    }

    // Asks the task to stop: its current or next wait ends with operation_aborted.
    // Does nothing once the task has ended.
    void abort()
    {
        if (control_)
            detail::TaskControl::abort(control_);
    }

    bool is_finished() const noexcept { return control_ && control_->finished.load(std::memory_order_acquire); }

private:
    friend class Runtime;
    using Result = typename OneShot<detail::Outcome<T>>::Receiver;

    JoinHandle(Result result, std::shared_ptr<detail::TaskControl> control)
        : result_(std::move(result)), control_(std::move(control))
    {
    }

    static TaskError cancelled() { return {TaskError::Kind::Cancelled, "task was cancelled", nullptr}; }

    static std::expected<T, TaskError> convert(detail::Outcome<T> outcome)
    {
        if (auto* failed = std::get_if<detail::Failed>(&outcome))
            return std::unexpected(TaskError{TaskError::Kind::Failed, detail::describe(failed->error), failed->error});
        if (std::holds_alternative<detail::Aborted>(outcome))
            return std::unexpected(cancelled());
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(std::get<0>(outcome));
    }

    Result result_{OneShot<detail::Outcome<T>>::channel().second};
    std::shared_ptr<detail::TaskControl> control_;
};

} // namespace ov::core::async
