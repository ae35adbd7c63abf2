#pragma once

// A preference synchronisation against the loopback stand-in: a settings
// manager in a temporary folder with a clock the test sets, an account that
// is signed in or not, and every effect recorded.

#include "app/commands/settings_commands.hpp"
#include "app/settings/preference_sync.hpp"
#include "backend/api_client.hpp"
#include "backend/auth_client.hpp"
#include "core/async/runtime.hpp"
#include "core/config/settings_follower.hpp"
#include "support/stand_in_preferences.hpp"
#include "support/stand_in_service.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace ov::app::settings {

using namespace std::chrono_literals;

class SyncFixture : public ::testing::Test {
protected:
    static constexpr std::int64_t kStartMs = 1'798'880'703'007;   // 2027-01-02T09:05:03.007Z

    explicit SyncFixture(std::chrono::milliseconds debounce = 20ms, bool with_api = true)
    {
        settings = std::make_shared<ov::core::ConfigManager>(
            dir.path() / "config.json", "1.0.0", ov::core::UserConfig{}, ov::core::SyncState{},
            ov::core::ConfigManagerOptions{.clock = [this] {
                return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms.load()));
            }});
        auth = ov::backend::AuthClient::create(
            {.runtime = &runtime, .config = {.api_base = service.base_url(), .auth_base = service.base_url(), .anon_key = "k"}});
        if (with_api)
            api = std::make_shared<ov::backend::ApiClient>(service.base_url(), "device-1", http, auth);
        SyncEffects effects{
            .emit_to_main = [this](std::string_view name, Json payload) { record(name, std::move(payload)); },
            .delete_saved_recordings = [this] { record("delete-recordings", nullptr); },
        };
        sync = PreferenceSync::create(
            {.runtime = &runtime, .settings = settings, .api = api, .effects = effects, .debounce = debounce});
        sync->follow_local_changes();
        // The tray menu's and the indicator's followers, as the application has them.
        ov::core::follow_settings(runtime, *settings, ov::core::SettingsTopic::Menu, std::weak_ptr(followed),
                                  [](Followed& followed, const ov::core::SettingsChange&) { followed.add("tray"); });
        ov::core::follow_settings(runtime, *settings, ov::core::SettingsTopic::Colours, std::weak_ptr(followed),
                                  [](Followed& followed, const ov::core::SettingsChange& change) {
                                      followed.add("waveform-gradient:" +
                                                   change.user->indicator.waveformGradient.color1);
                                  });
    }

    // What the followers of the settings did, in their order; they run on the blocking pool.
    struct Followed {
        void add(std::string name)
        {
            std::lock_guard lock(mutex);
            names.push_back(std::move(name));
        }
        std::vector<std::string> copy()
        {
            std::lock_guard lock(mutex);
            return names;
        }
        std::mutex mutex;
        std::vector<std::string> names;
    };

    // The uploads asked of the synchronisation so far.
    std::uint64_t uploads_asked() const { return settings->subscribe().get().count(ov::core::SettingsTopic::Upload); }

    void sign_in()
    {
        const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
        auth->session_state().set_session(
            ov::backend::Session{"access-1", "refresh-1", expires, {"u1", "u1@example.com", "c", "u"}});
    }

    commands::SettingsContext context()
    {
        return {.settings = settings,
                .sync = sync,
                .emit_to_main = [this](std::string_view name, Json payload) { record(name, std::move(payload)); }};
    }

    void record(std::string_view name, Json payload)
    {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), std::move(payload));
    }

    std::vector<std::string> event_names() const
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& [name, payload] : events)
            names.push_back(name);
        return names;
    }

    std::size_t puts() const { return preferences.uploads().size(); }

    // What the clock and the effects reach, which tasks still running at the end may call:
    // declared before the runtime, so they are still there while it stops.
    std::atomic<std::int64_t> now_ms{kStartMs};
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::shared_ptr<Followed> followed = std::make_shared<Followed>();

    ov::core::async::Runtime runtime{{.workers = 2}}; // outlives everything else that uses it
    ov::test::TempDir dir{"orvane-sync"};
    ov::test::StandInService service;
    ov::test::StandInPreferences preferences{service};
    std::shared_ptr<ov::backend::HttpClient> http = std::make_shared<ov::backend::HttpClient>();
    std::shared_ptr<ov::core::ConfigManager> settings;
    std::shared_ptr<ov::backend::AuthClient> auth;
    std::shared_ptr<ov::backend::ApiClient> api;
    std::shared_ptr<PreferenceSync> sync;
};

} // namespace ov::app::settings
