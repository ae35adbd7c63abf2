#include "app/quit.hpp"

#include "app/app_state.hpp"
#include "app/run_marker.hpp"
#include "core/async/workers.hpp"
#include "core/log/log.hpp"

#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace ov::app {

namespace {

const auto& app_log()
{
    static const auto log = ov::log::get("orvane_lib::app");
    return log;
}

void run_step(const std::function<void()>& step)
{
    if (step)
        step();
}

} // namespace

void remove_run_marker(const std::filesystem::path& product_folder)
{
    std::error_code ignored;
    std::filesystem::remove(product_folder / kRunMarkerName, ignored);
}

void start_quit_watchdog(const std::filesystem::path& product_folder)
{
    ov::core::async::process_workers().start("ov-quit-watchdog", [folder = product_folder](std::stop_token stop) {
        // Stopped only when the process ends on its own within the limit.
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        if (never.wait_for(lock, stop, kQuitWatchdog, [] { return false; }) || stop.stop_requested())
            return;
        app_log()->warn("Quit took longer than 2 s; forcing exit [E-SYS-04]");
        app_log()->flush();
        remove_run_marker(folder);
        ::_exit(0);
    });
}

void request_quit(App& app, std::string_view reason)
{
    const bool first = !app.quitting.exchange(true);
    if (first)
        app_log()->info("Quitting ({})", reason);
    run_step(app.exit_steps.install_pending_update);
    // One watchdog however many requests arrive while the first is under way.
    if (first)
        start_quit_watchdog(app.product_folder);
    app.application.request_exit(0);
}

bool allow_exit(const App* app)
{
    return !app || app->quitting.load();
}

void run_exit_steps(App& app)
{
    if (!app.quitting.exchange(true))
        app_log()->info("Quitting (system request)");
    run_step(app.exit_steps.restore_speakers);
    run_step(app.exit_steps.stop_recording);
    run_step(app.exit_steps.quiet_indicator);
    if (app.framework.find_window("indicator"))
        app.framework.destroy_window("indicator");
    run_step(app.exit_steps.stop_correction_observer);
    if (app.auth)
        app.auth->stop_refresh_loop();
    run_step(app.exit_steps.install_pending_update);
    remove_run_marker(app.product_folder);
}

} // namespace ov::app
