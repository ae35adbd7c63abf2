#include "app/recording_setup.hpp"

#include "app/app_state.hpp"
#include "app/correction/service.hpp"
#include "app/dialogs.hpp"
#include "app/window/main_window.hpp"
#include "app/own_windows.hpp"
#include "app/page_memory.hpp"
#include "app/tray/tray.hpp"
#include "webview/main_thread.hpp"
#include "app/recording/controller.hpp"
#include "audio/input_changes.hpp"
#include "app/recording/processing/finalize.hpp"
#include "app/recording/take_pipeline.hpp"
#include "app/recording/retry/retry_processing.hpp"
#include "backend/ai/health_probe.hpp"
#include "core/audio/pipeline.hpp"
#include "app/recording/processing/transcription_processor.hpp"
#include "backend/api_client.hpp"
#include "backend/transcription/transcription_client.hpp"
#include "core/log/log.hpp"
#include "app/recording/platform_focus_insertion.hpp"
#include "platform/focused_app/desktop_focus.hpp"
#include "platform/system/audio_mute_holder.hpp"
#include "platform/integration/linux_platform.hpp"

#include <cmath>
#include <system_error>
#include <thread>

namespace ov::app {

namespace {

// The signed-in user's session with the sign-in service.
class AuthSession final : public recording::SessionPort {
public:
    explicit AuthSession(std::shared_ptr<ov::backend::AuthClient> auth) : auth_(std::move(auth)) {}

    bool has_session() override { return auth_->session_state().has_session(); }
    bool signed_in() override
    {
        return auth_->session_state().has_session() && auth_->session_state().current_access_token();
    }
    recording::FreshSession fresh_access_token(std::uint64_t min_seconds_left) override
    {
        return auth_->fresh_access_token(min_seconds_left);
    }
    void sign_out_after_expiry() override { (void)auth_->sign_out_remote(); }

private:
    const std::shared_ptr<ov::backend::AuthClient> auth_;
};

// Notifications, the main page, dialogs, the main window and the tray of the application while it lives.
class AppNotices final : public recording::UserNoticePort {
public:
    explicit AppNotices(std::weak_ptr<App> app) : app_(std::move(app)) {}

