#include "app/dispatcher.hpp"

#include "app/app_state.hpp"
#include "app/correction/service.hpp"
#include "app/appearance.hpp"
#include "app/autostart.hpp"
#include "app/commands/account.hpp"
#include "app/commands/dictionary.hpp"
#include "app/commands/history.hpp"
#include "app/commands/indicator.hpp"
#include "app/commands/microphones.hpp"
#include "app/commands/paste_preferences.hpp"
#include "app/commands/recording_audio_route.hpp"
#include "app/commands/recording_files.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/commands/share.hpp"
#include "app/commands/storage.hpp"
#include "app/commands/support_bundle.hpp"
#include "app/commands/system.hpp"
#include "app/dialogs.hpp"
#include "app/events.hpp"
#include "app/external.hpp"
#include "app/hotkeys_setup.hpp"
#include "app/indicator_setup.hpp"
#include "app/quit.hpp"
#include "app/recording_setup.hpp"
#include "app/settings/preference_sync.hpp"
#include "app/startup.hpp"
#include "app/tray_menu.hpp"
#include "app/updater.hpp"
#include "app/wayland.hpp"
#include "backend/auth_publisher.hpp"
#include "core/audio/recording_store.hpp"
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

commands::SystemContext system_context(App& app)
{
    return {
        .show_dialog = [&app](const ov::webview::DialogRequest& request) { return show_dialog(app, request); },
        .wayland_session = app.session.is_wayland,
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
    };
}

// --- Settings commands and preference synchronisation ---------------------
// Side effects of parts not yet here (tone rewriting) keep their do-nothing hooks.
commands::SettingsContext settings_context(const std::shared_ptr<App>& app)
{
    std::weak_ptr<App> weak = app;
    auto emit = [weak](std::string_view name, Json payload) {
        if (auto app = weak.lock())
            emit_to_main_window(*app, name, std::move(payload));
    };
    auto delete_recordings = [folder = app->data_folder / "recordings"] {
        ov::core::audio::prune_saved_recordings(folder, {});
    };
    auto refresh_tray = [weak] {
        if (auto app = weak.lock())
            refresh_tray_menu(*app);
    };
    auto send_gradient = [weak](const ov::core::WaveformGradient& gradient) {
        if (auto app = weak.lock())
            send_waveform_gradient(*app, gradient);
    };
    auto sync = settings::PreferenceSync::create({.runtime = &app->runtime,
                                                  .settings = app->settings,
                                                  .api = app->api,
                                                  .effects = {.emit_to_main = emit,
                                                              .refresh_tray_menu = refresh_tray,
                                                              .send_waveform_gradient = send_gradient,
                                                              .delete_saved_recordings = delete_recordings}});
    sync->follow_sign_ins(app->auth->session_state().subscribe());
    app->preference_sync = sync;
    commands::SettingsContext context{.settings = app->settings, .sync = sync, .emit_to_main = emit, .app_version = app->version};
    context.hooks.delete_saved_recordings = delete_recordings;
    context.hooks.refresh_tray_menu = refresh_tray;
    context.hooks.send_waveform_gradient = send_gradient;
    context.hooks.apply_appearance = [weak] {
        if (auto app = weak.lock())
            apply_appearance(*app);
    };
    context.hooks.write_autostart_entry = write_autostart_entry;
    context.hooks.start_update_check = [weak] {
        if (auto app = weak.lock())
            start_update_check(app, UpdateTrigger::Manual);
    };
    context.hooks.apply_tone = ov::core::transcription::apply_tone;
    context.hooks.hotkeys_changed = hotkeys_changed(app);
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

asio::awaitable<void> run_sync_now(CommandRequest request, commands::SettingsContext context)
{
    auto syncing = commands::sync_preferences_now(std::move(context));
    CommandResult result = co_await std::move(syncing);
    request.reply(std::move(result));
}

void register_settings_commands(const std::shared_ptr<App>& app)
{
    using SettingsCommand = CommandResult (*)(const commands::SettingsContext&, const Json&);
    const std::pair<const char*, SettingsCommand> table[] = {
        {"get_config", commands::get_config},
        {"update_config", commands::update_config},
        {"paste_preferences_get", commands::paste_preferences_get},
        {"paste_preferences_set", commands::paste_preferences_set},
        {"paste_preferences_remove", commands::paste_preferences_remove},
        {"paste_preferences_default_set", commands::paste_preferences_default_set},
        {"tone_previews", commands::tone_previews},
        {"get_keyboard_language", commands::get_keyboard_language},
        {"set_language_mode", commands::set_language_mode},
        {"set_favorite_languages", commands::set_favorite_languages},
        {"set_appearance", commands::set_appearance},
        {"set_launch_at_startup", commands::set_launch_at_startup},
        {"set_last_seen_release_notes_version", commands::set_last_seen_release_notes_version},
        {"get_app_version", commands::get_app_version},
        {"dictionary_get", commands::dictionary_get},
        {"dictionary_upsert", commands::dictionary_upsert},
        {"dictionary_remove", commands::dictionary_remove},
        {"dictionary_test", commands::dictionary_test},
    };
    const auto context = settings_context(app);
    for (const auto& [name, command] : table)
        add_blocking(app, name, [command, context](App&, const Json& args) { return command(context, args); });
    app->framework.commands().add("sync_preferences_now", [weak = std::weak_ptr<App>(app), context](CommandRequest& request) {
        if (auto app = weak.lock())
            app->runtime.spawn(run_sync_now(request, context));
        else
            request.reply(std::unexpected(std::string("The application is shutting down.")));
    });
}
// --- end of settings commands ------------------------------------------------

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
        .schedule_preferences_upload =
            [weak] {
                if (auto app = weak.lock(); app && app->preference_sync)
                    app->preference_sync->schedule_upload();
            },
        .emit_main =
            [weak](std::string_view name, Json payload) {
                if (auto app = weak.lock())
                    emit_to_main_window(*app, name, std::move(payload));
            },
        .learning = std::make_shared<LaterLearning>(weak),
    };
}

