#pragma once

// Threads for work that outlives the call that started it (an upload, a
// background ticket fetch). The owner's destructor asks every one to stop and
// joins it, so nothing runs on after the owner is gone.

#include "core/async/named_thread.hpp"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <type_traits>

namespace ov::core::async {

class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { stop_all(); }

    // Runs `body` on a new thread; threads that have finished are joined on the way.
    // Returns false when the system refused a thread (the body then never runs).
    bool start(std::string name, std::move_only_function<void(std::stop_token)> body)
    {
        std::list<Entry> finished; // joined after the lock is released
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto next = std::next(it);
            if (it->done->load())
                finished.splice(finished.end(), entries_, it);
            it = next;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto thread =
            NamedThread::try_start(std::move(name), [body = std::move(body), done](std::stop_token stop) mutable {
                body(stop);
                done->store(true);
            });
        if (!thread)
            return false;
        entries_.push_back(Entry{std::move(*thread), std::move(done)});
        return true;
    }

    // The same for a body that does not watch the stop token.
    template <class F>
    requires(!std::is_invocable_v<F&, std::stop_token>) bool start(std::string name, F body)
    {
        return start(std::move(name), [body = std::move(body)](std::stop_token) mutable { body(); });
    }

    void stop_all()
    {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            all.swap(entries_);
        }
        for (auto& entry : all)
            entry.thread.request_stop();
        // Destroying the entries joins the threads.
    }

private:
    struct Entry {
        NamedThread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex mutex_;
    std::list<Entry> entries_;
    bool stopping_ = false;
};

// The threads of work that belongs to no object (a portal request, a reaped
// child, an after-stop hook): the process keeps them and joins them as it
// ends. A body that may wait long watches its stop token.
Workers& process_workers();

} // namespace ov::core::async
