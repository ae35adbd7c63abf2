#include "core/async/runtime.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <thread>

namespace ov::core::async {

namespace {

constexpr auto kRuntimeTarget = "orvane_lib::runtime";
constexpr std::size_t kMinWorkers = 2;

thread_local bool is_worker = false;

std::shared_ptr<ov::log::Logger> runtime_log()
{
    static const auto log = ov::log::get(kRuntimeTarget);
    return log;
}

} // namespace

namespace detail {

void report_task_failure(const std::exception_ptr& error) noexcept
{
    try {
        auto log = runtime_log();
        log->error("Unexpected error on thread {} [{}]", ov::log::thread_name(), ov::Code::Start07);
        log->debug("Task ended by an exception: {}", describe(error));
    } catch (...) {
    }
}

} // namespace detail

Runtime::Runtime(RuntimeOptions options)
    : options_(options), keep_running_(asio::make_work_guard(io_))
{
    auto workers = options_.workers;
    if (workers == 0)
        workers = std::max<std::size_t>(kMinWorkers, std::thread::hardware_concurrency());
    options_.blocking_threads = std::max<std::size_t>(1, options_.blocking_threads);
    options_.max_blocking_threads = std::max(options_.blocking_threads, options_.max_blocking_threads);

    try {
        start_threads(workers);
    } catch (...) {
        // Threads already started would otherwise wait for ever on the work guard.
        shutdown();
        throw;
    }
}

void Runtime::start_threads(std::size_t workers)
{
    workers_.reserve(workers);
    for (std::size_t n = 1; n <= workers; ++n) {
        workers_.emplace_back(fmt::format("ov-runtime-{}", n), [this] {
            is_worker = true;
            // A handler that throws (only code outside spawn() can) must not end the worker.
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const std::exception& error) {
                    runtime_log()->error("Unexpected error on thread {} [{}]", ov::log::thread_name(),
                                         ov::Code::Start07);
                    runtime_log()->debug("Handler ended by an exception: {}", error.what());
                } catch (...) {
                    runtime_log()->error("Unexpected error on thread {} [{}]", ov::log::thread_name(),
                                         ov::Code::Start07);
                }
            }
        });
    }
    std::lock_guard lock(blocking_mutex_);
    for (std::size_t n = 0; n < options_.blocking_threads; ++n)
        add_blocking_thread();
}

Runtime::~Runtime()
{
    shutdown();
}

void Runtime::shutdown() noexcept
{
    {
        std::lock_guard lock(blocking_mutex_);
        stopping_ = true;
    }
    keep_running_.reset();
    io_.stop();
    pool_.stop();
    workers_.clear();
    std::vector<NamedThread> blocking;
    {
        std::lock_guard lock(blocking_mutex_);
        blocking.swap(blocking_);
    }
    blocking.clear();
}

bool Runtime::on_worker_thread() noexcept
{
    return is_worker;
}

std::size_t Runtime::blocking_thread_count() const
{
    std::lock_guard lock(blocking_mutex_);
    return blocking_.size();
}

void Runtime::check_blocking_allowed()
{
    if (is_worker)
        throw std::logic_error("block_on called on a runtime worker; await the task instead");
}

// Called with blocking_mutex_ held.
void Runtime::add_blocking_thread()
{
    auto name = fmt::format("ov-blocking-{}", blocking_.size() + 1);
    auto thread = NamedThread::try_start(std::move(name), [this] { pool_.attach(); });
    if (thread)
        blocking_.push_back(std::move(*thread));
    else if (blocking_.empty())
        throw std::system_error(thread.error(), "start the blocking pool");
    else
        runtime_log()->warn("Blocking pool stays at {} threads ({})", blocking_.size(), thread.error().message());
}

void Runtime::post_blocking(std::move_only_function<void()> job)
{
    {
        std::lock_guard lock(blocking_mutex_);
        // Past stop the job is dropped, which closes its result channel.
        if (stopping_)
            return;
        auto pending = ++blocking_jobs_;
        if (pending > blocking_.size() && blocking_.size() < options_.max_blocking_threads)
            add_blocking_thread();
    }
    asio::post(pool_, [this, job = std::move(job)]() mutable {
        try {
            job();
        } catch (...) {
            detail::report_task_failure(std::current_exception());
        }
        --blocking_jobs_;
    });
}

} // namespace ov::core::async
