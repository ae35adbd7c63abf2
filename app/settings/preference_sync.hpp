#pragma once
// Keeps the user's synchronised settings in step with the copy the web
// service stores: a debounced upload after local changes, and a download
// with a time-stamp decision whenever a user signs in.

#include "backend/api_client.hpp"
#include "backend/session_state.hpp"
#include "core/async/async_mutex.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ov::app::settings {

using Json = ov::core::Json;

inline constexpr std::string_view kNoApiServiceText = "Cannot upload preferences without an API service";
inline constexpr std::string_view kSignedOutText = "Cannot upload preferences while signed out";

// What an applied download tells the rest of the application beyond what it
// announces to the followers of the settings (the tray menu, the indicator's
// colours). Each defaults to doing nothing, for the parts that are not there.
struct SyncEffects {
    // An event to the main page, through its queue.
    std::function<void(std::string_view name, Json payload)> emit_to_main = [](std::string_view, Json) {};
    // Deletes every saved recording.
    std::function<void()> delete_saved_recordings = [] {};
};

struct PreferenceSyncOptions {
    ov::core::async::Runtime* runtime = nullptr;
    std::shared_ptr<ov::core::ConfigManager> settings{};
    std::shared_ptr<ov::backend::ApiClient> api{};   // none: nothing is sent
    SyncEffects effects{};
    std::chrono::milliseconds debounce = std::chrono::milliseconds(750);
};

class PreferenceSync : public std::enable_shared_from_this<PreferenceSync> {
public:
    using Outcome = std::expected<void, std::string>;

    static std::shared_ptr<PreferenceSync> create(PreferenceSyncOptions options);

    PreferenceSync(const PreferenceSync&) = delete;
    PreferenceSync& operator=(const PreferenceSync&) = delete;

    // Stamps the local settings now (not while signed out of the service) and
    // uploads once no other change followed within the debounce. Returns at once.
    void schedule_upload();

    // Schedules an upload after each upload the settings' followers are asked
    // for, for as long as this object lives. A download announces none.
    void follow_local_changes();

    // Stamps (not while signed out) and uploads at once, after any running
    // upload or download; the reason text when it failed.
    asio::awaitable<Outcome> sync_now();

    // Fetches the stored copy and applies it, uploads the local one, or does
    // nothing, by which is newer.
    asio::awaitable<void> download();

    // Downloads each time a user signs in, for as long as this object lives.
    void follow_sign_ins(ov::backend::SessionState::Receiver receiver);

private:
    explicit PreferenceSync(PreferenceSyncOptions options);
    bool signed_in() const;
    void stamp_unless_signed_out();

    static asio::awaitable<void> run_upload_task(std::shared_ptr<PreferenceSync> self, std::uint64_t generation);
    // The caller holds the synchronisation lock. With `report` false every outcome is success.
    asio::awaitable<Outcome> upload(bool report);
    asio::awaitable<void> apply(const Json& document, bool dictionary_dirty);
    void emit_applied_events();

    PreferenceSyncOptions options_;
    ov::core::async::AsyncMutex lock_;   // one upload, download or sync-now at a time
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> upload_failure_logged_{false};
};

} // namespace ov::app::settings
