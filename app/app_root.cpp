#include "app/app_root.hpp"
#include "core/base/error.hpp"
#include "app/correction_setup.hpp"

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/appearance.hpp"
#include "app/autostart.hpp"
#include "app/correction/service.hpp"
#include "app/device_id.hpp"
#include "app/dispatcher.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "app/hotkeys_setup.hpp"
#include "app/host/external.hpp"
#include "app/indicator/handle.hpp"
#include "app/indicator/operations.hpp"
#include "app/indicator/port.hpp"
#include "app/indicator_setup.hpp"
#include "app/keyboard_layout/tracker.hpp"
#include "app/keyboard_layout_setup.hpp"
#include "app/legacy_leftovers.hpp"
#include "app/main_window_setup.hpp"
#include "app/host/paths.hpp"
#include "app/quit_request.hpp"
#include "app/recording_setup.hpp"
#include "app/recording/controller.hpp"
#include "app/recording/processing/language_prompt.hpp"
#include "app/run_marker.hpp"
#include "app/host/sandbox.hpp"
#include "app/settings_effects.hpp"
#include "app/startup.hpp"
#include "app/tray_setup.hpp"
#include "app/updater_setup.hpp"
#include "app/wayland.hpp"
#include "app/window/main_window.hpp"
#include "backend/platform_report.hpp"
#include "backend/transcription/ticket_cache.hpp"
#include "backend/transcription/transcription_client.hpp"
#include "core/async/workers.hpp"
#include "core/base/owned.hpp"
#include "core/config/settings_load.hpp"
#include "core/log/diagnostics_log.hpp"
#include "core/log/log.hpp"
#include "platform/system/appimage.hpp"
#include "webview/main_thread.hpp"
#include "webview/page_process.hpp"
#include "webview/session_bus.hpp"
#include "ov_app_icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <thread>

namespace ov::app {

namespace fs = std::filesystem;

namespace {

const auto& setup_log()
{
    static const auto log = ov::log::get("orvane_lib::startup");
    return log;
}

void connect_log_file(const fs::path& product_folder)
{
    auto file = ov::log::LogFile::open(product_folder / ov::log::kLogFileName);
    if (!file) {
        std::fprintf(stderr, "Could not open the diagnostics log: %s\n", file.error().message().c_str());
        return;
    }
    ov::log::install_log_file(std::move(*file));
}

// The four built-in window icons, 16 to 48 pixels, as the default of every window.
void install_window_icons()
{
    GList* icons = nullptr;
    int decoded = 0;
    for (const auto* name : {"/icon-16.png", "/icon-24.png", "/icon-32.png", "/icon-48.png"}) {
        const auto bytes = ov::app::icons::icons().get(name);
        if (!bytes)
            continue;
        ov::Owned<GInputStream, g_object_unref> stream(
            g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr));
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr)) {
            icons = g_list_append(icons, pixbuf);
            ++decoded;
        }
    }
    if (decoded < 4)
        setup_log()->warn("App window icon could not be loaded [{}]", ov::Code::Start05);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// Sign-in changes reach the main page as auth-state-changed, and a signed-in
// user's platform is reported to the web service.
std::unique_ptr<ov::backend::AuthStatePublisher> make_auth_publisher(const std::shared_ptr<App>& app)
{
    std::weak_ptr<App> weak = app;
    auto emit = [weak](std::string name, nlohmann::ordered_json payload) {
        if (auto app = weak.lock())
            app->main_page_events.emit(name, std::move(payload));
    };
    ov::backend::SignInFollowUps follow_ups{
        .report_platform =
            [weak] {
                if (auto app = weak.lock())
                    ov::backend::report_platform(*app->api, app->session.is_wayland, app->version);
            },
        .request_transcription_ticket =
            [weak] {
                if (auto app = weak.lock())
                    app->tickets->fetch_in_background();
            },
        .retry_kept_take =
            [weak] {
                if (auto app = weak.lock())
                    app->recording_ports.kept_takes->retry_after_sign_in();
            },
        .abort_live_upload =
            [weak] {
                if (auto app = weak.lock())
                    app->transcription->abort_live_upload();
            },
        .reset_indicator_retry_state =
            [weak] {
                if (auto app = weak.lock())
                    app->recording_ports.indicator->retry_state(false, 0, 0);
            },
    };
    return std::make_unique<ov::backend::AuthStatePublisher>(app->runtime, app->auth->session_state().subscribe(),
                                                             std::move(emit), std::move(follow_ups));
}

