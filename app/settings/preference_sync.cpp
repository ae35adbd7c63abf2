/*
 * Exchanges the synchronised settings with the web service in both directions. A local change is
 * stamped and uploaded after a pause, while a sign-in starts a download that compares time stamps
 * and then applies the stored copy, uploads the local one or leaves both. Delayed uploads,
 * downloads and sync_now each take `lock_` first; upload and apply run under it and do not lock
 * for themselves. The stamp and the dictionary's dirty mark in the settings' sync state carry what
 * is still unsent from one operation to the next.
 */
#include "app/settings/preference_sync.hpp"
#include "core/base/error.hpp"

#include "app/settings/preferences_document.hpp"
#include "backend/errors.hpp"
#include "core/config/settings_enums.hpp"
#include "core/config/settings_follower.hpp"
#include "core/config/user_config_json.hpp"
#include "core/log/log.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ov::app::settings {

namespace {

using namespace std::chrono_literals;
using ov::backend::ApiError;
using ov::backend::ApiRequest;
using ov::backend::ApiResponse;
using ov::backend::HttpMethod;

constexpr std::string_view kPreferencesPath = "/api/users/preferences";

const std::shared_ptr<ov::log::Logger>& sync_log()
{
    static const auto log = ov::log::get("orvane_lib::sync");
    return log;
}

} // namespace

std::shared_ptr<PreferenceSync> PreferenceSync::create(PreferenceSyncOptions options)
{
    // The constructor is private, so std::make_shared cannot reach it. Objects must be
    // shared-owned because the methods use shared_from_this and weak_from_this.
    return std::shared_ptr<PreferenceSync>(new PreferenceSync(std::move(options)));
}

PreferenceSync::PreferenceSync(PreferenceSyncOptions options) : options_(std::move(options)) {}

bool PreferenceSync::signed_in() const
{
    // Also false without an API service, so callers test `options_.api` too where the two cases
    // differ.
    return options_.api && options_.api->auth().session_state().has_session();
}

void PreferenceSync::stamp_unless_signed_out()
{
    // A change made while signed out is not newer than an account's copy it
    // has never seen: stamped, it would replace that copy at the next sign-in.
    if (options_.api && !signed_in())
        return;
    (void)options_.settings->utc_timestamp_text();
}

void PreferenceSync::schedule_upload()
{
    stamp_unless_signed_out();
    // Raising the number retires every upload still in its pause. With the default 750 ms, changes
    // at 0 and 500 ms get generations 1 and 2: the first task wakes at 750, sees 2 and stops, and
    // the second uploads at 1250. It is raised before the signed-out check so that a signed-out
    // change retires earlier uploads as well.
    const std::uint64_t generation = ++generation_;
    // A change made while signed out is never sent: an upload still waiting out
    // its pause when the user signs in would put it over the account's copy.
    if (options_.api && !signed_in()) {
        sync_log()->debug("Preferences not uploaded: signed out");
        return;
    }
    auto task = run_upload_task(shared_from_this(), generation);
    options_.runtime->spawn(std::move(task));
}

void PreferenceSync::follow_local_changes()
{
    ov::core::follow_settings(*options_.runtime, *options_.settings, ov::core::SettingsTopic::Upload, weak_from_this(),
                              [](PreferenceSync& sync, const ov::core::SettingsChange&) { sync.schedule_upload(); });
}

// The task owns its object from the start: it may first run after the caller let go.
asio::awaitable<void> PreferenceSync::run_upload_task(std::shared_ptr<PreferenceSync> self, std::uint64_t generation)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, self->options_.debounce);
    auto wait = timer.async_wait(asio::use_awaitable);
    co_await std::move(wait);
    // A later change has its own task.
    if (self->generation_.load() != generation)
        co_return;
    // The generation is not checked again after the lock is obtained. A change made during this
    // wait is still included, because upload reads the settings only once it runs; that change's
    // own task then uploads again.
    auto locking = self->lock_.lock();
    auto guard = co_await std::move(locking);
    auto uploading = self->upload(false);
    (void)co_await std::move(uploading);
}

asio::awaitable<PreferenceSync::Outcome> PreferenceSync::sync_now()
{
    auto self = shared_from_this();
    auto locking = lock_.lock();
    auto guard = co_await std::move(locking);
    // Stamped under the lock, so the stamp cannot fall in the middle of a running download.
    stamp_unless_signed_out();
    auto uploading = upload(true);
    auto outcome = co_await std::move(uploading);
    co_return outcome;
}

