#include "app/dispatcher.hpp"

#include "app/app_state.hpp"
#include "app/correction/service.hpp"
#include "app/commands/account.hpp"
#include "app/command_table/command_table.hpp"
#include "app/commands/dictionary.hpp"
#include "app/commands/history.hpp"
#include "app/commands/indicator.hpp"
#include "app/commands/microphones.hpp"
#include "app/commands/recording_audio_route.hpp"
#include "app/commands/recording_files.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/commands/share.hpp"
#include "app/commands/storage.hpp"
#include "app/commands/support_bundle.hpp"
#include "app/commands/system.hpp"
#include "app/dialogs.hpp"
#include "app/indicator/handle.hpp"
#include "app/page_memory.hpp"
#include "app/quit_request.hpp"
#include "app/window/main_window.hpp"
#include "app/settings/preference_sync.hpp"
#include "app/settings_effects.hpp"
#include "app/tray/tray.hpp"
#include "app/updater/updater.hpp"
#include "backend/auth_publisher.hpp"
#include "core/log/log.hpp"
#include "platform/focused_app/desktop_entries.hpp"
#include "core/transcription/tone.hpp"
#include "platform/system/input_access.hpp"
#include "platform/wayland/keyboard_grant.hpp"
#include "platform/wayland/remote_desktop.hpp"
#include "webview/main_thread.hpp"
#include "webview/session_bus.hpp"

#include <functional>

namespace ov::app {

namespace {

using ov::webview::CommandRequest;
using ov::webview::CommandResult;
using ov::webview::Json;

asio::awaitable<void> run_job(std::shared_ptr<App> app, std::function<void()> job)
{
    co_await app->runtime.spawn_blocking(job);
}

commands::AccountServices account_services(const App& app)
{
    return {.auth = app.auth, .api = app.api, .settings = app.settings};
}

commands::RecordingFilesContext recording_files(const std::shared_ptr<App>& app)
{
    return {
        .recordings_folder = app->data_folder / "recordings",
        .history_disabled = [weak = std::weak_ptr<App>(app)] {
            auto app = weak.lock();
            return app && app->settings->get_disable_local_history();
        },
        .reveal_in_folder = commands::reveal_with_file_manager,
    };
}

commands::SystemContext system_context(const std::shared_ptr<App>& app)
{
    return {
        .show_dialog =
            [weak = std::weak_ptr<App>(app)](const ov::webview::DialogRequest& request) {
                auto app = weak.lock();
                return app ? show_dialog(*app, request) : commands::SystemContext{}.show_dialog(request);
            },
        .wayland_session = app->session.is_wayland,
        .input_devices_usable = [] { return ov::platform::system::check_input_device_access(); },
        .has_keyboard_control_grant =
            [token = ov::platform::wayland::remote_desktop_token_path()] {
                return ov::platform::wayland::has_keyboard_control_grant(token);
            },
        .portal_offers_keyboard_control =
            [] {
                const auto bus = ov::webview::get_session_bus();
                return ov::platform::wayland::probe_remote_desktop_portal(bus.get());
            },
        .settings = app->settings,
    };
}

// What a settings command asks beyond a change of the settings, which its followers take up; each hook holds
// the application weakly.
commands::SettingsContext settings_context(const std::shared_ptr<App>& app)
{
    std::weak_ptr<App> weak = app;
    const auto effects = settings_effects(app);
    commands::SettingsContext context{.settings = app->settings,
                                      .sync = app->preference_sync,
                                      .emit_to_main = effects.emit_to_main,
                                      .app_version = app->version};
    context.hooks.delete_saved_recordings = effects.delete_saved_recordings;
    context.hooks.start_update_check = [weak] {
        const auto app = weak.lock();
        if (const auto checks = app ? app->updater.get() : nullptr)
            checks->check(updater::UpdateTrigger::Manual);
    };
    context.hooks.apply_tone = ov::core::transcription::apply_tone;
    context.hooks.keyboard_layout_language = [weak]() -> std::optional<std::string> {
        auto app = weak.lock();
        if (!app)
            return std::nullopt;
        app->recording_ports.keyboard_language->refresh_keyboard_language();
        std::lock_guard lock(app->keyboard_language_mutex);
        return app->keyboard_language;
    };
    context.hooks.spawn_keyboard_language_refresh = [weak] {
        if (auto app = weak.lock())
            app->recording_ports.keyboard_language->spawn_keyboard_language_refresh();
    };
    context.hooks.lookup_desktop_entry = [](std::string_view app_id) {
        return ov::platform::focused_app::lookup_desktop_entry(app_id);
    };
    return context;
}

// The commands are registered before correction learning starts; each answer finds it then.
class LaterLearning final : public commands::SuggestionLearning {
public:
    explicit LaterLearning(std::weak_ptr<App> app) : app_(std::move(app)) {}

