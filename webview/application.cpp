#include "webview/application.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "webview/dialogs.hpp"
#include "webview/main_thread.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ov::webview {

namespace {

const std::shared_ptr<ov::log::Logger>& application_log()
{
    static const auto log = ov::log::get("ov_webview::application");
    return log;
}

} // namespace

Application::Application(std::string app_id)
    : app_id_(std::move(app_id)), alive_(std::make_shared<Application*>(this))
{
}

Application::~Application()
{
    alive_.reset();
    framework_.reset();
    if (app_)
        g_object_unref(app_);
}

int Application::run(int argc, char** argv)
{
    claim_main_thread();
    argv_.assign(argv, argv + argc);
    app_ = gtk_application_new(app_id_.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
        // No bus reachable means GLib runs us alone by itself; this is for a bus
        // that refuses us. Either way the application still runs.
        application_log()->warn("Single-instance activation is unavailable ({}) [{}]",
                                error ? error->message : "unknown error", ov::Code::Wv03);
        g_clear_error(&error);
        g_object_unref(app_);
        app_ = gtk_application_new(app_id_.c_str(),
                                   GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
        g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    }
    const int status = g_application_run(G_APPLICATION(app_), argc, argv);
    // Nothing serves the main thread from here on: callers still waiting on it
    // for a dialog's answer or a posted task are released rather than left hanging.
    Dialogs::close_all();
    const bool exit_hook = set_up_ && on_exit;
    running_exit_ = exit_hook; // before the queue closes: nobody sees it closed and the hook not due
    close_main_queue();
    if (exit_hook)
        on_exit();
    running_exit_ = false;
    return set_up_ ? exit_code_ : status;
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self)
{
    auto* app = static_cast<Application*>(self);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    g_strfreev(argv);

    if (!app->set_up_) {
        app->set_up_ = true;
        g_application_hold(G_APPLICATION(app->app_));   // released by exit_now()
        if (app->on_setup)
            app->on_setup(*app, args);
        return 0;
    }
    const char* cwd = g_application_command_line_get_cwd(line);
    if (app->on_second_instance)
        app->on_second_instance(args, cwd ? cwd : "");
    return 0;
}

Framework& Application::create_framework(FrameworkConfig config)
{
    framework_ = std::make_unique<Framework>(std::move(config));
    return *framework_;
}

bool Application::request_exit(int code)
{
    return post_to_main_if_alive(std::weak_ptr<Application*>(alive_), [this, code] {
        if (on_exit_requested && !on_exit_requested(code))
            return;
        exit_now(code);
    });
}

void Application::request_restart()
{
    restart_requested_ = true;
    request_exit(kRestartExitCode);
}

std::expected<void, std::string> Application::relaunch(const std::vector<std::string>& env) const
{
    // An AppImage is started again from its image, which the update replaced.
    const char* appimage = std::getenv("APPIMAGE");
    const std::string program = appimage && *appimage ? appimage : "/proc/self/exe";
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < argv_.size(); ++i)
        args.push_back(const_cast<char*>(argv_[i].c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    ::execve(program.c_str(), args.data(), envp.data());
    return std::unexpected(std::string(std::strerror(errno)));
}

void Application::exit_now(int code)
{
    post_to_main_if_alive(std::weak_ptr<Application*>(alive_), [this, code] {
        if (exiting_)
            return;
        exiting_ = true;
        exit_code_ = code;
        g_application_release(G_APPLICATION(app_));
        g_application_quit(G_APPLICATION(app_));
    });
}

} // namespace ov::webview
