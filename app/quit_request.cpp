#include "app/quit_request.hpp"
#include "core/base/error.hpp"

#include "app/app_state.hpp"
#include "app/run_marker.hpp"
#include "app/updater/updater.hpp"
#include "core/async/named_thread.hpp"
#include "core/log/log.hpp"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace ov::app {

namespace {

const auto& app_log()
{
    static const auto log = ov::log::get("orvane_lib::app");
    return log;
}

} // namespace

void remove_run_marker(const std::filesystem::path& product_folder)
{
    std::error_code ignored;
    std::filesystem::remove(product_folder / kRunMarkerName, ignored);
}

namespace {

// The quit watchdogs, one per quit request. They belong to no pool that an
// exit stops and joins: a watchdog must fire while that very join hangs (a
// portal dialog left open, a sound server that does not answer). Only an exit
// that got through all of its teardown disarms them.
class QuitWatchdogs {
public:
    void start(const std::filesystem::path& product_folder)
    {
        auto log = app_log(); // its own reference: the static may be gone when it fires
        auto thread = ov::core::async::NamedThread::try_start(
            "ov-quit-watchdog", [folder = product_folder, log](std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait_for(lock, stop, kQuitWatchdog, [] { return false; });
                if (stop.stop_requested())
                    return;
                log->warn("Quit took longer than 2 s; forcing exit [{}]", ov::Code::Sys04);
                log->flush();
                remove_run_marker(folder);
                ::_exit(0);
            });
        if (!thread) {
            log->warn("Quit watchdog could not be started ({}) [{}]", thread.error().message(), ov::Code::Sys04);
            return;
        }
        std::lock_guard guard(mutex_);
        threads_.push_back(std::move(*thread));
    }

    void disarm()
    {
        std::vector<ov::core::async::NamedThread> threads;
        {
            std::lock_guard guard(mutex_);
            threads.swap(threads_);
        }
        // Destroying them asks each to stop and joins it.
    }

    // Reached while the process ends without having disarmed them: each is
    // waited for, and the first to wake ends the process.
    ~QuitWatchdogs()
    {
        std::vector<ov::core::async::NamedThread> threads;
        {
            std::lock_guard guard(mutex_);
            threads.swap(threads_);
        }
        for (auto& thread : threads)
            thread.join();
    }

private:
    std::mutex mutex_;
    std::vector<ov::core::async::NamedThread> threads_;
};

QuitWatchdogs& quit_watchdogs()
{
    static QuitWatchdogs watchdogs;
    return watchdogs;
}

} // namespace

void prepare_quit_watchdogs()
{
    (void)quit_watchdogs();
}

void start_quit_watchdog(const std::filesystem::path& product_folder)
{
    quit_watchdogs().start(product_folder);
}

void disarm_quit_watchdogs()
{
    quit_watchdogs().disarm();
}

void request_quit(App& app, std::string_view reason)
{
    if (!app.quitting.exchange(true))
        app_log()->info("Quitting ({})", reason);
    if (const auto updater = app.updater.get())
        updater->install_pending();
    // Every request has its own watchdog, also one that finds the application
    // already quitting (a second Quit, or after the update's restart).
    start_quit_watchdog(app.product_folder);
    if (!app.application.request_exit(0)) {
        // The orderly exit is running on the main thread (a quit that came late,
        // while the exit steps restore the speakers or install the update): it
        // ends the process itself, and the watchdog above ends a hang.
        if (app.application.running_exit())
            return;
        // Nobody will run the orderly exit any more.
        app_log()->error("Quit could not reach the event loop, which has ended; exiting now [{}]", ov::Code::Sys04);
        app_log()->flush();
        remove_run_marker(app.product_folder);
        ::_exit(0);
    }
}

bool allow_exit(const App* app)
{
    return !app || app->quitting.load();
}

} // namespace ov::app