// The main page's load, a close of a window, an ended page process, a refused
// navigation and a WebDriver session reach the application from the framework.
void connect_framework_events(ov::webview::Framework& framework, const std::shared_ptr<App>& app)
{
    // A main page that starts loading gets the events of its time held until it reports ready.
    framework.on_page_load = [weak = std::weak_ptr<App>(app)](const std::string& label, ov::webview::PageLoad load) {
        auto app = weak.lock();
        if (!app || label != "main")
            return;
        if (load == ov::webview::PageLoad::Started)
            app->main_page_events.page_started_loading();
        else if (auto controller = app->recording_controller.get())
            controller->first_run_capture_active()->store(false);
    };
    framework.on_close_requested = [weak = std::weak_ptr<App>(app)](const std::string& label) {
        const auto app = weak.lock();
        const auto window = app ? app->main_window.get() : nullptr;
        return window && window->on_close(label);
    };
    framework.on_page_process_ended = [weak = std::weak_ptr<App>(app)](const std::string& label,
                                                                       const std::string& reason) {
        const auto app = weak.lock();
        if (const auto window = app ? app->main_window.get() : nullptr)
            window->on_page_process_ended(label, reason);
    };
    // The pages never leave our pages; a link goes to the browser when the link guard allows it.
    framework.on_navigation_refused = [](const std::string& label, const std::string& uri) {
        if (label == "main")
            host::open_link_if_allowed(uri);
    };
    // A WebDriver session drives the main window, made at once if start-up has not made it yet.
    framework.on_automation_window = [weak = std::weak_ptr<App>(app)]() -> ov::webview::Window* {
        const auto app = weak.lock();
        const auto main = app ? app->main_window.get() : nullptr;
        auto window = main ? main->ensure() : std::unexpected(std::string("gone"));
        return window ? *window : nullptr;
    };
}

// The work of set-up that lives beside the application on threads of the
// process: the leftovers' removal, and the AppImage mount's own scope.
void start_process_side_work(const ov::env::EnvLookup& env, const fs::path& product_folder)
{
    auto& workers = ov::core::async::process_workers();
    workers.start("ov-leftovers", [folder = product_folder, cache = host::cache_folder(env)] {
        remove_legacy_leftovers(folder, cache);
    });
    // Run from an AppImage, its mount server gets a systemd scope of its own.
    workers.start("ov-appimage-scope", [env] {
        if (!ov::platform::system::running_appimage(env))
            return;
        const auto bus = ov::webview::get_session_bus();
        ov::platform::system::appimage_own_scope(env, bus.get(), ov::webview::kSessionBusCallTimeout);
    });
}

ov::webview::Framework& create_framework(ov::webview::Application& application, ov::core::async::Runtime& runtime,
                                         const AppContext& context, const ov::env::EnvLookup& env,
                                         const fs::path& product_folder, const fs::path& data,
                                         [[maybe_unused]] const std::vector<std::string>& launch_args)
{
    auto& framework = application.create_framework({
        .app_name = context.product_name,
        .app_version = context.version,
        .data_dir = data / "webview",
        .cache_dir = host::cache_folder(env).value_or(product_folder) / host::kProductFolderName,
        .assets = context.assets,
        .content_policy = context.content_policy,
        .access_rules = context.access_rules,
        .executor = runtime.executor(),
#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
        .automation = std::ranges::find(launch_args, "--automation") != launch_args.end(),
#endif
    });
    // Before the first page: a page process reads the folder when it starts.
    if (const auto folder = host::page_process_folder())
        ov::webview::load_page_process_module(framework, *folder);
    return framework;
}

// What the first run asks of the hotkeys, the Wayland set-up and the main window.
recording::FirstRunHooks first_run_hooks(const std::shared_ptr<App>& app)
{
    return {
        .allow_deferred_hotkey_prompts = allow_deferred_hotkey_prompts(app),
        .wayland_setup_check =
            [weak = std::weak_ptr<App>(app)] {
                if (auto app = weak.lock())
                    check_wayland_setup(app);
            },
        .request_keyboard_portal =
            [weak = std::weak_ptr<App>(app)] {
                if (auto app = weak.lock())
                    commands::request_keyboard_portal(wayland_keyboard_context(app));
            },
        .show_main_window =
            [weak = std::weak_ptr<App>(app)] {
                const auto app = weak.lock();
                if (const auto window = app ? app->main_window.get() : nullptr)
                    window->show("first-run-onboarding");
            },
    };
}

