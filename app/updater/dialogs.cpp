#include "app/updater/dialogs.hpp"

#include "app/host/external.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/json/bounded_parse.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ov::app::updater {

namespace {

constexpr std::string_view kDownloadPage = "https://orvane.com/download";
// {"version": "<the last version told of>"}, private to the user.
constexpr const char* kUpdateNoticeName = "update-notice.json";
constexpr std::size_t kMaxUpdateNoticeBytes = 4096;

// A dialog whose first button opens the download page in the browser.
void offer_download_page(UpdaterPort& port, std::string message, std::string detail)
{
    const std::size_t answer = port.show_dialog({
        .title = "Update available",
        .message = std::move(message),
        .detail = std::move(detail),
        .buttons = {"Open download page", "Later"},
        .default_button = 0,
        .kind = ov::webview::DialogKind::Info,
    });
    if (answer == 0)
        host::open_link_if_allowed(kDownloadPage);
}

} // namespace

std::size_t offer_restart_after_update(UpdaterPort& port, const std::string& message)
{
    return port.show_dialog({
        .title = "Update ready",
        .message = message,
        .detail = "The update has been downloaded. Restart now to finish installing, or it "
                  "will be applied the next time you quit.",
        .buttons = {"Restart now", "Later"},
        .default_button = 0,
        .kind = ov::webview::DialogKind::Info,
    });
}

void show_update_failed_dialog(UpdaterPort& port, const std::string& running_version)
{
    offer_download_page(port, "Orvane could not update automatically.",
                        fmt::format("You're on version {}. Download the latest version from the Orvane website to "
                                    "update manually.",
                                    running_version));
}

void show_update_available_dialog(UpdaterPort& port, const std::string& version, const std::string& running_version)
{
    offer_download_page(port, fmt::format("Orvane {} is available.", version),
                        fmt::format("You're on version {}. This copy of Orvane cannot update itself; download the new "
                                    "version from the Orvane website.",
                                    running_version));
}

bool update_announced(const std::filesystem::path& product_folder, std::string_view version)
{
    const auto text = ov::core::read_utf8_file(product_folder / kUpdateNoticeName, kMaxUpdateNoticeBytes);
    if (!text)
        return false;
    const auto parsed = ov::json::parse<nlohmann::json>(*text);
    if (!parsed || !parsed->is_object())
        return false;
    const auto told = parsed->find("version");
    return told != parsed->end() && told->is_string() && told->get<std::string>() == version;
}

std::expected<void, std::string> remember_update_announced(const std::filesystem::path& product_folder,
                                                           const std::string& version)
{
    if (auto kept = ov::core::write_atomic(product_folder / kUpdateNoticeName,
                                           nlohmann::json{{"version", version}}.dump(), ov::core::FileAccess::Private);
        !kept)
        return std::unexpected(kept.error().message());
    return {};
}

} // namespace ov::app::updater
