#include "core/async/async_mutex.hpp"

#include <utility>

namespace ov::core::async {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

void AsyncMutex::Guard::unlock()
{
    if (auto state = std::exchange(state_, nullptr))
        release(state);
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

void AsyncMutex::release(const std::shared_ptr<State>& state)
{
    Node next;
    {
        std::lock_guard lock(state->mutex);
        while (!state->waiters.empty()) {
            auto node = std::move(state->waiters.front());
            state->waiters.pop_front();
            if (node->claim()) {
                next = std::move(node);
                break;
            }
        }
        // With a successor the lock stays taken: it passes to that waiter.
        if (!next)
            state->locked = false;
    }
    if (next)
        next->finish({}, Guard(state));
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock()
{
    if (auto guard = try_lock())
        co_return std::move(*guard);
    std::weak_ptr<State> weak = state_;
    auto parked = detail::park<Guard>(
        [state = state_](Node node) {
            {
                std::lock_guard lock(state->mutex);
                if (state->locked || !state->waiters.empty()) {
                    state->waiters.push_back(std::move(node));
                    return;
                }
                if (!node->claim())
                    return;
                state->locked = true;
            }
            node->finish({}, Guard(state));
        },
        [weak](const Node& node) {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                std::erase(state->waiters, node);
            }
        });
    co_return co_await std::move(parked);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock()
{
    std::lock_guard lock(state_->mutex);
    if (state_->locked || !state_->waiters.empty())
        return std::nullopt;
    state_->locked = true;
    return Guard(state_);
}

std::size_t AsyncMutex::waiting() const
{
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

} // namespace ov::core::async
