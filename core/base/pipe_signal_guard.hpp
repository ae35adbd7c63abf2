#pragma once

// Blocks SIGPIPE on the calling thread while it lives, and takes a SIGPIPE
// raised meanwhile away before it restores the thread's mask: a write to a
// peer that has gone (a reader that closed its pipe, a display server that
// ended) then fails with EPIPE instead of ending the process.
//
//     PipeSignalGuard guard;   // for one write, or for a thread's whole life
//     ::write(fd, data, size);

#include <csignal>
#include <ctime>

#include <pthread.h>

namespace ov {

class PipeSignalGuard {
public:
    PipeSignalGuard()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~PipeSignalGuard()
    {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
};

} // namespace ov
