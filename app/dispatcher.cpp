#include "app/dispatcher.hpp"

#include "app/app_state.hpp"
#include "app/commands/microphones.hpp"
#include "app/commands/recording_audio_route.hpp"
#include "app/commands/recording_files.hpp"
#include "app/events.hpp"
#include "app/quit.hpp"
#include "app/recording/app_recording.hpp"
#include "backend/auth_publisher.hpp"
#include "core/log/log.hpp"
#include "backend/account_commands.hpp"

#include <functional>

namespace orvane::app {

namespace {

using ov::webview::CommandRequest;
using ov::webview::CommandResult;
using ov::webview::Json;
using BlockingCommand = std::function<CommandResult(App&, const Json& args)>;

// The command's work blocks (network, files), so its task hands it to the blocking pool.
asio::awaitable<void> run_blocking_command(std::shared_ptr<App> app, CommandRequest request, BlockingCommand command)
{
    // Copies only: a job outlives its awaiter when the runtime stops.
    auto work = [app, args = request.args, command] { return command(*app, args); };
    CommandResult result = co_await app->runtime.spawn_blocking(work);
    request.reply(std::move(result));
}

asio::awaitable<void> run_job(std::shared_ptr<App> app, std::function<void()> job)
{
    co_await app->runtime.spawn_blocking(job);
}

void add_blocking(const std::shared_ptr<App>& app, std::string name, BlockingCommand command)
{
    app->framework.commands().add(std::move(name), [weak = std::weak_ptr<App>(app), command](CommandRequest& request) {
        auto app = weak.lock();
        if (!app) {
            request.reply(std::unexpected(std::string("The application is shutting down.")));
            return;
        }
        app->runtime.spawn(run_blocking_command(app, request, command));
    });
}

ov::backend::AccountServices account_services(const App& app)
{
    return {.auth = app.auth, .api = app.api};
}

commands::RecordingFilesContext recording_files(const std::shared_ptr<App>& app)
{
    return {
        .recordings_folder = app->data_folder / "recordings",
        .history_disabled = [weak = std::weak_ptr<App>(app)] {
            auto app = weak.lock();
            return app && app->settings->get_disable_local_history();
        },
    };
}

} // namespace

void register_commands(const std::shared_ptr<App>& app)
{
    auto& commands = app->framework.commands();

    commands.add_sync("quit_app", [](const CommandRequest& request) -> CommandResult {
        auto app = request.app_state<App>();
        if (!app)
            return std::unexpected(std::string("The App state is not available to the quit_app command."));
        request_quit(*app, "menu");
        return nullptr;
    });

    // The main page has loaded: what was held for it goes out in order, the sign-in state last.
    commands.add_sync("renderer_ready", [](const CommandRequest& request) -> CommandResult {
        auto app = request.app_state<App>();
        if (!app)
            return std::unexpected(std::string("The App state is not available to the renderer_ready command."));
        static const auto log = ov::log::get("orvane_lib::commands::config");
        log->info("Main window loaded");
        emit_to_main_window(*app, "auth-state-changed",
                            ov::backend::auth_state_payload(app->auth->session_state().current_user()));
        for (auto& event : take_main_event_queue(*app))
            emit_to_window(*app, "main", event.name, event.payload);
        return nullptr;
    });

    using AccountCommand = CommandResult (*)(const ov::backend::AccountServices&, const Json&);
    const std::pair<const char*, AccountCommand> account[] = {
        {"request_otp", ov::backend::request_otp},
        {"verify_otp", ov::backend::verify_otp},
        {"auth_get_current_user", ov::backend::auth_get_current_user},
        {"auth_sign_out", ov::backend::auth_sign_out},
        {"auth_delete_account", ov::backend::auth_delete_account},
        {"get_usage_stats", ov::backend::get_usage_stats},
        {"save_heard_from", ov::backend::save_heard_from},
        {"get_heard_from_ask", ov::backend::get_heard_from_ask},
    };
    for (const auto& [name, command] : account)
        add_blocking(app, name, [command](App& app, const Json& args) { return command(account_services(app), args); });

    add_blocking(app, "list_microphones",
                 [](App& app, const Json& args) { return commands::list_microphones(*app.audio_host, args); });
    commands.add_sync("request_microphone_access",
                      [](const CommandRequest& request) { return commands::request_microphone_access(request.args); });

    using FilesCommand = CommandResult (*)(const commands::RecordingFilesContext&, const Json&);
    const std::pair<const char*, FilesCommand> files[] = {
        {"reconcile_recordings", commands::reconcile_recordings},
        {"clear_recordings", commands::clear_recordings},
        {"delete_recording", commands::delete_recording},
        {"show_recording_in_folder", commands::show_recording_in_folder},
    };
    const auto context = recording_files(app);
    for (const auto& [name, command] : files)
        add_blocking(app, name, [command, context](App&, const Json& args) { return command(context, args); });

    // Recording: a take's start and stop, the hook trial and the first-run commands.
    {
        using ControllerCommand = recording::CommandResult (*)(recording::RecordingController&, const Json&);
        const std::pair<const char*, ControllerCommand> takes[] = {
            {"start_recording", recording::start_recording},
            {"stop_recording", recording::stop_recording},
            {"set_first_run_capture_state", recording::set_first_run_capture_state},
        };
        for (const auto& [name, command] : takes)
            add_blocking(app, name, [command](App& app, const Json& args) {
                return command(recording_controller(app), args);
            });
        add_blocking(app, "test_hook", [](App& app, const Json& args) { return recording::test_hook(*app.settings, args); });
        using FirstRunCommand = recording::CommandResult (*)(const recording::FirstRunHooks&, const Json&);
        const std::pair<const char*, FirstRunCommand> first_run[] = {
            {"allow_hotkey_prompt", recording::allow_hotkey_prompt},
            {"allow_shortcut_prompt", recording::allow_shortcut_prompt},
            {"reveal_first_run_window", recording::reveal_first_run_window},
        };
        for (const auto& [name, command] : first_run)
            add_blocking(app, name, [command, hooks = first_run_hooks(app)](App&, const Json& args) {
                return command(hooks, args);
            });
    }

    // Recording bytes cannot travel in a command reply; the page fetches them from this route.
    app->framework.add_scheme_route(std::string(commands::kRecordingsRoute),
                                    commands::recording_audio_route(context, [weak = std::weak_ptr<App>(app)](auto job) {
                                        if (auto app = weak.lock())
                                            app->runtime.spawn(run_job(app, std::move(job)));
                                    }));
}

} // namespace orvane::app
