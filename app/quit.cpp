#include "app/quit.hpp"

#include "app/app_state.hpp"
#include "app/run_marker.hpp"
#include "core/log/log.hpp"

#include <unistd.h>

#include <thread>

namespace orvane::app {

void remove_run_marker(const std::filesystem::path& product_folder)
{
    std::error_code ignored;
    std::filesystem::remove(product_folder / kRunMarkerName, ignored);
}

void start_quit_watchdog(const std::filesystem::path& product_folder)
{
    std::thread([folder = product_folder] {
        std::this_thread::sleep_for(kQuitWatchdog);
        remove_run_marker(folder);
        ::_exit(0);
    }).detach();
}

void request_quit(App& app, std::string_view reason)
{
    static const auto log = ov::log::get("orvane_lib::app");
    if (!app.quitting.exchange(true))
        log->info("Quitting ({})", reason);
    start_quit_watchdog(app.product_folder);
    app.application.request_exit(0);
}

} // namespace orvane::app
