#pragma once

// An unbounded many-to-one channel for a plain thread that blocks on its input:
// any number of senders (copies), one receiver. It closes when the last sender
// is gone, so a reader thread drains what is left and ends by itself.
//
//     auto [tx, rx] = BlockingChannel<Message>::channel();
//     NamedThread reader("ov-…", [rx = std::move(rx)]() mutable {
//         while (auto message = rx.recv_blocking()) handle(*message);
//     });
//
// Sending never waits; a send after the receiver is gone is refused.

#include "core/async/errors.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace ov::core::async {

template <class T>
class BlockingChannel {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> queue;
        std::size_t senders = 0;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        Sender() = default; // of no channel: every send is refused
        Sender(const Sender& other) : state_(other.state_) { attach(); }
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender other) noexcept
        {
            detach();
            state_ = std::move(other.state_);
            return *this;
        }
        ~Sender() { detach(); }

        // False when the receiver is gone; the value is dropped.
        bool send(T value) const
        {
            if (!state_)
                return false;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->receiver_alive)
                    return false;
                state_->queue.push_back(std::move(value));
            }
            state_->changed.notify_one();
            return true;
        }

    private:
        friend class BlockingChannel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }

        void attach()
        {
            if (!state_)
                return;
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
        void detach()
        {
            if (!state_)
                return;
            bool last = false;
            {
                std::lock_guard lock(state_->mutex);
                last = --state_->senders == 0;
            }
            if (last)
                state_->changed.notify_all();
            state_.reset();
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver()
        {
            if (!state_)
                return;
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }

        // One more sender, for a producer that comes later; a channel closed
        // for want of senders opens again.
        Sender sender() const { return Sender(state_); }

        // The next value in sending order; Closed once the queue is empty and
        // no sender is left.
        std::expected<T, WaitError> recv_blocking()
        {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
            return take(lock);
        }

        // The same, giving TimedOut when nothing comes before `deadline`.
        template <class Clock, class Duration>
        std::expected<T, WaitError> recv_until(std::chrono::time_point<Clock, Duration> deadline)
        {
            std::unique_lock lock(state_->mutex);
            if (!state_->changed.wait_until(lock, deadline,
                                            [&] { return !state_->queue.empty() || state_->senders == 0; }))
                return std::unexpected(WaitError::TimedOut);
            return take(lock);
        }

    private:
        friend class BlockingChannel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::expected<T, WaitError> take(std::unique_lock<std::mutex>&)
        {
            if (state_->queue.empty())
                return std::unexpected(WaitError::Closed);
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            return value;
        }

        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> channel()
    {
        auto state = std::make_shared<State>();
        Sender sender(state);
        return {std::move(sender), Receiver(std::move(state))};
    }
};

} // namespace ov::core::async
