#pragma once

// A watch channel: one sender publishes the latest value, any number of
// receivers read it and await the next change. Every change bumps a version
// counter; each receiver remembers the version it has seen.
//
//     auto [tx, rx] = Watch<std::optional<User>>::channel(std::nullopt);
//     tx.send(user);                              // wakes every receiver
//     if (co_await rx.changed()) use(rx.get_and_mark_seen());
//
// Values are read under a shared lock; keep T cheap to copy or use read().

#include "core/async/detail/park.hpp"
#include "core/async/errors.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace ov::core::async {

template <class T>
class Watch {
    struct Unit {};
    using Node = detail::ParkedPtr<Unit>;

    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        mutable std::shared_mutex lock;
        T value;
        std::uint64_t version = 1;
        bool closed = false;
        std::vector<Node> waiters;
    };

    // What both ends read: the value under the read lock.
    class Reading {
    public:
        T get() const
        {
            std::shared_lock lock(state_->lock);
            return state_->value;
        }

        // Calls `reader(const T&)` under the read lock and returns what it returns.
        template <class Reader>
        decltype(auto) read(Reader&& reader) const
        {
            std::shared_lock lock(state_->lock);
            return reader(std::as_const(state_->value));
        }

    protected:
        explicit Reading(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

public:
    class Receiver;

    class Sender : public Reading {
        using Reading::state_;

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

        // Replaces the value and wakes every receiver.
        void send(T value)
        {
            send_if_modified([&](T& current) {
                current = std::move(value);
                return true;
            });
        }

        // Lets `modify(T&) -> bool` change the value in place; the version moves
        // and receivers wake only when it returns true.
        template <class Modify>
        bool send_if_modified(Modify&& modify)
        {
            std::vector<Node> woken;
            {
                std::unique_lock lock(state_->lock);
                if (!modify(state_->value))
                    return false;
                ++state_->version;
                woken = detail::claim_all(state_->waiters);
            }
            detail::finish_all(woken);
            return true;
        }

        std::uint64_t version() const
        {
            std::shared_lock lock(state_->lock);
            return state_->version;
        }

        // A new receiver that counts the current value as not yet seen.
        Receiver subscribe() const { return Receiver(state_, 0); }

    private:
        friend class Watch;
        explicit Sender(std::shared_ptr<State> state) : Reading(std::move(state)) {}

        void close()
        {
            if (!state_)
                return;
            std::vector<Node> woken;
            {
                std::unique_lock lock(state_->lock);
                state_->closed = true;
                woken = detail::claim_all(state_->waiters);
            }
            detail::finish_all(woken);
            state_.reset();
        }
    };

    // Copies share the channel and start with the seen version of the original.
    // One Receiver object serves one task at a time; give each task its own copy.
    class Receiver : public Reading {
        using Reading::state_;

    public:
        // Reads the value and counts its version as seen.
        T get_and_mark_seen()
        {
            std::shared_lock lock(state_->lock);
            seen_ = state_->version;
            return state_->value;
        }

        bool has_changed() const
        {
            std::shared_lock lock(state_->lock);
            return state_->version != seen_;
        }

        std::uint64_t seen_version() const noexcept { return seen_; }

        // Awaits a version this receiver has not seen and marks it seen. An unseen
        // version is reported even after the sender is gone; after that, Closed.
        asio::awaitable<std::expected<void, WaitError>> changed()
        {
            for (;;) {
                // Decided under the lock, returned outside it: no lock may live in a
                // scope that a co_return leaves.
                bool changed = false;
                bool closed = false;
                {
                    std::shared_lock lock(state_->lock);
                    changed = state_->version != seen_;
                    if (changed)
                        seen_ = state_->version;
                    closed = state_->closed;
                }
                if (changed)
                    co_return std::expected<void, WaitError>{};
                if (closed)
                    co_return std::unexpected(WaitError::Closed);
                std::weak_ptr<State> weak = state_;
                auto parked = detail::park<Unit>(
                    [state = state_, seen = seen_](Node node) {
                        {
                            std::unique_lock lock(state->lock);
                            if (state->version == seen && !state->closed) {
                                state->waiters.push_back(std::move(node));
                                return;
                            }
                        }
                        if (node->claim())
                            node->finish({}, Unit{});
                    },
                    [weak](const Node& node) {
                        if (auto state = weak.lock()) {
                            std::unique_lock lock(state->lock);
                            std::erase(state->waiters, node);
                        }
                    });
                co_await std::move(parked);
            }
        }

    private:
        friend class Watch;
        Receiver(std::shared_ptr<State> state, std::uint64_t seen) : Reading(std::move(state)), seen_(seen) {}

        std::uint64_t seen_;
    };

    static std::pair<Sender, Receiver> channel(T initial)
    {
        auto state = std::make_shared<State>(std::move(initial));
        return {Sender(state), Receiver(state, state->version)};
    }
};

} // namespace ov::core::async
