#pragma once

#include "app/recording/indicator_port.hpp"
#include "app/recording/keyboard_language_port.hpp"
#include "app/recording/kept_takes_port.hpp"
#include "app/window/main_page_events.hpp"
#include "app/window/window_events.hpp"
#include "audio/input_devices.hpp"
#include "backend/api_client.hpp"
#include "backend/auth_client.hpp"
#include "backend/auth_publisher.hpp"
#include "backend/config.hpp"
#include "backend/http.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "platform/session.hpp"
#include "webview/application.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::app::settings {
class PreferenceSync;
}

namespace ov::app::recording {
class LanguagePrompts;
}

namespace ov::app::indicator {
class IndicatorHandle;
}

namespace ov::app::tray {
class Tray;
}

namespace ov::app::updater {
class Updater;
}

namespace ov::app::window {
class MainWindow;
}

namespace ov::platform {
class PlatformIntegration;
}

namespace ov::app::hotkeys {
class Hotkeys;
}

namespace ov::backend {
class TicketCache;
class TranscriptionClient;
}

namespace ov::app {

class RecordingController;
class CorrectionService;

struct App;

// A subsystem of the application that exists only from one step of set-up or
// start-up on: the step that makes it places it once, and every thread reads it
// from then on. Before that step, and in a run that never reached it, it is empty.
template <class T>
class AppPart {
public:
    AppPart() = default;
    AppPart(const AppPart&) = delete;
    AppPart& operator=(const AppPart&) = delete;

    // The step that made the part; false (and `part` dropped) when one was placed before.
    bool place(std::shared_ptr<T> part)
    {
        std::lock_guard lock(mutex_);
        if (part_)
            return false;
        part_ = std::move(part);
        return true;
    }

    // The part, or null before its step.
    std::shared_ptr<T> get() const
    {
        std::lock_guard lock(mutex_);
        return part_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> part_;
};

// The recording road's ports that the tray, the sign-in and the settings reach;
// each is its null port until its subsystem is set up.
struct RecordingPorts {
    std::shared_ptr<recording::KeptTakesPort> kept_takes = std::make_shared<recording::NullKeptTakes>();
    std::shared_ptr<recording::KeyboardLanguagePort> keyboard_language =
        std::make_shared<recording::NullKeyboardLanguage>();
    std::shared_ptr<recording::IndicatorPort> indicator = std::make_shared<recording::IndicatorPort>();
};

// The application's one shared state: its services, built once at set-up, and
// its subsystems, each placed by the step that makes it. `AppRoot` builds it:
// its creation makes them in their order, its start-up task starts them, and
// its stop stops them in the quit order. Every mutable member has its own lock
// or is atomic.
struct App {
    ov::webview::Application& application;
    ov::webview::Framework& framework;
    ov::core::async::Runtime& runtime;
    std::filesystem::path product_folder{};
    std::filesystem::path data_folder{};   // the application's data: website data, saved recordings
    std::string version{};
    std::vector<std::string> launch_args{};   // the first launch's arguments, without the program
    ov::platform::SessionInfo session{};
    // The desktop as takes reach it: typing, clipboards, focus; set once at set-up.
    std::shared_ptr<ov::platform::PlatformIntegration> platform{};
    std::shared_ptr<ov::core::ConfigManager> settings{};
    std::optional<std::string> device_id{};
    ov::backend::BackendConfig backend{};
    std::string web_service_environment{};   // "prod", "dev" or "local"
    std::shared_ptr<ov::backend::HttpClient> http{};
    std::shared_ptr<ov::backend::AuthClient> auth{};   // the sign-in service with its session holder
    std::shared_ptr<ov::backend::ApiClient> api{};     // authorised requests to the web service
    std::unique_ptr<ov::backend::AuthStatePublisher> auth_publisher{};   // set once at set-up
    std::shared_ptr<ov::backend::TicketCache> tickets{};                 // transcription tickets of the signed-in user
    std::shared_ptr<ov::backend::TranscriptionClient> transcription{};   // the live and whole-take uploads
    std::shared_ptr<recording::LanguagePrompts> language_prompts{}; // the wrong-language question
    // Uploads and downloads of the synchronised settings; set once at set-up.
    std::shared_ptr<settings::PreferenceSync> preference_sync{};

    std::unique_ptr<ov::audio::HostSlot> audio_host = std::make_unique<ov::audio::HostSlot>();
    std::mutex microphones_mutex{};
    std::vector<std::pair<std::string, std::string>> microphones{};   // (device identifier, label), as last listed
    std::mutex keyboard_language_mutex{};
    std::optional<std::string> keyboard_language{};

    // The subsystems, in the order the set-up step makes them (app/app_root.cpp):
    // the indicator, the hotkeys, the recording controller, the tray and the main
    // window; each is empty before its step. The tray's icon is made, and the
    // hotkeys started, as start-up begins.
    AppPart<::ov::app::indicator::IndicatorHandle> indicator{};
    AppPart<::ov::app::hotkeys::Hotkeys> hotkeys{};
    AppPart<RecordingController> recording_controller{};
    AppPart<::ov::app::tray::Tray> tray{};
    AppPart<::ov::app::window::MainWindow> main_window{};

    AppPart<::ov::app::updater::Updater> updater{}; // the update checks, placed at set-up
    RecordingPorts recording_ports{};
    // Correction learning: the observer's thread and the learning store; set once at set-up.
    std::shared_ptr<CorrectionService> correction{};

    // Events for the main page, held while it loads.
    window::MainPageEvents main_page_events{[this](std::string_view name, const nlohmann::ordered_json& payload) {
        window::emit_to_window(framework, "main", name, payload);
    }};

    std::atomic<bool> quitting{false};
};

// The controller, which set-up always makes; its absence is a programming error.
RecordingController& recording_controller(App& app);
// The indicator's handle, which set-up always builds; the same.
indicator::IndicatorHandle& indicator_handle(App& app);

} // namespace ov::app
