#pragma once

// The running application as one object: its creation is the set-up step, its
// start the start-up task, its stop the orderly exit. The shared `App` state it
// builds is what the framework manages and what spawned work holds weakly; the
// root keeps it, and the page commands' table, for the application's life.

#include "app/command_table/command_table.hpp"
#include "core/async/runtime.hpp"
#include "webview/application.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app {

struct App;
struct AppContext;

class AppRoot {
public:
    // The set-up step, once, on the main thread when the loop starts: the product
    // folder, the log file, the run marker, the window icons, the leftovers
    // removal, the framework, the web-service and sign-in clients and `App`,
    // the page commands, then the subsystems in their order; it ends by spawning
    // the start-up task. Fails only when the product folder cannot be had.
    static std::expected<std::shared_ptr<AppRoot>, std::string> create(ov::webview::Application& application,
                                                                       ov::core::async::Runtime& runtime,
                                                                       const AppContext& context,
                                                                       std::vector<std::string> launch_args);

    // A root over state that is already built, with the table its commands went into.
    AppRoot(std::shared_ptr<App> app, command_table::CommandTable commands);

    // The orderly exit, on the main thread once the event loop has ended and
    // while the framework lives: the recording stopped, muted playback
    // restored, the indicator quieted and destroyed, background work stopped,
    // a waiting update installed, the run marker removed. Each step whose part
    // was never set up is skipped.
    void stop();

    // A quit asked from outside the pages (the desktop's terminate), as quit_request.hpp describes.
    void request_quit(std::string_view reason);
    // Whether an exit the framework asks for may go ahead: only once the application quits.
    bool exit_allowed() const;

    // The shared state, for what reaches the application from outside (a second launch).
    const std::shared_ptr<App>& state() const { return app_; }

private:
    // The subsystems that set-up makes after the commands, in their order.
    void set_up_subsystems();
    // The start-up task: the main window, the tray and the hotkeys on the main
    // thread, the bounded wait for the saved sign-in, the summary line, the
    // first showing of the window, the helper extension, launch at login and
    // the update checks.
    asio::awaitable<void> start();
    // Spawned once as set-up ends; the task keeps the root while it runs.
    static asio::awaitable<void> run_start(std::shared_ptr<AppRoot> root);

    std::shared_ptr<App> app_;
    command_table::CommandTable commands_;
};

} // namespace ov::app
