#include "app/updater.hpp"
#include "core/base/error.hpp"

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/host/sandbox.hpp"
#include "app/update_install.hpp"
#include "app/update_restart.hpp"
#include "backend/http.hpp"
#include "core/async/timeout.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "core/env/environment.hpp"
#include "platform/system/appimage.hpp"

#include <cstdlib>

namespace ov::app {

namespace {

namespace updater = ov::webview::updater;
using Json = nlohmann::ordered_json;

constexpr std::string_view kFeedFilePrefix = "orvane-";

const auto& update_log()
{
    static const auto log = ov::log::get("orvane_lib::updater");
    return log;
}

// A test build may be pointed at a test feed, key and certificate authority;
// a release build never reads these.
std::optional<std::string> test_setting([[maybe_unused]] const char* name)
{
#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
    if (const char* value = std::getenv(name))
        return std::string(value);
#endif
    return std::nullopt;
}

// The feed override counts only as valid UTF-8; anything else falls back to the built-in feed.
std::optional<std::string> feed_override()
{
    auto value = test_setting("ORVANE_UPDATE_FEED_URL");
    if (value && !ov::text::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

std::string update_signature_key()
{
    if (auto key = test_setting("ORVANE_TEST_UPDATE_PUBKEY"); key && !key->empty())
        return *key;
    return built_in_update_public_key();
}

void emit_progress(App& app, std::string_view status, std::optional<unsigned> percent = std::nullopt)
{
    Json payload;
    payload["status"] = status;
    if (percent)
        payload["percent"] = *percent;
    emit_to_main_window(app, "update-download-progress", std::move(payload));
}

// Jobs and awaited calls are named first: g++ 12 may destroy temporaries of a
// co_await expression twice.
asio::awaitable<void> show_failure_dialog(std::shared_ptr<App> app)
{
    auto job = [app] { show_update_failed_dialog(app); };
    auto showing = app->runtime.spawn_blocking(job);
    co_await std::move(showing);
}

} // namespace

std::string_view to_string(UpdateTrigger trigger)
{
    return trigger == UpdateTrigger::Manual ? "manual" : "scheduled";
}

void register_updater(ov::webview::Application& application, const std::string& version)
{
    // Only the image this program runs from: one it merely inherited the
    // variables of (started from another AppImage) is another program's file.
    const auto appimage = ov::platform::system::running_appimage(ov::env::process_environment());
    application.set_updater(std::make_shared<updater::UpdaterPlugin>(updater::PluginOptions{
        .config = {{"pubkey", built_in_update_public_key()}, {"endpoints", Json::array()}},
        .current_version = version,
        .install_target = appimage.value_or(std::filesystem::path()),
        .ca_file = test_setting("ORVANE_TEST_UPDATE_CA_FILE").transform([](std::string path) {
            return std::filesystem::path(std::move(path));
        }),
    }));
}

bool accept_release(bool leave_prerelease, const updater::Version& running, const updater::Version& remote)
{
    if (leave_prerelease)
        return updater::compare_with_build(remote, running) != 0;
    return updater::compare_with_build(remote, running) > 0;
}

std::string feed_address(bool beta_channel, const std::optional<std::string>& override_url)
{
    if (override_url)
        return *override_url;
    return std::string(ORVANE_UPDATE_FEED_BASE) + "/" + std::string(kFeedFilePrefix) +
           (beta_channel ? "beta" : "latest") + ".json";
}

std::optional<unsigned> DownloadProgress::add(std::size_t chunk_length, std::optional<std::uint64_t> total_length)
{
    downloaded_ += chunk_length;
    if (!total_length || *total_length == 0)
        return std::nullopt;
    const auto percent = static_cast<unsigned>(downloaded_ * 100 / *total_length);
    if (last_ == percent)
        return std::nullopt;
    last_ = percent;
    return percent;
}

void start_update_check(const std::shared_ptr<App>& app, UpdateTrigger trigger)
{
    const host::SandboxKind sandbox = host::detect_sandbox();
    if (sandbox == host::SandboxKind::Flatpak || sandbox == host::SandboxKind::Snap) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            update_log()->info("Automatic updates are not available in this build");
        return;
    }
#ifdef ORVANE_UPDATE_FEED_IS_PLACEHOLDER
    // A build without the maker's release feed has nowhere to look, and asks no name server.
    if (!feed_override()) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            update_log()->info("Update checks are off: this build has no release feed");
        return;
    }
#endif
    {
        std::lock_guard lock(app->update_state.mutex);
        if (app->update_state.check_running || app->update_state.pending)
            return;
        app->update_state.check_running = true;
    }
    app->runtime.spawn(run_update_check(app, update_signature_key(), trigger));
}

namespace {

asio::awaitable<void> update_check_loop(std::weak_ptr<App> weak)
{
    for (;;) {
        co_await ov::core::async::sleep_for(kUpdateCheckInterval);
        auto app = weak.lock();
        if (!app)
            co_return;
        if (app->settings->user_config().automaticUpdatesEnabled)
            start_update_check(app, UpdateTrigger::Scheduled);
    }
}

} // namespace

void start_update_checks(const std::shared_ptr<App>& app)
{
    if (app->settings->user_config().automaticUpdatesEnabled)
        start_update_check(app, UpdateTrigger::Scheduled);
    app->runtime.spawn(update_check_loop(app));
}

asio::awaitable<std::expected<void, std::string>> check_and_download_update(std::shared_ptr<App> app, std::string key,
                                                                            UpdateTrigger trigger)
{
    const bool beta = app->settings->user_config().releaseChannel == ov::core::ReleaseChannel::Beta;
    const bool leave_prerelease = !beta && app->version.find('-') != std::string::npos;
    const bool manual = trigger == UpdateTrigger::Manual;
    if (manual)
        emit_progress(*app, "checking");
    update_log()->info("Checking for updates (channel: {}, {})", beta ? "beta" : "stable", to_string(trigger));

    const std::string address = feed_address(beta, feed_override());
    if (auto parsed = ov::backend::check_url(address); !parsed)
        co_return std::unexpected("bad feed URL: " + parsed.error());
    const auto plugin = app->application.updater();
    if (!plugin)
        co_return std::unexpected(std::string("other"));
    auto built = plugin->builder()
                     .pubkey(std::move(key))
                     .endpoints({address})
                     .version_comparator([leave_prerelease](const updater::Version& running, const updater::Version& remote) {
                         return accept_release(leave_prerelease, running, remote);
                     })
                     .build();
    if (!built)
        co_return std::unexpected(describe_update_error(built.error()));
    const updater::Updater updater = *built;

    auto check = [updater] { return updater.check(); };
    auto checking = app->runtime.spawn_blocking(check);
    auto checked = co_await std::move(checking);
    if (!checked)
        co_return std::unexpected(describe_update_error(checked.error()));
    if (!*checked) {
        update_log()->info("No update available");
        if (manual)
            emit_progress(*app, "idle");
        co_return std::expected<void, std::string>();
    }
    const updater::Update update = **checked;
    // A copy that cannot replace itself downloads nothing: the user is told
    // once where to get the new version instead.
    if (auto installable = plugin->can_install(); !installable) {
        bool first = false;
        {
            std::lock_guard lock(app->update_state.mutex);
            first = app->update_state.offered_versions.insert(update.version).second;
        }
        // Told once per version, also across runs: a modal notice at every start would be a nag.
        first = first && !update_announced(app->product_folder, update.version);
        update_log()->info("Update available ({}), but this installation cannot update itself ({}){}", update.version,
                           installable.error().detail, first ? "; telling the user where to get it" : "");
        if (first)
            app->runtime.spawn(announce_update(app, update.version));
        if (manual)
            emit_progress(*app, "idle");
        co_return std::expected<void, std::string>();
    }
    update_log()->info("Update available; downloading in background ({})", update.version);
    {
        std::lock_guard lock(app->update_state.mutex);
        app->update_state.download_running = true;
    }
    if (manual)
        emit_progress(*app, "downloading", 0u);

    auto progress = std::make_shared<DownloadProgress>();
    auto on_chunk = [weak = std::weak_ptr<App>(app), progress, manual](std::size_t length,
                                                                      std::optional<std::uint64_t> total) {
        const auto percent = progress->add(length, total);
        if (auto app = weak.lock(); app && percent && manual)
            emit_progress(*app, "downloading", *percent);
    };
    auto download = [updater, update, on_chunk] { return updater.download(update, on_chunk, [] {}); };
    auto downloading = app->runtime.spawn_blocking(download);
    auto bytes = co_await std::move(downloading);
    if (!bytes)
        co_return std::unexpected(describe_update_error(bytes.error()));

    update_log()->info("Update downloaded; will install on quit ({})", update.version);
    if (manual)
        emit_progress(*app, "done");
    {
        std::lock_guard lock(app->update_state.mutex);
        app->update_state.download_running = false;
        app->update_state.pending = PendingUpdate{.update = update, .bytes = std::move(*bytes)};
    }
    bool offered = false;
    {
        std::lock_guard lock(app->update_state.mutex);
        offered = app->update_state.offered_versions.contains(update.version);
    }
    if (!offered)
        app->runtime.spawn(defer_restart(app, update.version));
    co_return std::expected<void, std::string>();
}

asio::awaitable<void> run_update_check(std::shared_ptr<App> app, std::string key, UpdateTrigger trigger)
{
    std::expected<void, std::string> outcome;
    try {
        auto checking = check_and_download_update(app, std::move(key), trigger);
        outcome = co_await std::move(checking);
    } catch (const std::exception& e) {
        outcome = std::unexpected(std::string(e.what()));
    }
    {
        std::lock_guard lock(app->update_state.mutex);
        app->update_state.check_running = false;
    }
    if (outcome)
        co_return;

    if (trigger == UpdateTrigger::Manual)
        emit_progress(*app, "error");
    bool downloading = false;
    bool show_dialog = false;
    {
        std::lock_guard lock(app->update_state.mutex);
        downloading = std::exchange(app->update_state.download_running, false);
        if ((downloading || trigger == UpdateTrigger::Manual) && !app->update_state.failure_dialog_shown) {
            app->update_state.failure_dialog_shown = true;
            show_dialog = true;
        }
    }
    if (downloading)
        update_log()->error("Update download failed on {} ({}) [{}]", app->version, outcome.error(), ov::Code::Upd02);
    else
        update_log()->error("Update check failed on {} ({}) [{}]", app->version, outcome.error(), ov::Code::Upd01);
    if (show_dialog)
        app->runtime.spawn(show_failure_dialog(app));
}

} // namespace ov::app
