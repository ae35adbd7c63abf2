#pragma once

// Update checks against the signed release feed: when they run (once at
// start-up and every four hours while automatic updates are on, and on a change
// of the release channel), the feed address and the version rule, the
// download in the background with progress for the main page, and the
// failures. A verified package waits in `UpdateState` until it is installed.

#include "app/update_state.hpp"
#include "webview/updater/version.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace ov::webview {
class Application;
}

namespace ov::app {

struct App;

inline constexpr auto kUpdateCheckInterval = std::chrono::seconds(14400);

// The update plug-in, registered by the run function outside Flatpak and Snap,
// with the application's version and, when it runs from one, its AppImage.
void register_updater(ov::webview::Application& application, const std::string& version);

// Starts one check unless one runs or an update is pending; never inside a sandbox.
void start_update_check(const std::shared_ptr<App>& app, UpdateTrigger trigger);
// Start-up: one check at once when automatic updates are on, then one every `kUpdateCheckInterval`.
void start_update_checks(const std::shared_ptr<App>& app);
asio::awaitable<void> run_update_check(std::shared_ptr<App> app, std::string key, UpdateTrigger trigger);
asio::awaitable<std::expected<void, std::string>> check_and_download_update(std::shared_ptr<App> app, std::string key,
                                                                            UpdateTrigger trigger);

// Whether the remote release counts as an update of the running version.
bool accept_release(bool leave_prerelease, const ov::webview::updater::Version& running,
                    const ov::webview::updater::Version& remote);

// The feed address: `override_url` (the test builds' ORVANE_UPDATE_FEED_URL)
// when given, else the built-in feed of the channel.
std::string feed_address(bool beta_channel, const std::optional<std::string>& override_url);

// Turns the download's pieces into whole percentages, each reported once.
class DownloadProgress {
public:
    // The percentage to report after this piece, if there is a new one.
    std::optional<unsigned> add(std::size_t chunk_length, std::optional<std::uint64_t> total_length);

private:
    std::uint64_t downloaded_ = 0;
    std::optional<unsigned> last_{};
};

} // namespace ov::app
