#include "backend/background_tasks.hpp"

#include "core/log/log.hpp"

#include <exception>

namespace ov::backend {

BackgroundTasks::~BackgroundTasks()
{
    wait_all();
}

void BackgroundTasks::spawn(std::string thread_name, std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    reap_finished();
    auto& task = tasks_.emplace_back();
    task.thread = std::thread([this, &task, name = std::move(thread_name), work = std::move(work)] {
        ov::log::set_thread_name(name);
        try {
            work();
        } catch (const std::exception& e) {
            static const auto log = ov::log::get("ov_backend::api");
            log->error("Background task {} ended abnormally: {} [E-NET-06]", name, e.what());
        }
        std::lock_guard done(mutex_);
        task.done = true;
    });
}

void BackgroundTasks::reap_finished()
{
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->done) {
            it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

void BackgroundTasks::wait_all()
{
    std::list<Task> running;
    {
        std::lock_guard lock(mutex_);
        running.splice(running.end(), tasks_);
    }
    for (auto& task : running)
        if (task.thread.joinable())
            task.thread.join();
}

} // namespace ov::backend
