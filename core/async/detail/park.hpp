#pragma once

// The one suspension mechanism behind every primitive of this library: a task
// parks itself on a primitive, and the primitive finishes it later from any
// thread with a value. Cancellation of the task (an aborted task, the losing
// side of a race) unparks it with operation_aborted.

#include "core/async/detail/parked_tasks.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace ov::core::async::detail {

// One parked task. Exactly one party claims it (the primitive that wakes it,
// or the cancellation of the task) and that party alone finishes it.
template <class V>
class Parked final : public ParkedBase {
public:
    using Completion = std::move_only_function<void(std::error_code, V)>;

    explicit Parked(Completion done) : done_(std::move(done)) {}

    // Resumes the task on its own executor; call once, after a successful claim().
    // Never call it while holding a primitive's lock: the value may own that lock.
    void finish(std::error_code ec, V value)
    {
        auto done = std::exchange(done_, nullptr);
        done(ec, std::move(value));
    }

private:
    void drop() noexcept override { done_ = nullptr; }

    Completion done_;
};

template <class V>
using ParkedPtr = std::shared_ptr<Parked<V>>;

// Suspends the calling task until the primitive finishes its node.
// `enroll(node)` runs once: the primitive finishes the node at once or keeps it.
// `forget(node)` runs when the task is cancelled while parked; the primitive
// drops the node from its waiting list (it must hold only a weak reference to
// the primitive's state, or the parked task would keep its primitive alive).
// V must be default-constructible: a cancelled task gets V{} with the error.
// Bind the result to a local before co_await: GCC 12 destroys non-trivial
// temporaries of a co_await expression (here the two lambdas) twice.
template <class V, class Enroll, class Forget>
asio::awaitable<V> park(Enroll enroll, Forget forget)
{
    auto init = [enroll = std::move(enroll), forget = std::move(forget)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        auto parked_tasks = ParkedTasks::of(asio::query(work, asio::execution::context));
        auto node = std::make_shared<Parked<V>>(
            [handler = std::move(handler), work](std::error_code ec, V value) mutable {
                // Posted, never run inline: the finisher may be on any thread.
                asio::post(work, [handler = std::move(handler), ec, value = std::move(value)]() mutable {
                    std::move(handler)(ec, std::move(value));
                });
            });
        ParkedList::enrol(parked_tasks, node);
        // The slot is armed before the node is published, so a wake-up that
        // resumes the task on another thread cannot race with arming it.
        if (slot.is_connected()) {
            slot.assign([node, forget = std::move(forget)](asio::cancellation_type) mutable {
                if (node->claim()) {
                    forget(node);
                    node->finish(asio::error::operation_aborted, V{});
                }
            });
        }
        enroll(node);
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, V)>(
        std::move(init), asio::use_awaitable);
}

// Takes every waiter out of `waiters` that can still be woken (call under the
// primitive's lock); finish them with finish_all() after unlocking.
template <class V>
std::vector<ParkedPtr<V>> claim_all(std::vector<ParkedPtr<V>>& waiters)
{
    std::vector<ParkedPtr<V>> claimed;
    for (auto& node : waiters)
        if (node->claim())
            claimed.push_back(std::move(node));
    waiters.clear();
    return claimed;
}

template <class V>
void finish_all(std::vector<ParkedPtr<V>>& claimed)
{
    for (auto& node : claimed)
        node->finish({}, V{});
}

} // namespace ov::core::async::detail
