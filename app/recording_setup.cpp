#include "app/recording_setup.hpp"

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/indicator_setup.hpp"
#include "app/dialogs.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "app/tray_menu.hpp"
#include "webview/main_thread.hpp"
#include "app/recording/controller.hpp"
#include "app/recording/processing/finalize.hpp"
#include "app/recording/processing/prompt_wiring.hpp"
#include "app/recording/retry/retry_processing.hpp"
#include "backend/ai/health_probe.hpp"
#include "core/audio/pipeline.hpp"
#include "app/recording/processing/transcription_processor.hpp"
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
        .refresh_session = [weak]() -> std::optional<std::string> {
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
        .runtime = &app->runtime,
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
                if (auto app = weak.lock())
                    refresh_tray_menu(*app);
            },
        .changed =
            [weak] {
                if (auto app = weak.lock())
                    emit_to_main_window(*app, "microphones-changed", nullptr);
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
        .indicator = indicator_port(*app),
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

// What the last failure text says a take was; no speech once processing is gone.
std::function<ov::backend::FailureOutcome()> failure_outcome_of(std::weak_ptr<recording::ProcessingContext> weak)
{
    return [weak] {
        auto processing = weak.lock();
        return processing ? processing->failure_outcome() : ov::backend::failure_outcome_for(std::nullopt);
    };
}

recording::SessionCheck check_retry_session(ov::backend::AuthClient& auth)
{
    const auto fresh = auth.fresh_access_token(120);
    if (!fresh)
        return fresh.error().kind == ov::backend::AuthError::Kind::Failed ? recording::SessionCheck::CheckFailed
                                                                           : recording::SessionCheck::Expired;
    if (!auth.session_state().has_session() || !auth.session_state().current_access_token())
        return recording::SessionCheck::NoSession;
    return recording::SessionCheck::Ready;
}

// Keeping failed takes and retrying them, beside the controller on the same take tracker.
std::shared_ptr<recording::KeptTakes> kept_takes(const std::shared_ptr<App>& app,
                                                 const std::shared_ptr<recording::ProcessingContext>& processing,
                                                 const std::shared_ptr<recording::TakeTracker>& tracker,
                                                 recording::FocusNow focus_now)
{
    const std::weak_ptr<App> weak = app;
    const std::weak_ptr<recording::ProcessingContext> weak_processing = processing;
    auto auth = app->auth;
    return recording::KeptTakes::create({
        .wall_clock = ov::core::audio::system_wall_ms,
        .schedule = processing->services().schedule,
        .refresh_tray =
            [weak] {
                if (auto app = weak.lock())
                    refresh_tray_menu(*app);
            },
        .notify_user = processing->services().notify_user,
        .show_dialog = [weak](const ov::webview::DialogRequest& request) -> std::optional<std::size_t> {
            auto app = weak.lock();
            if (!app)
                return std::nullopt;
            return show_dialog(*app, request);
        },
        .show_main_window =
            [weak](std::string_view reason) {
                if (auto app = weak.lock())
                    show_main_window(app, reason);
            },
        .emit_main_queued = processing->services().emit_main_queued,
        .indicator_reason = [tracker](std::string_view reason) { tracker->notify_indicator_reason(reason); },
        .recording_running = [tracker] { return tracker->recording(); },
        .processing_count = [tracker] { return tracker->processing_count(); },
        .signed_in = [auth] { return auth->session_state().has_session(); },
        .service_reachable =
            [http = app->http, base = ov::backend::trim_trailing_slashes(app->backend.api_base)] {
                return ov::backend::ai::probe_health(*http, base, std::chrono::seconds(2));
            },
        .check_session = [auth] { return check_retry_session(*auth); },
        .process =
            [weak_processing, tracker, focus_now](const recording::RetryRequest& request) {
                auto processing = weak_processing.lock();
                if (!processing) {
                    // Counted in all the same, as the retry's end counts it out.
                    tracker->begin_processing();
                    return recording::RetryProcessed{.cancelled = true};
                }
                return recording::process_retry(*processing, *tracker, focus_now, request);
            },
        .finish_processing = [tracker] { tracker->finish_processing(); },
        .failure_outcome = failure_outcome_of(weak_processing),
        .set_last_failure_text =
            [weak_processing](const std::string& text) {
                if (auto processing = weak_processing.lock())
                    processing->set_last_failure_text(text);
            },
        .pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
    });
}

// The stop flow's questions about a take that did not succeed go to the kept takes.
recording::TakeAftercare aftercare(const std::shared_ptr<recording::KeptTakes>& kept,
                                   const std::shared_ptr<recording::ProcessingContext>& processing)
{
    const std::weak_ptr<recording::KeptTakes> weak = kept;
    return {
        .apply_keep_rules =
            [weak](const recording::TakeJob& job, const recording::TakeOutcome& outcome) {
                if (auto kept = weak.lock())
                    kept->apply_keep_rules(job, outcome);
            },
        .take_succeeded =
            [weak] {
                if (auto kept = weak.lock())
                    kept->take_succeeded();
            },
        .has_kept_take =
            [weak] {
                // Read as a retry would: a take too old or too long no longer counts.
                auto kept = weak.lock();
                return kept && kept->kept_take_for_retry().has_value();
            },
        .describe_failure =
            [weak](const ov::backend::ProcessingFailure& failure) {
                if (auto kept = weak.lock())
                    kept->describe_failure(failure);
            },
        .failure_outcome = failure_outcome_of(processing),
    };
}

void install_retry_hooks(App& app, const std::shared_ptr<recording::KeptTakes>& kept,
                         const std::shared_ptr<recording::IndicatorPort>& indicator)
{
    const std::weak_ptr<recording::KeptTakes> weak = kept;
    app.service_hooks.can_retry_kept_take = [weak] {
        auto kept = weak.lock();
        return kept && kept->kept_take_for_retry().has_value();
    };
    app.service_hooks.retry_kept_take = [weak] {
        if (auto kept = weak.lock())
            kept->retry_from_tray();
    };
    app.service_hooks.dismiss_kept_take = [weak] {
        if (auto kept = weak.lock())
            kept->dismiss_from_tray();
    };
    app.service_hooks.retry_after_sign_in = [weak] {
        if (auto kept = weak.lock())
            kept->retry_after_sign_in();
    };
    app.service_hooks.reset_retry_state = [indicator] { indicator->retry_state(false, 0, 0); };
}

} // namespace

