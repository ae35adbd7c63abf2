#pragma once

// A one-shot channel: one value, sent once from any thread, received once by
// a task (co_await) or by a plain thread (blocking, with a time limit).
//
//     auto [tx, rx] = OneShot<bool>::channel();
//     post_somewhere([tx = std::move(tx)]() mutable { tx.send(true); });
//     auto answer = co_await rx.recv();          // std::expected<bool, WaitError>
//
// A sender dropped without sending closes the channel: the receiver wakes with
// WaitError::Closed instead of waiting for ever.

#include "core/async/detail/park.hpp"
#include "core/async/errors.hpp"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ov::core::async {

template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::optional<T> value;
        bool closed = false; // sent or dropped: nothing more will come
        bool receiver_alive = true;
        detail::ParkedPtr<std::optional<T>> waiter;
    };

public:
    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept
        {
            if (this != &other) {
                close();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Sender() { close(); }

        // Delivers the value; false when the receiver is already gone (the value is dropped)
        // or this sender has sent before.
        bool send(T value)
        {
            auto state = std::exchange(state_, nullptr);
            if (!state)
                return false;
            detail::ParkedPtr<std::optional<T>> waiter;
            {
                std::lock_guard lock(state->mutex);
                state->closed = true;
                if (!state->receiver_alive)
                    return false;
                if (state->waiter && state->waiter->claim())
                    waiter = std::exchange(state->waiter, nullptr);
                else
                    state->value.emplace(std::move(value));
            }
            if (waiter)
                waiter->finish({}, std::optional<T>(std::move(value)));
            state->wake.notify_all();
            return true;
        }

        // Whether a receiver is still there to take a value.
        bool receiver_alive() const
        {
            if (!state_)
                return false;
            std::lock_guard lock(state_->mutex);
            return state_->receiver_alive;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

        void close()
        {
            auto state = std::exchange(state_, nullptr);
            if (!state)
                return;
            detail::ParkedPtr<std::optional<T>> waiter;
            {
                std::lock_guard lock(state->mutex);
                state->closed = true;
                if (state->waiter && state->waiter->claim())
                    waiter = std::exchange(state->waiter, nullptr);
            }
            if (waiter)
                waiter->finish({}, std::nullopt);
            state->wake.notify_all();
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept
        {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Receiver() { release(); }

        // Awaits the value. Closed when the sender was dropped without sending, or
        // when the value was already taken. Cancelling the awaiting task leaves a
        // value that arrives later in place for the next recv().
        asio::awaitable<std::expected<T, WaitError>> recv()
        {
            if (!state_)
                co_return std::unexpected(WaitError::Closed);
            std::weak_ptr<State> weak = state_;
            auto parked = detail::park<std::optional<T>>(
                [state = state_](detail::ParkedPtr<std::optional<T>> node) {
                    std::optional<T> ready;
                    {
                        std::lock_guard lock(state->mutex);
                        if (!state->value && !state->closed) {
                            state->waiter = std::move(node);
                            return;
                        }
                        if (!node->claim())
                            return;
                        ready = std::exchange(state->value, std::nullopt);
                    }
                    node->finish({}, std::move(ready));
                },
                [weak](const detail::ParkedPtr<std::optional<T>>& node) {
                    if (auto state = weak.lock()) {
                        std::lock_guard lock(state->mutex);
                        if (state->waiter == node)
                            state->waiter = nullptr;
                    }
                });
            auto got = co_await std::move(parked);
            if (!got)
                co_return std::unexpected(WaitError::Closed);
            co_return std::move(*got);
        }

        // Blocks the calling thread for at most `limit`. Never call it on a
        // runtime worker: it would hold up every task queued behind it.
        template <class Rep, class Period>
        std::expected<T, WaitError> recv_for(std::chrono::duration<Rep, Period> limit)
        {
            if (!state_)
                return std::unexpected(WaitError::Closed);
            std::unique_lock lock(state_->mutex);
            if (!state_->wake.wait_for(lock, limit, [&] { return state_->value || state_->closed; }))
                return std::unexpected(WaitError::TimedOut);
            if (!state_->value)
                return std::unexpected(WaitError::Closed);
            return std::move(*std::exchange(state_->value, std::nullopt));
        }

        // Blocks the calling thread until the value comes or the sender is gone.
        std::expected<T, WaitError> recv_blocking()
        {
            if (!state_)
                return std::unexpected(WaitError::Closed);
            std::unique_lock lock(state_->mutex);
            state_->wake.wait(lock, [&] { return state_->value || state_->closed; });
            if (!state_->value)
                return std::unexpected(WaitError::Closed);
            return std::move(*std::exchange(state_->value, std::nullopt));
        }

        // Takes the value when it is already there.
        std::optional<T> try_recv()
        {
            if (!state_)
                return std::nullopt;
            std::lock_guard lock(state_->mutex);
            return std::exchange(state_->value, std::nullopt);
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        void release()
        {
            if (auto state = std::exchange(state_, nullptr)) {
                std::lock_guard lock(state->mutex);
                state->receiver_alive = false;
                state->value.reset();
            }
        }

        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> channel()
    {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

} // namespace ov::core::async
