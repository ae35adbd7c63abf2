/*
 * Routes a later launch's arguments into the running application. A toggle is spawned on the
 * runtime and pressed from its blocking pool, so the caller does not wait for it; showing the
 * window happens directly in the call.
 */
#include "app/second_instance.hpp"

#include "app/app_state.hpp"
#include "app/window/main_window.hpp"
#include "core/log/log.hpp"
#include "app/hotkeys/hotkeys.hpp"

#include <algorithm>

namespace ov::app {

namespace {

// Takes the pointer by value so that the coroutine, which may run after the caller has returned,
// keeps the application alive.
asio::awaitable<void> toggle_recording_for_second_instance(std::shared_ptr<App> app)
{
    // The press takes the hotkey controller's lock, so it runs on the blocking pool.
    auto press = [app] {
        static const auto log = ov::log::get("orvane_lib::app");
        log->debug("Toggle press from a later launch");
        if (const auto hotkeys = app->hotkeys.get())
            hotkeys->press_toggle();
    };
    co_await app->runtime.spawn_blocking(press);
}

} // namespace

bool asks_for_toggle(const std::vector<std::string>& args)
{
    return std::ranges::find(args, "--toggle") != args.end();
}

void on_second_instance(const std::shared_ptr<App>& app, const std::vector<std::string>& args)
{
    if (!app)
        return;
    if (asks_for_toggle(args)) {
        app->runtime.spawn(toggle_recording_for_second_instance(app));
        return;
    }
    if (const auto window = app->main_window.get())
        window->show("second-instance");
}

} // namespace ov::app
