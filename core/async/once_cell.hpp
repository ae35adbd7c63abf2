#pragma once

// A cell written at most once: the first set() wins and the value then stays
// for the cell's life. Readers take it when present or await it.
//
//     OnceCell<std::shared_ptr<RecordingController>> controller;
//     controller.set(make_controller());          // later calls return false
//     auto c = co_await controller.wait();

#include "core/async/detail/park.hpp"
#include "core/async/errors.hpp"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ov::core::async {

template <class T>
class OnceCell {
    struct Unit {};
    using Node = detail::ParkedPtr<Unit>;

    struct State {
        mutable std::mutex mutex;
        std::condition_variable filled;
        std::optional<T> value;
        std::vector<Node> waiters;
    };

public:
    OnceCell() : state_(std::make_shared<State>()) {}
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    // Stores the value when the cell is empty; false (and `value` dropped) when it was set before.
    bool set(T value)
    {
        std::vector<Node> woken;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value)
                return false;
            state_->value.emplace(std::move(value));
            woken = detail::claim_all(state_->waiters);
            // Notified under the lock: a woken thread may destroy the cell as soon as it returns.
            state_->filled.notify_all();
        }
        detail::finish_all(woken);
        return true;
    }

    // A copy of the value, or nothing while the cell is empty.
    std::optional<T> get() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    bool is_set() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }

    // Awaits the value (at once when it is set).
    asio::awaitable<T> wait() const { return wait_on(state_); }

    // Blocks the calling thread for at most `limit`; never on a runtime worker.
    template <class Rep, class Period>
    std::expected<T, WaitError> wait_for(std::chrono::duration<Rep, Period> limit) const
    {
        std::unique_lock lock(state_->mutex);
        if (!state_->filled.wait_for(lock, limit, [&] { return state_->value.has_value(); }))
            return std::unexpected(WaitError::TimedOut);
        return *state_->value;
    }

private:
    static asio::awaitable<T> wait_on(std::shared_ptr<State> state)
    {
        if (auto value = read(*state))
            co_return std::move(*value);
        std::weak_ptr<State> weak = state;
        auto parked = detail::park<Unit>(
            [state](Node node) {
                {
                    std::lock_guard lock(state->mutex);
                    if (!state->value) {
                        state->waiters.push_back(std::move(node));
                        return;
                    }
                }
                if (node->claim())
                    node->finish({}, Unit{});
            },
            [weak](const Node& node) {
                if (auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    std::erase(state->waiters, node);
                }
            });
        co_await std::move(parked);
        co_return *read(*state);
    }

    static std::optional<T> read(const State& state)
    {
        std::lock_guard lock(state.mutex);
        return state.value;
    }

    std::shared_ptr<State> state_;
};

} // namespace ov::core::async
