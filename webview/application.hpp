#pragma once

// The process's application: one instance per desktop session (a later launch
// hands its arguments and working directory to the running one over the
// session bus and exits 0), the GTK main loop, and the way out of it. The exit
// code of the process is the one the application asks for.

#include "webview/framework.hpp"
#include "webview/updater/updater.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::webview {

class Application {
public:
    // The exit code of an exit that restarts the program.
    static constexpr int kRestartExitCode = 0x7ffffffe;

    // `app_id` names the instance on the session bus ("com.orvane.app").
    explicit Application(std::string app_id);
    ~Application();

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the first launch until it exits and gives the exit code; a later
    // launch returns 0 once the running instance has its arguments.
    int run(int argc, char** argv);

    // Main thread, from on_setup on.
    Framework& create_framework(FrameworkConfig config);
    Framework* framework() { return framework_.get(); }

    // The updater plug-in, when the application has one; registered before run().
    void set_updater(std::shared_ptr<updater::UpdaterPlugin> plugin) { updater_ = std::move(plugin); }
    std::shared_ptr<updater::UpdaterPlugin> updater() const { return updater_; }

    // Any thread. The exit hook sees the request first and may keep the
    // application running; exit_now() later ends it without asking again.
    // False when the event loop has ended and the request reached nobody.
    bool request_exit(int code);
    void exit_now(int code);
    // Any thread: an exit request (the exit hook sees it) after which the
    // program is to start again; see relaunch().
    void request_restart();
    bool restart_requested() const { return restart_requested_.load(); }
    // Once the exit has run: replaces this process by the application's
    // executable (the AppImage when run from one) with the first launch's
    // arguments and `env`. Returns only when that fails.
    std::expected<void, std::string> relaunch(const std::vector<std::string>& env) const;

    // Hooks, all called on the main thread.
    // Once, when the first launch's loop starts, with its arguments (without the program name).
    std::function<void(Application&, const std::vector<std::string>& args)> on_setup;
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
    // False keeps the application running.
    std::function<bool(int code)> on_exit_requested;
    // Once, when the first launch's loop has ended, while the framework and its
    // windows still exist; the framework goes when the application does.
    std::function<void()> on_exit;
    // Any thread: the loop has ended and the exit hook is still to run or
    // running. An exit request then reaches nobody, yet the orderly exit is
    // under way.
    bool running_exit() const { return running_exit_.load(); }

private:
    static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);

    std::string app_id_;
    GtkApplication* app_ = nullptr;   // owned
    std::unique_ptr<Framework> framework_;
    std::shared_ptr<updater::UpdaterPlugin> updater_;
    std::vector<std::string> argv_;
    std::atomic<bool> restart_requested_{false};
    std::atomic<bool> running_exit_{false};
    bool set_up_ = false;
    bool exiting_ = false;
    int exit_code_ = 0;
    std::shared_ptr<Application*> alive_;
};

} // namespace ov::webview
