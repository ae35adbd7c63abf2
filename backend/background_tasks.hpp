#pragma once

// Work started and not waited for (a server sign-out, a platform report). Each
// runs on its own named thread; the owner joins them all when it goes away.

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace ov::backend {

class BackgroundTasks {
public:
    BackgroundTasks() = default;
    ~BackgroundTasks();

    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    void spawn(std::string thread_name, std::function<void()> work);
    // Waits for every task started so far.
    void wait_all();

private:
    struct Task {
        std::thread thread{};
        bool done = false;
    };
    void reap_finished();

    std::mutex mutex_{};
    std::list<Task> tasks_{};
};

} // namespace ov::backend