// The indicator page's commands; cancel and the language question are the recording road's.
void register_indicator_commands(const std::shared_ptr<App>& app)
{
    using IndicatorCommand = CommandResult (*)(const commands::IndicatorCommandContext&, const Json&);
    const std::pair<const char*, IndicatorCommand> posting[] = {
        {"indicator_ready", commands::indicator_ready},
        {"visual_state_painted", commands::visual_state_painted},
        {"indicator_resize_painted", commands::indicator_resize_painted},
        {"set_interactive_regions", commands::set_interactive_regions},
        {"dismiss_magic_format", commands::dismiss_magic_format},
    };
    const std::pair<const char*, IndicatorCommand> storing[] = {
        {"always_type_in_app", commands::always_type_in_app},
        {"set_magic_format_diff_expanded_default", commands::set_magic_format_diff_expanded_default},
        {"dictionary_suggestion_accept", commands::dictionary_suggestion_accept},
        {"dictionary_suggestion_dismiss", commands::dictionary_suggestion_dismiss},
    };
    const auto context = indicator_context(app);
    for (const auto& [name, command] : posting)
        app->framework.commands().add_sync(
            name, [command, context](const CommandRequest& request) { return command(context, request.args); });
    for (const auto& [name, command] : storing)
        add_blocking(app, name, [command, context](App&, const Json& args) { return command(context, args); });
}

// The settings page's hotkey commands; all but the label wait for the service.
void register_hotkey_commands(const std::shared_ptr<App>& app)
{
    app->framework.commands().add_sync(
        "format_hotkey", [](const CommandRequest& request) { return commands::format_hotkey(request.args); });
    using HotkeyCommand = CommandResult (*)(const commands::HotkeyCommandContext&, const Json&);
    const std::pair<const char*, HotkeyCommand> blocking[] = {
        {"set_hotkey", commands::set_hotkey},
        {"reset_hotkey_to_default", commands::reset_hotkey_to_default},
        {"capture_hotkey", commands::capture_hotkey},
    };
    const auto context = hotkey_command_context(app);
    for (const auto& [name, command] : blocking)
        add_blocking(app, name, [command, context](App&, const Json& args) { return command(context, args); });
}

} // namespace