    void stop_observation(std::string_view reason) override
    {
        if (auto learning = current())
            learning->stop_observation(reason);
    }
    std::optional<indicator::WordSubstitution> queued_answer() override
    {
        auto learning = current();
        return learning ? learning->queued_answer() : commands::SuggestionLearning::queued_answer();
    }
    void settle_suggestion(const indicator::WordSubstitution& pair, bool suppress) override
    {
        if (auto learning = current())
            learning->settle_suggestion(pair, suppress);
    }

private:
    std::shared_ptr<CorrectionService> current() const
    {
        auto app = app_.lock();
        return app ? app->correction : nullptr;
    }

    std::weak_ptr<App> app_;
};

commands::IndicatorCommandContext indicator_context(const std::shared_ptr<App>& app)
{
    std::weak_ptr<App> weak = app;
    return {
        .post =
            [weak](indicator::IndicatorTask task) {
                if (auto app = weak.lock())
                    indicator_handle(*app).post(std::move(task));
            },
        .settings = app->settings,
        .emit_main =
            [weak](std::string_view name, Json payload) {
                if (auto app = weak.lock())
                    app->main_page_events.emit(name, std::move(payload));
            },
        .learning = std::make_shared<LaterLearning>(weak),
    };
}

// The controller and the language question are set up after the commands; each command finds them then.
recording::RecordingCommandContext recording_context(const std::shared_ptr<App>& app,
                                                     recording::FirstRunHooks first_run)
{
    App* const raw = app.get(); // each command runs while the table keeps the application
    return {
        .controller = [raw]() -> recording::RecordingController& { return recording_controller(*raw); },
        .language_prompts = [raw] { return raw->language_prompts; },
        .first_run = std::move(first_run),
    };
}

commands::SupportBundleContext support_bundle_context(const App& app)
{
    return {.log_folder = app.product_folder, .session_type = app.session.session_type, .app_version = app.version};
}

// The application's own commands, which reach it through the framework's managed state.
void register_app_commands(command_table::CommandTable& table)
{
    table.add_request("quit_app", [](const CommandRequest& request) -> CommandResult {
        auto app = request.app_state<App>();
        if (!app)
            return std::unexpected(std::string("The App state is not available to the quit_app command."));
        request_quit(*app, "menu");
        return nullptr;
    });

#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
    // Test builds only: a tray menu item chosen by its identifier, as a click on it chooses it.
    table.add_request("test_choose_tray_item", [](const CommandRequest& request) -> CommandResult {
        auto app = request.app_state<App>();
        if (!app)
            return std::unexpected(std::string("The App state is not available to the test_choose_tray_item command."));
        ov::webview::post_to_main([weak = std::weak_ptr<App>(app), id = request.args.value("id", std::string())] {
            auto app = weak.lock();
            if (auto tray = app ? app->tray.get() : nullptr)
                tray->choose(id);
        });
        return nullptr;
    });
#endif

    // The main page has loaded: what was held for it goes out in order, the sign-in state last.
    table.add_request("renderer_ready", [](const CommandRequest& request) -> CommandResult {
        auto app = request.app_state<App>();
        if (!app)
            return std::unexpected(std::string("The App state is not available to the renderer_ready command."));
        static const auto log = ov::log::get("orvane_lib::commands::config");
        log->info("Main window loaded");
        app->main_page_events.page_ready("auth-state-changed",
                                         ov::backend::auth_state_payload(app->auth->session_state().current_user()));
        release_freed_memory_after_load(app);
        return nullptr;
    });
}

// Recording bytes cannot travel in a command reply; the page fetches them from this route.
void add_recording_audio_route(const std::shared_ptr<App>& app, const commands::RecordingFilesContext& files)
{
    app->framework.add_scheme_route(std::string(commands::kRecordingsRoute),
                                    commands::recording_audio_route(files, [weak = std::weak_ptr<App>(app)](auto job) {
                                        if (auto app = weak.lock())
                                            app->runtime.spawn(run_job(app, std::move(job)));
                                    }));
}

} // namespace

command_table::CommandTable register_commands(const std::shared_ptr<App>& app, CommandNeighbours neighbours)
{
    command_table::CommandTable table(app->framework.commands(), app->runtime, app);
    const auto settings = settings_context(app);
    commands::register_commands(table, settings);
    commands::register_commands(table, commands::DictionaryContext{settings});
    commands::register_commands(table, neighbours.hotkeys);
    commands::register_commands(table, std::move(neighbours.wayland));
    commands::register_commands(table, indicator_context(app));
    register_app_commands(table);
    commands::register_commands(table, account_services(*app));
    commands::register_commands(table, *app->audio_host);
    const auto files = recording_files(app);
    commands::register_commands(table, files);
    commands::register_commands(table, system_context(app));
    recording::register_commands(table, recording_context(app, std::move(neighbours.first_run)));
    commands::register_commands(table, commands::ShareContext{});
    commands::register_commands(table, support_bundle_context(*app));
    add_recording_audio_route(app, files);
    commands::register_commands(table, commands::LegacyStorageContext{.product_folder = app->product_folder});
    commands::register_commands(table, commands::HistoryContext{.file = app->data_folder / commands::kHistoryFileName});
    return table;
}

} // namespace ov::app
