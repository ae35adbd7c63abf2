/*
 * Compares versions, builds the feed address and words failures as plain functions of their
 * arguments; the running byte count and last percentage in DownloadProgress are the state kept
 * between calls.
 */
#include "app/updater/rules.hpp"

#include "backend/errors.hpp"
#include "core/fs/io_error.hpp"

#include <string_view>

namespace ov::app::updater {

namespace {

namespace plugin = ov::webview::updater;

constexpr std::string_view kFeedFilePrefix = "orvane-";

} // namespace

bool accept_release(bool leave_prerelease, const plugin::Version& running, const plugin::Version& remote)
{
    // Leaving a prerelease accepts any different version, even a lower one: 2.1.0-beta.3 takes
    // 2.0.9, which the comparison below refuses.
    if (leave_prerelease)
        return plugin::compare_with_build(remote, running) != 0;
    return plugin::compare_with_build(remote, running) > 0;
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
    // The piece is already counted here; a zero total would divide by zero below.
    if (!total_length || *total_length == 0)
        return std::nullopt;
    // Rounds down: 50 of 400 bytes give 12, and at 51 the result is still 12, so nothing is
    // reported.
    const auto percent = static_cast<unsigned>(downloaded_ * 100 / *total_length);
    if (last_ == percent)
        return std::nullopt;
    last_ = percent;
    return percent;
}

std::string describe_update_error(const plugin::UpdaterError& error)
{
    using plugin::UpdaterErrorKind;
    switch (error.kind) {
    case UpdaterErrorKind::Io: return "file error: " + ov::core::io_error_kind_text(error.io);
    // An Http error that carries no details reads as a network failure.
    case UpdaterErrorKind::Http: return error.http ? ov::backend::http_error_kind(*error.http) : "network";
    case UpdaterErrorKind::Network: return "network";
    case UpdaterErrorKind::Signature: return "signature invalid";
    case UpdaterErrorKind::Other: return "other";
    }
    return "other";
}

} // namespace ov::app::updater
