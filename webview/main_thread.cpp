#include "webview/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace ov::webview {

namespace {

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool scheduled = false;
    bool closed = false;
};

MainQueue& queue()
{
    static MainQueue q;
    return q;
}

std::atomic<std::thread::id> main_thread_id{};

// One idle source drains the whole queue in order, so posts from different
// threads keep the order in which they reached the queue.
gboolean drain(gpointer)
{
    auto& q = queue();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(q.mutex);
            if (q.tasks.empty()) {
                q.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            task = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        task();
    }
}

} // namespace

void claim_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void close_main_queue()
{
    auto& q = queue();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(q.mutex);
        q.closed = true;
        dropped.swap(q.tasks);
    }
    // Destroyed outside the lock: a task's captures may post again.
    dropped.clear();
}

bool post_to_main(std::function<void()> fn)
{
    auto& q = queue();
    std::unique_lock lock(q.mutex);
    if (q.closed) {
        lock.unlock();
        return false;
    }
    q.tasks.push_back(std::move(fn));
    if (!q.scheduled) {
        q.scheduled = true;
        // An idle source rather than g_main_context_invoke, which would run the
        // task at once (under the lock) when posted from the main thread itself.
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
    return true;
}

} // namespace ov::webview