asio::awaitable<PreferenceSync::Outcome> PreferenceSync::upload(bool report)
{
    // Turns a failure into success for callers that passed `report` false; they learn of it only
    // through the log.
    auto fail = [report](std::string reason) -> Outcome {
        if (!report)
            return {};
        return std::unexpected(std::move(reason));
    };
    if (!options_.api)
        co_return fail(std::string(kNoApiServiceText));
    // The stored copy belongs to an account: nothing goes out without one.
    if (!signed_in()) {
        sync_log()->debug("Preferences not uploaded: signed out");
        co_return fail(std::string(kSignedOutText));
    }
    auto& settings = *options_.settings;
    // Sends the time of the last stamped change, not the time of sending, because downloads decide
    // by it. Only settings that were never stamped get a new stamp here.
    auto updated_at = settings.get_sync_state().updatedAt;
    if (!updated_at)
        updated_at = settings.utc_timestamp_text();

    // The record and its dirty mark as one state.
    ov::core::UserConfig config;
    bool dirty = false;
    (void)settings.update(
        [&](ov::core::UserConfig& live, ov::core::SyncState& sync) {
            config = live;
            dirty = sync.dictionaryDirty.value_or(false);
        },
        ov::core::SaveMode::ChangeOnly);
    ApiRequest request{
        .method = HttpMethod::Put,
        .path = std::string(kPreferencesPath),
        .body = upload_body(*updated_at, preferences_data(config, dirty)),
        .timeout = 5s,
    };
    auto api = options_.api;
    // The request blocks, so it runs on the blocking pool, with its own copies of the API pointer
    // and the request.
    auto sending = options_.runtime->spawn_blocking([api, request] { return api->authed_request(request); });
    const auto reply = co_await std::move(sending);
    if (!reply) {
        const std::string reason = ov::backend::api_error_text(reply.error());
        // exchange returns the earlier value, so only the first failure in a row is logged. Three
        // failures, a success and another failure give two warnings. The dirty mark is not touched
        // on this path, so unsent dictionary edits stay marked.
        if (!upload_failure_logged_.exchange(true))
            sync_log()->warn("Settings sync (upload) failed ({}) [{}]", reason, ov::Code::Acc03);
        co_return fail(reason);
    }
    // A dictionary changed while the request was out is still unsent and stays marked.
    const auto now = settings.get_sync_state();
    // This first comparison avoids a needless update and save when there is nothing to clear.
    if (now.dictionaryDirty.value_or(false) && settings.get_dictionary_settings() == config.dictionary) {
        (void)settings.update(
            [&](ov::core::UserConfig& live, ov::core::SyncState& sync) {
                // Compared again inside the update, since the dictionary may have changed after
                // the check above. If "a" was sent and "b" has been added meanwhile, the two
                // differ and the mark stays.
                if (live.dictionary == config.dictionary)
                    sync.dictionaryDirty.reset();
            },
            ov::core::SaveMode::Always);
    }
    upload_failure_logged_ = false;
    co_return Outcome{};
}

asio::awaitable<void> PreferenceSync::download()
{
    auto self = shared_from_this();
    auto locking = lock_.lock();
    auto guard = co_await std::move(locking);
    if (!options_.api)
        co_return;
    ApiRequest request{.method = HttpMethod::Get, .path = std::string(kPreferencesPath), .timeout = 5s};
    auto api = options_.api;
    auto sending = options_.runtime->spawn_blocking([api, request] { return api->authed_request(request); });
    const auto reply = co_await std::move(sending);
    if (!reply) {
        sync_log()->warn("Settings sync (download) failed ({}) [{}]", ov::backend::api_error_text(reply.error()),
                         ov::Code::Acc02);
        co_return;
    }
    auto& settings = *options_.settings;
    const auto document = downloaded_document(reply->body);
    // Read after the reply has arrived, so that edits made while the request was out take part in
    // the decision.
    const auto state = settings.get_sync_state();
    const bool dirty = state.dictionaryDirty.value_or(false);
    switch (decide_download(document, state.updatedAt, [&] { return settings.has_personal_settings(); })) {
    case DownloadAction::Nothing:
        break;
    // Stamped first because upload sends the stored stamp.
    case DownloadAction::StampThenUpload:
        (void)settings.utc_timestamp_text();
        [[fallthrough]];
    case DownloadAction::Upload: {
        // Calls upload directly because this coroutine already holds the lock, which sync_now
        // would request a second time.
        auto uploading = upload(false);
        (void)co_await std::move(uploading);
        break;
    }
    case DownloadAction::Apply: {
        // Apply must be chosen only when there is a document, as it is dereferenced here. apply
        // takes it by reference, and it lives in this frame until the await ends.
        auto applying = apply(*document, dirty);
        co_await std::move(applying);
        break;
    }
    }
}

