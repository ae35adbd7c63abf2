#pragma once

// A mutex that serves waiters in the order they arrived, so a caller that
// waited during a refresh is never overtaken by a later one.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ov::core::async {

class FifoMutex {
public:
    void lock()
    {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }

    void unlock()
    {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

    // Callers waiting or holding the lock; for tests and diagnostics.
    std::uint64_t queued() const
    {
        std::lock_guard guard(mutex_);
        return next_ticket_ - serving_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_{};
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

} // namespace ov::core::async