void setup_recording(const std::shared_ptr<App>& app)
{
    const std::weak_ptr<App> weak = app;
    auto processing = recording::ProcessingContext::create(processing_services(app));
    app->language_prompts = recording::connect_language_prompts(processing);
    app->processing = processing;

    const auto tracker = std::make_shared<recording::TakeTracker>(processing->services().indicator);
    auto context = recording_context(app);
    auto kept = kept_takes(app, processing, tracker, [capture = context.capture_target, app_now = context.focused_app] {
        return std::pair(capture().value_or(recording::FocusTarget{}), app_now());
    });
    // The last processing ended: a take kept offline may be retried now.
    tracker->set_idle_listener([weak_kept = std::weak_ptr(kept)] {
        if (auto kept = weak_kept.lock())
            kept->start_kept_take_retry();
    });
    install_retry_hooks(*app, kept, processing->services().indicator);

    context.aftercare = aftercare(kept, processing);
    context.processor = std::make_shared<recording::TranscriptionTakeProcessor>(processing);
    context.live_upload = std::make_shared<recording::LiveUploadFeed>(processing);
    context.last_transcription = [weak_processing = std::weak_ptr(processing)] {
        auto processing = weak_processing.lock();
        return processing ? processing->last_transcription() : std::nullopt;
    };
    context.tracker = tracker;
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
    app->kept_takes = std::move(kept);

    const std::weak_ptr<recording::RecordingController> weak_controller = controller;
    app->exit_steps.restore_speakers = [weak_controller] {
        if (auto controller = weak_controller.lock())
            controller->restore_speakers_at_quit();
    };
    app->exit_steps.stop_recording = [weak_controller] {
        if (auto controller = weak_controller.lock())
            controller->on_quit();
    };
    // A toggle launch starts an idle recording or stops a running one;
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
