#include "app/recording/app_recording.hpp"

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/dialogs.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "app/tray_menu.hpp"
#include "webview/main_thread.hpp"
#include "app/recording/controller.hpp"
#include "app/recording/finalize.hpp"
#include "app/recording/pipeline.hpp"
#include "app/recording/processor.hpp"
#include "backend/api_client.hpp"
#include "backend/transcription/transcription_client.hpp"
#include "core/log/log.hpp"
#include "platform/linux/audio_mute_holder.hpp"

#include <thread>

namespace orvane::app {

namespace {

recording::RecordingContext recording_context(const std::shared_ptr<App>& app)
{
    const std::weak_ptr<App> weak = app;
    return {
        .emit_main =
            [weak](std::string_view name, nlohmann::ordered_json payload) {
                if (auto app = weak.lock())
                    emit_to_main_window(*app, name, std::move(payload));
            },
        .settings = app->settings,
        .refresh_session =
            [weak]() -> std::optional<std::string> {
                auto app = weak.lock();
                if (!app || !app->auth)
                    return std::nullopt;
                auto fresh = app->auth->fresh_access_token(330);
                if (fresh)
                    return std::nullopt;
                return fresh.error().kind == ov::backend::AuthError::Kind::SessionExpired ? "expired" : "other";
            },
        .signed_in =
            [weak] {
                auto app = weak.lock();
                return app && app->auth && app->auth->session_state().has_session() &&
                       app->auth->session_state().current_access_token();
            },
        .audio_host =
            [weak] {
                auto app = weak.lock();
                return app ? app->audio_host->host() : ov::audio::audio_host();
            },
        .mute = std::make_shared<ov::platform::SpeakerMute>(),
        .recordings_folder = app->data_folder / "recordings",
        .notify_user =
            [weak](const std::string& title, const std::string& body) {
                if (auto app = weak.lock())
                    notify_user(*app, title, body);
            },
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
        .changed =
            [weak] {
                if (auto app = weak.lock()) {
                    emit_to_main_window(*app, "microphones-changed", nullptr);
                    refresh_tray_menu(*app);
                }
            },
    };
}

recording::ProcessingServices processing_services(const std::shared_ptr<App>& app)
{
    const std::weak_ptr<App> weak = app;
    auto auth = app->auth;
    return {
        .settings = app->settings,
        .client = app->transcription,
        .schedule = recording::runtime_scheduler(app->runtime),
        .fresh_access_token = [auth](std::uint64_t seconds) { return auth->fresh_access_token(seconds); },
        .sign_out_after_expiry = [auth] { (void)auth->sign_out_remote(); },
        .has_session = [auth] { return auth->session_state().has_session(); },
        .keyboard_layout_task =
            [weak] {
                if (auto app = weak.lock(); app && app->service_hooks.refresh_keyboard_language)
                    app->service_hooks.refresh_keyboard_language();
            },
        .notify_user =
            [weak](const std::string& title, const std::string& body) {
                if (auto app = weak.lock())
                    notify_user(*app, title, body);
            },
        .emit_main =
            [weak](std::string_view name, nlohmann::ordered_json payload) {
                if (auto app = weak.lock())
                    emit_to_main_window(*app, name, std::move(payload));
            },
        .emit_main_queued =
            [weak](std::string_view name) {
                if (auto app = weak.lock())
                    emit_to_main_window(*app, name, nullptr);
            },
        .wayland = app->session.is_wayland,
        .ai_send = [api = app->api](const ov::backend::ApiRequest& request) { return api->authed_request(request); },
    };
}

} // namespace

void setup_recording(const std::shared_ptr<App>& app)
{
    const std::weak_ptr<App> weak = app;
    auto processing = recording::ProcessingContext::create(processing_services(app));
    app->language_prompts = recording::connect_language_prompts(processing);
    app->processing = processing;

    auto context = recording_context(app);
    context.processor = std::make_shared<recording::TranscriptionTakeProcessor>(processing);
    context.live_upload = std::make_shared<recording::LiveUploadFeed>(processing);
    context.last_transcription = [weak_processing = std::weak_ptr(processing)] {
        auto processing = weak_processing.lock();
        return processing ? processing->last_transcription() : std::nullopt;
    };
    context.aftercare.failure_outcome = [weak_processing = std::weak_ptr(processing)] {
        auto processing = weak_processing.lock();
        return processing ? processing->failure_outcome() : ov::backend::failure_outcome_for(std::nullopt);
    };
    context.indicator.begin_session = [indicator = processing->services().indicator](double started_at) {
        auto session = recording::next_indicator_session_id();
        indicator->begin_session(session, started_at);
        return session;
    };
    context.indicator.schedule_clear = [indicator = processing->services().indicator](
                                           const std::optional<std::string>& session) {
        if (session)
            indicator->schedule_clear(*session);
    };
    // The tray shows the recording image while a take runs, and its menu follows.
    context.tray_recording = [weak](bool recording) {
        ov::webview::post_to_main([weak, recording] {
            auto app = weak.lock();
            if (!app)
                return;
            if (auto tray = app->tray.get(); tray && *tray)
                (*tray)->show_recording(recording);
            refresh_tray_menu(*app);
        });
    };
    auto controller = recording::RecordingController::create(std::move(context));
    controller->watch_microphones(microphone_watch(app));

    const std::weak_ptr<recording::RecordingController> weak_controller = controller;
    app->exit_steps.stop_recording = [weak_controller] {
        if (auto controller = weak_controller.lock())
            controller->on_quit();
    };
    // Until the hotkey service lands, a toggle launch starts an idle recording or stops a running one;
    // a press while a start or the previous take is still under way is ignored.
    app->startup_steps.toggle_press = [weak_controller](App&) {
        auto controller = weak_controller.lock();
        if (!controller)
            return;
        if (controller->is_recording())
            controller->spawn_stop_recording();
        else if (!controller->is_recording_starting() && !controller->is_processing_previous())
            controller->begin_recording();
    };
    app->recording_controller.set(std::move(controller));
}

recording::RecordingController& recording_controller(App& app)
{
    auto controller = app.recording_controller.get();
    if (!controller || !*controller) {
        ov::log::get("orvane_lib::recording")->critical("recording is set up in setup");
        std::abort();
    }
    return **controller;
}

recording::FirstRunHooks first_run_hooks(const std::shared_ptr<App>& app)
{
    return {
        .show_main_window =
            [weak = std::weak_ptr<App>(app)] {
                if (auto app = weak.lock())
                    show_main_window(app, "first-run-onboarding");
            },
    };
}

} // namespace orvane::app
