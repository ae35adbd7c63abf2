/*
 * Takes an update from the feed to an installed package through a chain of coroutines. `check`
 * claims the single check slot and spawns `run_check`, which wraps `check_and_download`, frees the
 * slot and reports failures. A downloaded package is parked in `state_.pending`, where it waits
 * for `install_pending`, called either by `defer_restart` after the user agrees or by the quit.
 * Flags and the package are shared between threads, so each access takes `state_.mutex`, and the
 * lock is released before an await, a dialog or an install. Network, dialog and install calls run
 * as blocking jobs while their coroutine is suspended.
 */
#include "app/updater/updater.hpp"
#include "core/base/error.hpp"

#include "app/host/sandbox.hpp"
#include "app/updater/dialogs.hpp"
#include "app/updater/rules.hpp"
#include "backend/http.hpp"
#include "core/async/timeout.hpp"
#include "core/env/environment.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "platform/system/appimage.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

namespace ov::app::updater {

namespace {

namespace plugin = ov::webview::updater;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kIdlePoll = 30s;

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

std::string update_signature_key(const std::string& built_in)
{
    // A variable that is set but empty counts as unset, so the built-in key stays in force.
    if (auto key = test_setting("ORVANE_TEST_UPDATE_PUBKEY"); key && !key->empty())
        return *key;
    return built_in;
}

} // namespace

std::string_view to_string(UpdateTrigger trigger)
{
    return trigger == UpdateTrigger::Manual ? "manual" : "scheduled";
}

void register_plugin(ov::webview::Application& application, const std::string& version, const std::string& public_key)
{
    // Only the image this program runs from: one it merely inherited the
    // variables of (started from another AppImage) is another program's file.
    const auto appimage = ov::platform::system::running_appimage(ov::env::process_environment());
    // The endpoints stay empty because `check_and_download` gives the builder an address for each
    // check, as the channel can change between two checks. Without a running AppImage the install
    // target is an empty path.
    application.set_updater(std::make_shared<plugin::UpdaterPlugin>(plugin::PluginOptions{
        .config = {{"pubkey", public_key}, {"endpoints", Json::array()}},
        .current_version = version,
        .install_target = appimage.value_or(std::filesystem::path()),
        .ca_file = test_setting("ORVANE_TEST_UPDATE_CA_FILE").transform([](std::string path) {
            return std::filesystem::path(std::move(path));
        }),
    }));
}

Updater::Updater(Dependencies dependencies)
    : runtime_(dependencies.runtime),
      settings_(std::move(dependencies.settings)),
      plugin_(std::move(dependencies.plugin)),
      product_folder_(std::move(dependencies.product_folder)),
      version_(std::move(dependencies.version)),
      public_key_(std::move(dependencies.public_key)),
      port_(std::move(dependencies.port))
{
}

void Updater::emit_progress(std::string_view status, std::optional<unsigned> percent)
{
    Json payload;
    payload["status"] = status;
    // The field is left out when there is no percentage, so a page can tell "downloading" at 0
    // from a status that has none.
    if (percent)
        payload["percent"] = *percent;
    port_->emit_to_main_page("update-download-progress", std::move(payload));
}

void Updater::check(UpdateTrigger trigger)
{
    const host::SandboxKind sandbox = host::detect_sandbox();
    if (sandbox == host::SandboxKind::Flatpak || sandbox == host::SandboxKind::Snap) {
        // `exchange` returns the earlier value, so just one caller logs the line even when two
        // checks arrive together.
        if (!sandbox_logged_.exchange(true))
            update_log()->info("Automatic updates are not available in this build");
        return;
    }
#ifdef ORVANE_UPDATE_FEED_IS_PLACEHOLDER
    // A build without the maker's release feed has nowhere to look, and asks no name server.
    if (!feed_override()) {
        if (!no_feed_logged_.exchange(true))
            update_log()->info("Update checks are off: this build has no release feed");
        return;
    }
#endif
    {
        // Test and set share one lock, or two simultaneous calls could both find the slot free and
        // download twice. A pending package blocks new checks too, until `install_pending` takes
        // it.
        std::lock_guard lock(state_.mutex);
        if (state_.check_running || state_.pending)
            return;
        state_.check_running = true;
    }
    // From here on `run_check` has the duty to clear `check_running`. `shared_from_this` needs an
    // updater that is already owned by a shared_ptr, so a check can't be started from the
    // constructor.
    runtime_.spawn(run_check(shared_from_this(), update_signature_key(public_key_), trigger));
}

// Holds the updater weakly across the sleep, so the loop doesn't keep it alive for hours; the
// strong pointer lasts for one round and is dropped before the next sleep. Once the updater is
// gone, the loop ends at its next wake-up.
asio::awaitable<void> Updater::check_loop(std::weak_ptr<Updater> weak)
{
    for (;;) {
        // Sleeps first because `start` has already dealt with the check at start-up.
        co_await ov::core::async::sleep_for(kUpdateCheckInterval);
        auto self = weak.lock();
        if (!self)
            co_return;
        // Read anew in each round: a user who switches automatic updates on or off is heeded at
        // the next wake-up, without a restart.
        if (self->settings_->user_config().automaticUpdatesEnabled)
            self->check(UpdateTrigger::Scheduled);
    }
}

void Updater::start()
{
    if (settings_->user_config().automaticUpdatesEnabled)
        check(UpdateTrigger::Scheduled);
    // Spawned even when automatic updates are off, since the loop tests the setting itself and has
    // to be there if it is switched on later.
    runtime_.spawn(check_loop(weak_from_this()));
}

// Does one whole check and, when there is a release, its download. An empty result means success,
// which includes "no update" and "cannot install here"; an error is the short reason that
// `run_check` logs. The phase of a failure travels separately, through `state.download_running`.
asio::awaitable<std::expected<void, std::string>> Updater::check_and_download(std::shared_ptr<Updater> self,
                                                                              std::string key, UpdateTrigger trigger)
{
    auto& state = self->state_;
    const bool beta = self->settings_->user_config().releaseChannel == ov::core::ReleaseChannel::Beta;
    // True for a prerelease build whose user chose the stable channel: 2.1.0-beta.3 on stable
    // gives true, while the same version on beta, or 2.1.0 on stable, gives false.
    // `accept_release` then lets the version go down as well as up.
    const bool leave_prerelease = !beta && self->version_.find('-') != std::string::npos;
    const bool manual = trigger == UpdateTrigger::Manual;
    if (manual)
        self->emit_progress("checking");
    update_log()->info("Checking for updates (channel: {}, {})", beta ? "beta" : "stable", to_string(trigger));

    const std::string address = feed_address(beta, feed_override());
    if (auto parsed = ov::backend::check_url(address); !parsed)
        co_return std::unexpected("bad feed URL: " + parsed.error());
    const auto& installer = self->plugin_;
    if (!installer)
        co_return std::unexpected(std::string("other"));
    auto built =
        installer->builder()
            .pubkey(std::move(key))
            .endpoints({address})
            .version_comparator([leave_prerelease](const plugin::Version& running, const plugin::Version& remote) {
                return accept_release(leave_prerelease, running, remote);
            })
            .build();
    if (!built)
        co_return std::unexpected(describe_update_error(built.error()));
    // The jobs below capture copies of this updater and of the update, so they don't depend on
    // locals of this coroutine.
    const plugin::Updater updater = *built;

    auto check = [updater] { return updater.check(); };
    auto checking = self->runtime_.spawn_blocking(check);
    auto checked = co_await std::move(checking);
    if (!checked)
        co_return std::unexpected(describe_update_error(checked.error()));
    // Two layers: the outer one held an error or an answer, and the answer itself may be empty,
    // meaning that the feed has nothing to offer.
    if (!*checked) {
        update_log()->info("No update available");
        if (manual)
            self->emit_progress("idle");
        co_return std::expected<void, std::string>();
    }
    const plugin::Update update = **checked;
    // A copy that cannot replace itself downloads nothing: the user is told
    // once where to get the new version instead.
    if (auto installable = installer->can_install(); !installable) {
        bool first = false;
        {
            std::lock_guard lock(state.mutex);
            // `second` is true just for the insertion that added the version, so a later check in
            // the same run that finds it again stays quiet.
            first = state.offered_versions.insert(update.version).second;
        }
        // Told once per version, also across runs: a modal notice at every start would be a nag.
        first = first && !update_announced(self->product_folder_, update.version);
        update_log()->info("Update available ({}), but this installation cannot update itself ({}){}", update.version,
                           installable.error().detail, first ? "; telling the user where to get it" : "");
        // Spawned, not awaited: the notice waits for dictation to end and for the user, and
        // awaiting it would keep `check_running` set and block further checks all that time.
        if (first)
            self->runtime_.spawn(announce_update(self, update.version));
        if (manual)
            self->emit_progress("idle");
        co_return std::expected<void, std::string>();
    }
    update_log()->info("Update available; downloading in background ({})", update.version);
    {
        std::lock_guard lock(state.mutex);
        // Stays set if the download fails or throws, which is how `run_check` tells a failed
        // download from a failed check.
        state.download_running = true;
    }
    if (manual)
        self->emit_progress("downloading", 0u);

    // Shared so that copies of the callback add to the same byte count; with a counter held by
    // value, each copy would start from zero.
    auto progress = std::make_shared<DownloadProgress>();
    auto on_chunk = [weak = self->weak_from_this(), progress, manual](std::size_t length,
                                                                      std::optional<std::uint64_t> total) {
        // Counts every piece before the conditions below, although just manual checks send the
        // result to the page.
        const auto percent = progress->add(length, total);
        if (auto self = weak.lock(); self && percent && manual)
            self->emit_progress("downloading", *percent);
    };
    auto download = [updater, update, on_chunk] { return updater.download(update, on_chunk, [] {}); };
    auto downloading = self->runtime_.spawn_blocking(download);
    auto bytes = co_await std::move(downloading);
    if (!bytes)
        co_return std::unexpected(describe_update_error(bytes.error()));

    update_log()->info("Update downloaded; will install on quit ({})", update.version);
    if (manual)
        self->emit_progress("done");
    {
        // Both changes share one lock, so no reader sees the download ended without its package.
        // The package is also in place before `run_check` frees the check slot, which leaves no
        // gap for a second download of the same version.
        std::lock_guard lock(state.mutex);
        state.download_running = false;
        state.pending = PendingUpdate{.update = update, .bytes = std::move(*bytes)};
    }
    bool offered = false;
    {
        // Looks without inserting. `defer_restart` makes the mark itself, and would take the
        // version as already offered and return at once if it were added here.
        std::lock_guard lock(state.mutex);
        offered = state.offered_versions.contains(update.version);
    }
    if (!offered)
        self->runtime_.spawn(defer_restart(self, update.version));
    co_return std::expected<void, std::string>();
}

// Runs one check from claim to report. Standard exceptions become error texts, so they take the
// same path as returned errors and the slot is freed for the next check.
asio::awaitable<void> Updater::run_check(std::shared_ptr<Updater> self, std::string key, UpdateTrigger trigger)
{
    auto& state = self->state_;
    std::expected<void, std::string> outcome;
    try {
        auto checking = check_and_download(self, std::move(key), trigger);
        outcome = co_await std::move(checking);
    } catch (const std::exception& e) {
        outcome = std::unexpected(std::string(e.what()));
    }
    {
        // Freed before the failure is reported, so an open failure dialog doesn't hold up the next
        // check.
        std::lock_guard lock(state.mutex);
        state.check_running = false;
    }
    if (outcome)
        co_return;

    if (trigger == UpdateTrigger::Manual)
        self->emit_progress("error");
    bool downloading = false;
    bool show_dialog = false;
    {
        std::lock_guard lock(state.mutex);
        // Reads and resets the flag in one step; left set, it would make the next failed check
        // look like a failed download.
        downloading = std::exchange(state.download_running, false);
        // A scheduled check that fails before its download, say because the network is down, is
        // logged and shows nothing. A failed download or a manual check opens the dialog, unless
        // an earlier failure in this run already did.
        if ((downloading || trigger == UpdateTrigger::Manual) && !state.failure_dialog_shown) {
            state.failure_dialog_shown = true;
            show_dialog = true;
        }
    }
    if (downloading)
        update_log()->error("Update download failed on {} ({}) [{}]", self->version_, outcome.error(), ov::Code::Upd02);
    else
        update_log()->error("Update check failed on {} ({}) [{}]", self->version_, outcome.error(), ov::Code::Upd01);
    if (show_dialog)
        self->runtime_.spawn(show_failure_dialog(self));
}

// Jobs and awaited calls are named first: g++ 12 may destroy temporaries of a
// co_await expression twice.
asio::awaitable<void> Updater::show_failure_dialog(std::shared_ptr<Updater> self)
{
    auto job = [self] { show_update_failed_dialog(*self->port_, self->version_); };
    auto showing = self->runtime_.spawn_blocking(job);
    co_await std::move(showing);
}

// Dialogs never interrupt a dictation.
asio::awaitable<void> Updater::wait_until_dictation_idle(std::shared_ptr<Updater> self)
{
    // Tests before sleeping, so an idle application goes on at once; otherwise a dialog can come
    // up to 30 seconds after the dictation ends.
    while (self->port_->dictation_busy())
        co_await ov::core::async::sleep_for(kIdlePoll);
}

asio::awaitable<void> Updater::defer_restart(std::shared_ptr<Updater> self, std::string version)
{
    auto idle = wait_until_dictation_idle(self);
    co_await std::move(idle);
    {
        // Marked after the wait and before the dialog: if two offers for one version were waiting,
        // the second finds the mark and ends.
        std::lock_guard lock(self->state_.mutex);
        if (!self->state_.offered_versions.insert(version).second)
            co_return;
    }
    const std::string message = fmt::format("Orvane {} is ready.", version);
    // Just 0 means "restart now". Starting from 1, and going back to it after an exception, makes
    // a dialog that failed count as "later".
    std::size_t answer = 1;
    try {
        auto offer = [self, message] { return offer_restart_after_update(*self->port_, message); };
        auto offering = self->runtime_.spawn_blocking(offer);
        answer = co_await std::move(offering);
    } catch (const std::exception&) {
        answer = 1;
    }
    // Nothing needs undoing here, since the package is still in `state_.pending` for the quit to
    // install.
    if (answer != 0) {
        update_log()->info("Restart deferred; update installs on quit ({})", version);
        co_return;
    }
    update_log()->info("Restarting to install update {}", version);
    auto install = [self] { return self->install_pending(); };
    auto installing = self->runtime_.spawn_blocking(install);
    // False when the install failed, or when the quit took the package first; in both cases no
    // restart is asked for.
    const bool installed = co_await std::move(installing);
    if (!installed)
        co_return;
    self->port_->quit_for_restart();
}

// Once dictation is idle, tells that `version` is out and where to get it,
// and remembers in the product folder that it told.
asio::awaitable<void> Updater::announce_update(std::shared_ptr<Updater> self, std::string version)
{
    auto idle = wait_until_dictation_idle(self);
    co_await std::move(idle);
    try {
        auto show = [self, version] {
            // Kept before the dialog shows: a quit while it is open still counts as told.
            if (auto kept = remember_update_announced(self->product_folder_, version); !kept)
                update_log()->warn("Could not remember the update notice ({}); the next start tells again",
                                   kept.error());
            show_update_available_dialog(*self->port_, version, self->version_);
        };
        auto showing = self->runtime_.spawn_blocking(show);
        co_await std::move(showing);
    } catch (const std::exception&) {
        // Nothing more to tell.
    }
}

// Blocks while the plug-in installs, which is why `defer_restart` runs it as a blocking job.
bool Updater::install_pending()
{
    std::optional<PendingUpdate> pending;
    {
        std::lock_guard lock(state_.mutex);
        // Moves the package out under the lock, so two callers can't install it twice, and the
        // install itself runs unlocked. The emptied slot also lets `check` start again.
        pending = std::exchange(state_.pending, std::nullopt);
    }
    if (!pending)
        return false;
    // This error stands when there is no plug-in to overwrite it, so that case is logged like a
    // failed install.
    std::expected<void, plugin::UpdaterError> installed = std::unexpected(plugin::UpdaterError{.detail = "no updater"});
    if (plugin_)
        installed = plugin_->install(pending->update, pending->bytes);
    pending.reset(); // the package's bytes go in every case
    if (installed)
        return true;
    // The package is gone, but its version stays in `offered_versions` if it was offered: when a
    // later check downloads it again, it waits for the quit without a second offer.
    update_log()->error("Update install failed ({}) [{}]", describe_update_error(installed.error()), ov::Code::Upd03);
    return false;
}

} // namespace ov::app::updater
