#pragma once

// Counts the flushes to disk that the atomic writes of core/fs make while it
// lives (each still reaches the disk), for tests of what waits on the disk.

#include "core/fs/atomic_write.hpp"

#include <unistd.h>

#include <atomic>

namespace ov::test {

class FlushCounter {
public:
    FlushCounter() : previous_(ov::core::detail::replace_fsync_for_testing(&counting_fsync)) { flushes() = 0; }
    ~FlushCounter() { ov::core::detail::replace_fsync_for_testing(previous_); }
    FlushCounter(const FlushCounter&) = delete;
    FlushCounter& operator=(const FlushCounter&) = delete;

    int count() const { return flushes().load(); }

private:
    static std::atomic<int>& flushes()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static int counting_fsync(int fd)
    {
        ++flushes();
        return ::fsync(fd);
    }

    ov::core::detail::FsyncFunction previous_;
};

} // namespace ov::test
