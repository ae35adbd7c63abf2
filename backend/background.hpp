#pragma once

// Blocking work started and not waited for (a server sign-out, a platform
// report): a detached task that runs the work on the runtime's blocking pool.

#include "core/async/runtime.hpp"

#include <utility>

namespace ov::backend {

template <class F>
void spawn_blocking_detached(core::async::Runtime& runtime, F work)
{
    // Parameters, not captures: the coroutine frame owns its copies.
    auto task = [](core::async::Runtime& rt, F fn) -> asio::awaitable<void> {
        try {
            co_await rt.spawn_blocking(std::move(fn));
        } catch (const core::async::JobCancelled&) {
            // The runtime stopped first; nothing is owed to anyone.
        }
    };
    (void)runtime.spawn(task(runtime, std::move(work)));
}

} // namespace ov::backend