    void notify(const std::string& title, const std::string& body) override
    {
        if (auto app = app_.lock())
            notify_user(*app, title, body);
    }
    void emit_main(std::string_view name, nlohmann::ordered_json payload) override
    {
        if (auto app = app_.lock())
            app->main_page_events.emit(name, std::move(payload));
    }
    void level_to_main(double level) override
    {
        // Only to a ready page: a level held for a loading page would be stale when it arrives.
        if (auto app = app_.lock())
            app->main_page_events.emit_if_ready("audio-levels", std::isfinite(level) ? nlohmann::ordered_json(level)
                                                                                     : nlohmann::ordered_json(nullptr));
    }
    std::optional<std::size_t> show_dialog(const ov::webview::DialogRequest& request) override
    {
        auto app = app_.lock();
        if (!app)
            return std::nullopt;
        return ov::app::show_dialog(*app, request);
    }
    void show_main_window(std::string_view reason) override
    {
        const auto app = app_.lock();
        if (const auto window = app ? app->main_window.get() : nullptr)
            window->show(reason);
    }
    // The tray shows the recording image while a take runs, and its menu follows.
    void tray_recording(bool recording) override
    {
        ov::webview::post_to_main([weak = app_, recording] {
            auto app = weak.lock();
            if (!app)
                return;
            if (auto tray = app->tray.get()) {
                tray->show_recording(recording);
                tray->refresh_menu();
            }
        });
    }
    void refresh_tray() override
    {
        auto app = app_.lock();
        if (auto tray = app ? app->tray.get() : nullptr)
            tray->refresh_menu();
    }

private:
    const std::weak_ptr<App> app_;
};

// The neighbours every part of the road shares.
struct Neighbours {
    std::shared_ptr<recording::SessionPort> session;
    std::shared_ptr<recording::UserNoticePort> notices;
    std::shared_ptr<ov::platform::system::SpeakerMute> mute;
    std::shared_ptr<recording::FocusInsertionPort> focus;
};

recording::RecordingContext recording_context(const std::shared_ptr<App>& app, const Neighbours& neighbours)
{
    const std::weak_ptr<App> weak = app;
    return {
        .settings = app->settings,
        .audio_host =
            [weak] {
                auto app = weak.lock();
                return app ? app->audio_host->host() : ov::audio::audio_host();
            },
        .mute = neighbours.mute,
        .recordings_folder = app->data_folder / "recordings",
        .runtime = &app->runtime,
        .session = neighbours.session,
        .focus = neighbours.focus,
        .notices = neighbours.notices,
    };
}

recording::MicrophoneWatchOptions microphone_watch(const std::weak_ptr<App>& weak)
{
    return {
        .list =
            [weak] {
                recording::MicrophoneList list;
                auto app = weak.lock();
                if (!app)
                    return list;
                if (auto devices = ov::audio::list_input_devices(*app->audio_host))
                    for (auto& device : *devices)
                        list.emplace_back(device.id, device.name);
                return list;
            },
        .alive = [weak] { return !weak.expired(); },
        .keep =
            [weak](const recording::MicrophoneList& list) {
                auto app = weak.lock();
                if (!app)
                    return;
                std::lock_guard lock(app->microphones_mutex);
                app->microphones.assign(list.begin(), list.end());
            },
        // The menu may have been built before the first list arrived.
        .kept =
            [weak] {
                auto app = weak.lock();
                if (auto tray = app ? app->tray.get() : nullptr)
                    tray->refresh_menu();
            },
        .changed =
            [weak] {
                if (auto app = weak.lock())
                    app->main_page_events.emit("microphones-changed", nullptr);
            },
        // Holds the host only: the program may end while the watch waits.
        .until_changed =
            [weak](std::stop_token stop) {
                std::shared_ptr<ov::audio::AudioHost> host;
                if (auto app = weak.lock())
                    host = app->audio_host->host();
                return host && ov::audio::wait_for_input_change(*host, std::move(stop));
            },
    };
}

recording::ProcessingServices processing_services(const std::shared_ptr<App>& app, const Neighbours& neighbours)
{
    return {
        .settings = app->settings,
        .client = app->transcription,
        .schedule = recording::runtime_scheduler(app->runtime),
        .runtime = &app->runtime,
        .wayland = app->session.is_wayland,
        .ai_send = [api = app->api](const ov::backend::ApiRequest& request) { return api->authed_request(request); },
        .indicator = app->recording_ports.indicator,
        .focus = neighbours.focus,
        .session = neighbours.session,
        .keyboard_language = app->recording_ports.keyboard_language,
        .dictionary = app->correction ? std::shared_ptr<recording::DictionaryPort>(app->correction)
                                      : std::make_shared<recording::NullDictionary>(),
        .notices = neighbours.notices,
    };
}

// Keeping failed takes and retrying them, beside the controller on the same take tracker.
std::shared_ptr<recording::KeptTakes> kept_takes(const std::shared_ptr<App>& app, const Neighbours& neighbours,
                                                 const std::shared_ptr<recording::TakePipeline>& pipeline,
                                                 const std::shared_ptr<recording::TakeTracker>& tracker)
{
    const std::weak_ptr<recording::TakePipeline> weak_pipeline = pipeline;
    return recording::KeptTakes::create({
        .wall_clock = ov::core::audio::system_wall_ms,
        .schedule = pipeline->context().services().schedule,
        .notices = neighbours.notices,
        .session = neighbours.session,
        .service_reachable =
            [http = app->http, base = ov::backend::trim_trailing_slashes(app->backend.api_base)] {
                return ov::backend::ai::probe_health(*http, base, std::chrono::seconds(2));
            },
        .indicator_reason = [tracker](std::string_view reason) { tracker->notify_indicator_reason(reason); },
        .recording_running = [tracker] { return tracker->recording(); },
        .processing_count = [tracker] { return tracker->processing_count(); },
        .process =
            [weak_pipeline, tracker](const recording::RetryRequest& request) {
                auto pipeline = weak_pipeline.lock();
                if (!pipeline) {
                    // Counted in all the same, as the retry's end counts it out.
                    tracker->begin_processing();
                    return recording::RetryProcessed{.cancelled = true};
                }
                return recording::process_retry(*pipeline, *tracker, request);
            },
        .finish_processing = [tracker] { tracker->finish_processing(); },
        .pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
    });
}

// Focus and insertion over the application's platform, on the runtime's timers and the real clock.
std::shared_ptr<recording::FocusInsertionPort> platform_focus(const std::shared_ptr<App>& app)
{
    return std::make_shared<recording::PlatformFocusInsertion>(
        recording::InserterParts{
            .platform = app->platform,
            .settings = app->settings,
            .wayland_session = app->session.is_wayland,
            .timing = recording::system_timing(recording::runtime_scheduler(app->runtime)),
            .listener = app->correction ? std::shared_ptr<recording::InsertionListener>(app->correction)
                                        : recording::null_insertion_listener(),
        },
        framework_windows(app));
}

} // namespace

DesktopPlatform make_platform(const ov::platform::SessionInfo& session)
{
    auto mute = std::make_shared<ov::platform::system::SpeakerMute>();
    auto platform = ov::platform::integration::make_linux_platform(session, mute,
                                                                   ov::platform::focused_app::make_desktop_context());
    return {.platform = std::move(platform), .mute = std::move(mute)};
}

RecordingRoad make_recording(const std::shared_ptr<App>& app, std::shared_ptr<ov::platform::system::SpeakerMute> mute,
                             std::function<void(bool armed)> arm_cancel_hotkey)
{
    const Neighbours neighbours{.session = std::make_shared<AuthSession>(app->auth),
                                .notices = std::make_shared<AppNotices>(app),
                                .mute = std::move(mute),
                                .focus = platform_focus(app)};
    auto processing = recording::ProcessingContext::create(processing_services(app, neighbours));
    auto pipeline = std::make_shared<recording::TakePipeline>(processing);

    const auto tracker = std::make_shared<recording::TakeTracker>(
        app->recording_ports.indicator,
        std::make_shared<recording::ServiceHotkeys>(std::move(arm_cancel_hotkey), [weak = std::weak_ptr(app)] {
            if (auto app = weak.lock(); app && app->correction)
                app->correction->stop_observation("next_dictation");
        }));
    auto kept = kept_takes(app, neighbours, pipeline, tracker);
    // The last processing ended: a take kept offline may be retried now, and
    // what the take's painting freed can go back to the system.
    tracker->set_idle_listener([weak_kept = std::weak_ptr(kept), weak_app = std::weak_ptr(app)] {
        if (auto kept = weak_kept.lock())
            kept->start_kept_take_retry();
        release_freed_memory_after_take(weak_app);
    });

    auto context = recording_context(app, neighbours);
    context.kept_takes = kept;
    context.processor = pipeline;
    context.live_upload = std::make_shared<recording::LiveUploadFeed>(processing);
    context.tracker = tracker;
    auto controller = recording::RecordingController::create(std::move(context));
    try {
        controller->watch_microphones(microphone_watch(app));
    } catch (const std::system_error& error) {
        // The program cannot run without its microphone list.
        ov::log::get("orvane_lib::recording")->error("spawn the microphone watcher: {}", error.what());
        std::abort();
    }
    return {.controller = std::move(controller),
            .kept_takes = std::move(kept),
            .language_prompts = processing->language_prompts()};
}

recording::RecordingController& recording_controller(App& app)
{
    auto controller = app.recording_controller.get();
    if (!controller) {
        ov::log::get("orvane_lib::recording")->error("recording is set up in setup");
        std::abort();
    }
    return *controller;
}

} // namespace ov::app
