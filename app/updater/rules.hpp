#pragma once

// The update checks' pure rules: which release counts as an update, where the
// feed is, the download's percentages and the short reason of a failure.

#include "webview/updater/updater.hpp"
#include "webview/updater/version.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ov::app::updater {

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

// The short reason every update log line carries.
std::string describe_update_error(const ov::webview::updater::UpdaterError& error);

} // namespace ov::app::updater