// The page commands, with what they reach of the hotkeys and the Wayland setup.
command_table::CommandTable page_commands(const std::shared_ptr<App>& app)
{
    return register_commands(app, {.hotkeys = hotkey_command_context(app),
                                   .wayland = wayland_command_contexts(app),
                                   .first_run = first_run_hooks(app)});
}

// The web-service and sign-in clients, each made over the ones it needs.
struct WebServices {
    ov::backend::BackendConfig backend;
    std::optional<std::string> device_id;
    std::shared_ptr<ov::backend::HttpClient> http;
    std::shared_ptr<ov::backend::AuthClient> auth;
    std::shared_ptr<ov::backend::ApiClient> api;
    std::shared_ptr<ov::backend::TicketCache> tickets;
    std::shared_ptr<ov::backend::TranscriptionClient> transcription;
};

WebServices make_web_services(ov::core::async::Runtime& runtime, const ov::env::EnvLookup& env,
                              const fs::path& product_folder, const fs::path& data, const std::string& version)
{
    const auto backend = ov::backend::run_config(env);
    auto http = std::make_shared<ov::backend::HttpClient>();
    auto store = std::make_shared<ov::backend::SavedSignInStore>(
        ov::backend::SavedSignInOptions{.data_dir = data, .storage_key = ov::backend::storage_key(backend)});
    auto auth = ov::backend::AuthClient::create({.runtime = &runtime, .config = backend, .http = http, .store = store});
    // Posted, so the sign-in publisher subscribes first and the restored user is published.
    ov::webview::post_to_main([weak = std::weak_ptr(auth)] {
        if (auto auth = weak.lock())
            auth->start_restore();
    });
    auto device_id = load_device_id(product_folder);
    auto api = std::make_shared<ov::backend::ApiClient>(ov::backend::trim_trailing_slashes(backend.api_base), device_id,
                                                        http, auth);
    auto tickets = std::make_shared<ov::backend::TicketCache>(
        ov::backend::TicketCacheOptions{.api_base = ov::backend::trim_trailing_slashes(backend.api_base),
                                        .device_id = device_id,
                                        .http = http,
                                        .auth = auth});
    auto transcription = std::make_shared<ov::backend::TranscriptionClient>(
        ov::backend::TranscriptionClientOptions{.api_base = backend.api_base,
                                                .app_version = version,
                                                .device_id = device_id,
                                                .auth = auth,
                                                .tickets = tickets});
    return {.backend = backend,
            .device_id = std::move(device_id),
            .http = std::move(http),
            .auth = std::move(auth),
            .api = std::move(api),
            .tickets = std::move(tickets),
            .transcription = std::move(transcription)};
}

} // namespace

std::expected<std::shared_ptr<AppRoot>, std::string> AppRoot::create(ov::webview::Application& application,
                                                                     ov::core::async::Runtime& runtime,
                                                                     const AppContext& context,
                                                                     std::vector<std::string> launch_args)
{
    const auto env = ov::env::process_environment();
    const auto config = host::config_folder(env);
    if (!config)
        return std::unexpected(std::string("the configuration folder is unknown"));
    auto product_folder = host::create_product_folder(*config);
    if (!product_folder)
        return std::unexpected("the product folder " + (*config / host::kProductFolderName).string() +
                               " could not be created: " + product_folder.error().message());

    connect_log_file(*product_folder);
    replace_run_marker(*product_folder, context.version);
    install_window_icons();
    start_process_side_work(env, *product_folder);
    // The application's data folder is named by its identifier.
    const fs::path data = host::data_folder(env).value_or(*config) / kAppIdentifier;
    auto& framework = create_framework(application, runtime, context, env, *product_folder, data, launch_args);
    auto services = make_web_services(runtime, env, *product_folder, data, context.version);

    auto app = std::shared_ptr<App>(new App{
        .application = application,
        .framework = framework,
        .runtime = runtime,
        .product_folder = *product_folder,
        .data_folder = data,
        .version = context.version,
        .launch_args = std::move(launch_args),
        .session = ov::platform::detect_session(),
        .settings = ov::core::load_settings(*product_folder, context.version),
        .device_id = std::move(services.device_id),
        .backend = services.backend,
        .web_service_environment = ov::backend::environment_label(services.backend),
        .http = std::move(services.http),
        .auth = std::move(services.auth),
        .api = std::move(services.api),
        .tickets = std::move(services.tickets),
        .transcription = std::move(services.transcription),
    });
    // A second registration keeps the first object; this one only finishes set-up.
    framework.state().manage(app);
    app->preference_sync = make_preference_sync(app);
    auto root = std::make_shared<AppRoot>(app, page_commands(app));
    connect_framework_events(framework, app);
    root->set_up_subsystems();
    runtime.spawn(run_start(root));
    return root;
}

