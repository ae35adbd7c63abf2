#pragma once

// Every GTK and WebKit call happens on the main thread. Other threads hand
// work to it through one FIFO queue, and wait for a result on a one-shot.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace ov::webview {

// Runs `fn` on the main thread, after everything posted before it. Never
// blocks; false, with `fn` dropped, once the queue has closed.
bool post_to_main(std::function<void()> fn);

// Whether the calling thread is the one the main loop runs on.
bool on_main_thread();

// Called on the main thread once its loop has ended for good: what is queued,
// and whatever is posted from then on, is dropped without running, so no
// thread waits on a loop that is gone (a waiter in `run_on_main` then gets a
// broken promise instead of its result).
void close_main_queue();

// Marks the calling thread as the main thread; the application does this before
// it starts the loop (tests that drive the loop themselves do it too).
void claim_main_thread();

// Runs `fn` on the main thread and gives its result; runs it at once when
// called on the main thread. An exception in `fn` comes back to the caller.
// Posts `fn`, which runs only if the owner behind `alive` still exists then.
template <class T, class F>
bool post_to_main_if_alive(std::weak_ptr<T> alive, F fn)
{
    return post_to_main([alive = std::move(alive), fn = std::move(fn)]() mutable {
        if (alive.lock())
            fn();
    });
}

template <class F>
auto run_on_main(F&& fn) -> std::invoke_result_t<F&>
{
    using R = std::invoke_result_t<F&>;
    if (on_main_thread())
        return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto result = task->get_future();
    // The queue holds the only reference, so a task it drops breaks the promise.
    post_to_main([task = std::move(task)] { (*task)(); });
    return result.get();
}

} // namespace ov::webview
