#include "app/update_restart.hpp"

#include "app/app_state.hpp"
#include "app/dialogs.hpp"
#include "app/host/external.hpp"
#include "app/recording/controller.hpp"
#include "app/update_install.hpp"
#include "core/async/timeout.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace ov::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdlePoll = 30s;
constexpr std::string_view kDownloadPage = "https://orvane.com/download";
// {"version": "<the last version told of>"}, private to the user.
constexpr const char* kUpdateNoticeName = "update-notice.json";
constexpr std::size_t kMaxUpdateNoticeBytes = 4096;

const auto& restart_log()
{
    static const auto log = ov::log::get("orvane_lib::updater");
    return log;
}

// Recording, starting a recording, or a take still being processed.
bool dictation_busy(App& app)
{
    auto controller = app.recording_controller.get();
    if (!controller)
        return false;
    const auto& c = *controller;
    return c.is_recording() || c.is_recording_starting() || c.is_processing_previous();
}

// Dialogs never interrupt a dictation.
asio::awaitable<void> wait_until_dictation_idle(App& app)
{
    while (dictation_busy(app))
        co_await ov::core::async::sleep_for(kIdlePoll);
}

// A dialog whose first button opens the download page in the browser.
void offer_download_page(App& app, std::string message, std::string detail)
{
    const std::size_t answer = show_dialog(app, {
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

void mark_quitting_for_update_restart(App& app)
{
    if (!app.quitting.exchange(true))
        ov::log::get("orvane_lib::app")->info("Quitting ({})", "update restart");
}

std::size_t offer_restart_after_update(App& app, const std::string& message)
{
    return show_dialog(app, {
                                .title = "Update ready",
                                .message = message,
                                .detail = "The update has been downloaded. Restart now to finish installing, or it "
                                          "will be applied the next time you quit.",
                                .buttons = {"Restart now", "Later"},
                                .default_button = 0,
                                .kind = ov::webview::DialogKind::Info,
                            });
}

asio::awaitable<void> defer_restart(std::shared_ptr<App> app, std::string version)
{
    auto idle = wait_until_dictation_idle(*app);
    co_await std::move(idle);
    {
        std::lock_guard lock(app->update_state.mutex);
        if (!app->update_state.offered_versions.insert(version).second)
            co_return;
    }
    const std::string message = fmt::format("Orvane {} is ready.", version);
    std::size_t answer = 1;
    try {
        // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
        auto offer = [app, message] { return offer_restart_after_update(*app, message); };
        auto offering = app->runtime.spawn_blocking(offer);
        answer = co_await std::move(offering);
    } catch (const std::exception&) {
        answer = 1;
    }
    if (answer != 0) {
        restart_log()->info("Restart deferred; update installs on quit ({})", version);
        co_return;
    }
    restart_log()->info("Restarting to install update {}", version);
    auto install = [app] { return install_pending_update(*app); };
    auto installing = app->runtime.spawn_blocking(install);
    const bool installed = co_await std::move(installing);
    if (!installed)
        co_return;
    mark_quitting_for_update_restart(*app);
    app->application.request_restart();
}

void show_update_failed_dialog(std::shared_ptr<App> app)
{
    offer_download_page(*app, "Orvane could not update automatically.",
                        fmt::format("You're on version {}. Download the latest version from the Orvane website to "
                                    "update manually.",
                                    app->version));
}

void show_update_available_dialog(std::shared_ptr<App> app, const std::string& version)
{
    offer_download_page(*app, fmt::format("Orvane {} is available.", version),
                        fmt::format("You're on version {}. This copy of Orvane cannot update itself; download the new "
                                    "version from the Orvane website.",
                                    app->version));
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

asio::awaitable<void> announce_update(std::shared_ptr<App> app, std::string version)
{
    auto idle = wait_until_dictation_idle(*app);
    co_await std::move(idle);
    try {
        // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
        auto show = [app, version] {
            // Kept before the dialog shows: a quit while it is open still counts as told.
            if (auto kept =
                    ov::core::write_atomic(app->product_folder / kUpdateNoticeName,
                                           nlohmann::json{{"version", version}}.dump(), ov::core::FileAccess::Private);
                !kept)
                restart_log()->warn("Could not remember the update notice ({}); the next start tells again",
                                    kept.error().message());
            show_update_available_dialog(app, version);
        };
        auto showing = app->runtime.spawn_blocking(show);
        co_await std::move(showing);
    } catch (const std::exception&) {
        // Nothing more to tell.
    }
}

} // namespace ov::app