void register_commands(const std::shared_ptr<App>& app)
{
    setup_hotkeys(app);
    register_settings_commands(app);
    register_hotkey_commands(app);
    setup_wayland(app);
    register_indicator_commands(app);

    auto& commands = app->framework.commands();

    commands.add_sync("quit_app", [](const CommandRequest& request) -> CommandResult {
        auto app = request.app_state<App>();
        if (!app)
            return std::unexpected(std::string("The App state is not available to the quit_app command."));
        request_quit(*app, "menu");
        return nullptr;
    });

#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
    // Test builds only: a tray menu item chosen by its identifier, as a click on it chooses it.
    commands.add_sync("test_choose_tray_item", [](const CommandRequest& request) -> CommandResult {
        auto app = request.app_state<App>();
        if (!app)
            return std::unexpected(std::string("The App state is not available to the test_choose_tray_item command."));
        ov::webview::post_to_main([weak = std::weak_ptr<App>(app), id = request.args.value("id", std::string())] {
            if (auto app = weak.lock())
                handle_tray_menu_event(*app, id);
        });
        return nullptr;
    });
#endif

    // The main page has loaded: what was held for it goes out in order, the sign-in state last.
    commands.add_sync("renderer_ready", [](const CommandRequest& request) -> CommandResult {
        auto app = request.app_state<App>();
        if (!app)
            return std::unexpected(std::string("The App state is not available to the renderer_ready command."));
        static const auto log = ov::log::get("orvane_lib::commands::config");
        log->info("Main window loaded");
        app->main_page_events.page_ready("auth-state-changed",
                                         ov::backend::auth_state_payload(app->auth->session_state().current_user()));
        return nullptr;
    });

    using AccountCommand = CommandResult (*)(const commands::AccountServices&, const Json&);
    const std::pair<const char*, AccountCommand> account[] = {
        {"request_otp", commands::request_otp},
        {"verify_otp", commands::verify_otp},
        {"auth_get_current_user", commands::auth_get_current_user},
        {"auth_sign_out", commands::auth_sign_out},
        {"auth_delete_account", commands::auth_delete_account},
        {"get_usage_stats", commands::get_usage_stats},
        {"save_heard_from", commands::save_heard_from},
        {"get_heard_from_ask", commands::get_heard_from_ask},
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

    // System commands: links, message dialogs, the hook trial, the platform.
    {
        using SystemCommand = CommandResult (*)(const commands::SystemContext&, const Json&);
        const std::pair<const char*, SystemCommand> system[] = {
            {"open_external_url", commands::open_external_url},
            {"alert_dialog", commands::alert_dialog},
            {"confirm_dialog", commands::confirm_dialog},
            {"get_platform_info", commands::get_platform_info},
        };
        for (const auto& [name, command] : system)
            add_blocking(app, name, [command](App& app, const Json& args) { return command(system_context(app), args); });
        add_blocking(app, "test_hook",
                     [](App& app, const Json& args) { return commands::test_hook(*app.settings, args); });
        using FixedCommand = CommandResult (*)(const Json&);
        const std::pair<const char*, FixedCommand> fixed[] = {
            {"open_microphone_privacy_settings", commands::open_microphone_privacy_settings},
            {"open_mac_accessibility_settings", commands::open_mac_accessibility_settings},
            {"get_mac_accessibility_status", commands::get_mac_accessibility_status},
            {"request_mac_accessibility", commands::request_mac_accessibility},
        };
        for (const auto& [name, command] : fixed)
            commands.add_sync(name, [command](const CommandRequest& request) { return command(request.args); });
    }

    // Recording: a take's start and stop and the first-run commands.
    {
        using ControllerCommand = recording::CommandResult (*)(recording::RecordingController&, const Json&);
        const std::pair<const char*, ControllerCommand> takes[] = {
            {"start_recording", recording::start_recording},
            {"stop_recording", recording::stop_recording},
            {"cancel_recording", recording::cancel_recording},
            {"set_first_run_capture_state", recording::set_first_run_capture_state},
        };
        for (const auto& [name, command] : takes)
            add_blocking(app, name,
                         [command](App& app, const Json& args) { return command(recording_controller(app), args); });
        add_blocking(app, "language_confirm_select", [](App& app, const Json& args) {
            return recording::language_confirm_select(app.language_prompts, recording::runtime_scheduler(app.runtime),
                                                      args);
        });
        add_blocking(app, "language_confirm_dismiss", [](App& app, const Json& args) {
            return recording::language_confirm_dismiss(*app.language_prompts, args);
        });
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

    // Share cards to Downloads or the clipboard, and the diagnostics support bundle.
    {
        add_blocking(app, "share_save_file", [](App&, const Json& args) { return commands::share_save_file({}, args); });
        add_blocking(app, "share_copy_image", [](App&, const Json& args) { return commands::share_copy_image({}, args); });
        add_blocking(app, "create_diagnostics_support_bundle", [](App& app, const Json& args) {
            const commands::SupportBundleContext context{
                .log_folder = app.product_folder, .session_type = app.session.session_type, .app_version = app.version};
            return commands::create_diagnostics_support_bundle(context, args);
        });
    }

    // Recording bytes cannot travel in a command reply; the page fetches them from this route.
    app->framework.add_scheme_route(std::string(commands::kRecordingsRoute),
                                    commands::recording_audio_route(context, [weak = std::weak_ptr<App>(app)](auto job) {
                                        if (auto app = weak.lock())
                                            app->runtime.spawn(run_job(app, std::move(job)));
                                    }));

    // The earlier generation's page storage, read from a copy of its store.
    add_blocking(app, "legacy_local_storage",
                 [](App& app, const Json& args) { return commands::legacy_local_storage(app.product_folder, args); });

    // Transcription history: the main page's list, stored whole in the data folder.
    {
        using HistoryCommand = CommandResult (*)(const commands::HistoryContext&, const Json&);
        const std::pair<const char*, HistoryCommand> history[] = {
            {"read_history", commands::read_history},
            {"write_history", commands::write_history},
            {"clear_history", commands::clear_history},
            {"set_aside_history", commands::set_aside_history},
        };
        const commands::HistoryContext context{.file = app->data_folder / commands::kHistoryFileName};
        for (const auto& [name, command] : history)
            add_blocking(app, name, [command, context](App&, const Json& args) { return command(context, args); });
    }
}

} // namespace ov::app