AppRoot::AppRoot(std::shared_ptr<App> app, command_table::CommandTable commands)
    : app_(std::move(app)),
      commands_(std::move(commands))
{
}

void AppRoot::set_up_subsystems()
{
    const auto& app = app_;
    // The indicator, then the recording road that speaks to it; the sign-in
    // publisher reaches the road's kept takes and its indicator.
    const auto indicator = make_indicator(app);
    app->indicator.place(indicator);
    app->recording_ports.indicator = indicator::indicator_port(indicator);
    app->correction = make_correction(*app, indicator);
    app->hotkeys.place(make_hotkeys(app));
    auto desktop = make_platform(app->session);
    app->platform = desktop.platform;
    const auto keyboard_language = make_keyboard_language(app);
    app->recording_ports.keyboard_language = keyboard_language;
    auto road = make_recording(app, std::move(desktop.mute), arm_cancel_hotkey(app));
    app->language_prompts = std::move(road.language_prompts);
    app->recording_ports.kept_takes = std::move(road.kept_takes);
    app->recording_controller.place(std::move(road.controller));
    app->updater.place(make_updater(app));
    start_keyboard_language_tracking(keyboard_language, app->platform);
    app->auth_publisher = make_auth_publisher(app);
    apply_appearance(*app);
    follow_dark_theme_preference(app);
    follow_appearance_setting(app);
    app->tray.place(make_tray(app));
    app->main_window.place(make_main_window(app));
    follow_launch_at_startup(app->runtime, app->settings);
}

asio::awaitable<void> AppRoot::run_start(std::shared_ptr<AppRoot> root)
{
    co_await root->start();
}

asio::awaitable<void> AppRoot::start()
{
    const auto& app = app_;
    refresh_desktop_entries_soon(app->runtime);
    switch_on_accessibility();
    auto tray_answer = start_desktop_on_main_thread(app, [hotkeys = app->hotkeys.get()] {
        if (hotkeys)
            hotkeys->start();
    });
    co_await wait_for_saved_sign_in(*app);
    const bool tray_unavailable = (co_await tray_answer.recv()).value_or(false);
    const bool at_login = launched_at_login(app->launch_args);
    const host::SandboxKind sandbox = host::detect_sandbox();
    log_startup_summary(*app, at_login, sandbox, tray_unavailable);
    app->runtime.spawn(window::MainWindow::watch_load(app->main_window.get()));
    show_main_window_at_start(app, at_login, tray_unavailable);
    co_await check_shell_extension(app);
    co_await bring_launch_at_login_in_line(app->runtime, *app->settings, sandbox);
    if (const auto updater = app->updater.get())
        updater->start();
}

void AppRoot::stop()
{
    App& app = *app_;
    if (!app.quitting.exchange(true))
        ov::log::get("orvane_lib::app")->info("Quitting (system request)");
    const auto controller = app.recording_controller.get();
    // The recording first: its stop may restore the speakers itself, and a
    // start it ends opens nothing more, so the restore that follows is the last.
    if (controller)
        controller->on_quit();
    // A take waiting on the language question ends now rather than at the question's time limit.
    if (app.language_prompts)
        app.language_prompts->supersede_pending_prompt("quit", false);
    if (controller)
        controller->restore_speakers_at_quit();
    // Timers, a pending reveal and the clickable regions go before the window does.
    if (const auto handle = app.indicator.get())
        handle->post([](indicator::IndicatorState& s) { indicator::reset_indicator_at_quit(s); });
    if (app.framework.find_window("indicator"))
        app.framework.destroy_window("indicator");
    if (app.correction)
        app.correction->request_stop();
    if (app.auth)
        app.auth->stop_refresh_loop();
    if (const auto updater = app.updater.get())
        updater->install_pending();
    remove_run_marker(app.product_folder);
}

void AppRoot::request_quit(std::string_view reason)
{
    ov::app::request_quit(*app_, reason);
}

bool AppRoot::exit_allowed() const
{
    return allow_exit(app_.get());
}

} // namespace ov::app
