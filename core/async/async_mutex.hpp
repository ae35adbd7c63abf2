#pragma once

// A mutex for tasks: lock() suspends the task instead of blocking its thread,
// so it may be held across co_await. Waiters are served strictly in the order
// they arrived; an unlock hands the lock straight to the oldest waiter, so a
// newcomer can never overtake it.
//
//     auto guard = co_await storage_lock.lock();   // released when guard goes
//
// A task cancelled while waiting leaves the queue without taking the lock.

#include "core/async/detail/park.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace ov::core::async {

class AsyncMutex {
    struct State;

public:
    // Ownership of the lock; unlocks when destroyed. An empty guard owns nothing.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
        Guard& operator=(Guard&& other) noexcept;
        ~Guard() { unlock(); }

        bool owns_lock() const noexcept { return state_ != nullptr; }
        explicit operator bool() const noexcept { return owns_lock(); }

        // Releases early; does nothing on an empty guard.
        void unlock();

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Awaits the lock behind every task that asked before.
    asio::awaitable<Guard> lock();

    // Takes the lock only when it is free and nobody waits for it.
    std::optional<Guard> try_lock();

    // How many tasks wait for the lock now (for diagnostics and tests).
    std::size_t waiting() const;

private:
    using Node = detail::ParkedPtr<Guard>;

    struct State {
        mutable std::mutex mutex;
        bool locked = false;
        std::deque<Node> waiters;
    };

    static void release(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace ov::core::async
