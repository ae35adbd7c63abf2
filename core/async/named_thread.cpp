#include "core/async/named_thread.hpp"

#include "core/async/thread_start_refusal.hpp"
#include "core/log/diagnostics_log.hpp"
#include "core/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

namespace ov::core::async {

namespace {

// The edge of every named thread: what escapes the body is reported, and the
// thread ends without taking the process with it.
void run_body(const std::string& name, NamedThread::Body& body, std::stop_token stop)
{
    ov::log::set_thread_name(name);
    std::string reason;
    try {
        body(std::move(stop));
        return;
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown exception";
    }
    try {
        ov::log::log_unexpected_error();
    } catch (...) {
    }
    std::fprintf(stderr, "thread '%s' stopped: %s\n", name.c_str(), reason.c_str());
}

// Keeps a thread that cannot be joined where it stands until the process ends.
void keep_until_exit(std::jthread thread) noexcept
{
    struct Kept {
        std::mutex mutex;
        std::vector<std::jthread> threads;
    };
    static Kept kept;
    std::lock_guard lock(kept.mutex);
    kept.threads.push_back(std::move(thread));
}

// The names a test has the system refuse; none outside tests.
struct Refusals {
    std::atomic<std::size_t> count{0};
    std::mutex mutex;
    std::vector<std::string> names;
};

Refusals& refusals()
{
    static Refusals refused;
    return refused;
}

std::string admitted(std::string name)
{
    if (thread_start_refused(name))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused");
    return name;
}

} // namespace

RefusedThreadStart::RefusedThreadStart(std::string name) : name_(std::move(name))
{
    auto& refused = refusals();
    std::lock_guard lock(refused.mutex);
    refused.names.push_back(name_);
    ++refused.count;
}

RefusedThreadStart::~RefusedThreadStart()
{
    auto& refused = refusals();
    std::lock_guard lock(refused.mutex);
    if (auto it = std::ranges::find(refused.names, name_); it != refused.names.end()) {
        refused.names.erase(it);
        --refused.count;
    }
}

bool thread_start_refused(std::string_view name)
{
    auto& refused = refusals();
    if (refused.count.load() == 0)
        return false;
    std::lock_guard lock(refused.mutex);
    return std::ranges::find(refused.names, name) != refused.names.end();
}

NamedThread::NamedThread(std::string name, Body body, int)
    : name_(admitted(std::move(name))),
      thread_([name = name_, body = std::move(body)](std::stop_token stop) mutable {
          run_body(name, body, std::move(stop));
      })
{
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept
{
    if (this != &other) {
        finish();
        name_ = std::move(other.name_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

NamedThread::~NamedThread()
{
    finish();
}

void NamedThread::join()
{
    if (thread_.joinable())
        thread_.join();
}

void NamedThread::finish() noexcept
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    // A body that drops its own handle cannot wait for itself: the process
    // keeps the thread and joins it as it ends.
    if (thread_.get_id() == std::this_thread::get_id())
        keep_until_exit(std::move(thread_));
    else
        thread_.join();
}

} // namespace ov::core::async