asio::awaitable<void> PreferenceSync::apply(const Json& document, bool dictionary_dirty)
{
    auto& settings = *options_.settings;
    // Remembered before the download overwrites it, so that the switch from enabled to disabled
    // can be recognised afterwards.
    const bool history_was_disabled = settings.get_disable_local_history();
    Json data = document.at("data");
    // Local dictionary edits that never reached the service win over its copy.
    if (dictionary_dirty)
        data["dictionary"] = ov::core::serialize_dictionary_section(settings.get_dictionary_settings());
    // Stays empty when the field is missing or is not a string.
    std::optional<std::string> remote_updated_at;
    if (auto it = document.find("updatedAt"); it != document.end() && it->is_string())
        remote_updated_at = it->get<std::string>();
    // When applying fails, no recordings are deleted and no events go out.
    if (!apply_downloaded_data(settings, data, remote_updated_at))
        co_return;
    // Only a change from enabled to disabled deletes the recordings; a download that repeats an
    // existing "disabled" does not.
    if (!history_was_disabled && settings.get_disable_local_history())
        options_.effects.delete_saved_recordings();
    emit_applied_events();
    // The result now mixes the service's settings with the local dictionary, so it gets a fresh
    // stamp and goes back to the service.
    if (dictionary_dirty) {
        (void)settings.utc_timestamp_text();
        auto uploading = upload(false);
        (void)co_await std::move(uploading);
    }
}

void PreferenceSync::emit_applied_events()
{
    auto& effects = options_.effects;
    // The Upload topic is left out on purpose: follow_local_changes would answer it by sending
    // back what was just downloaded.
    options_.settings->announce({ov::core::SettingsTopic::Menu, ov::core::SettingsTopic::Colours});
    // One copy serves all the events below, so their payloads agree with each other even if a
    // setting changes meanwhile.
    const ov::core::UserConfig config = options_.settings->user_config();
    effects.emit_to_main("dictionary-updated", ov::core::serialize_dictionary_section(config.dictionary));
    effects.emit_to_main("language-changed", Json(config.language));
    effects.emit_to_main("favorites-changed", Json(config.favoriteLanguages));
    effects.emit_to_main("tone-changed", Json(std::string(ov::core::to_string(config.textInsertion.tonePreset))));
    effects.emit_to_main("config-synced", ov::core::settings_view(config));
}

void PreferenceSync::follow_sign_ins(ov::backend::SessionState::Receiver receiver)
{
    // Everything the coroutine needs is passed as a parameter and so lives in its frame. Captures
    // would belong to the local lambda object, which is gone once this method returns.
    auto follow = [](std::weak_ptr<PreferenceSync> weak,
                     ov::backend::SessionState::Receiver receiver) -> asio::awaitable<void> {
        for (;;) {
            auto changing = receiver.changed();
            auto changed = co_await std::move(changing);
            if (!changed)
                co_return;
            const auto session = receiver.get_and_mark_seen();
            // Locked only after a change and released with each pass, so waiting for the next
            // sign-in does not keep the object alive.
            auto self = weak.lock();
            if (!self)
                co_return;
            // An empty session is a sign-out, which needs no download.
            if (!session)
                continue;
            auto downloading = self->download();
            // Spawned, not awaited, so the loop goes on noticing session changes during a
            // download; overlapping downloads queue on `lock_`.
            self->options_.runtime->spawn(std::move(downloading));
        }
    };
    auto task = follow(weak_from_this(), std::move(receiver));
    options_.runtime->spawn(std::move(task));
}

} // namespace ov::app::settings
