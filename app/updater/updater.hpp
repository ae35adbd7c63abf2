#pragma once

// The update checks against the signed release feed as one subsystem: when
// they run (once at start-up and every four hours while automatic updates are
// on, and on a change of the release channel), the download in the background
// with progress for the main page, the restart offer once dictation is idle,
// the failures, and the install of a verified package at the quit.

#include "app/updater/port.hpp"
#include "app/updater/state.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "webview/application.hpp"
#include "webview/updater/updater.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app::updater {

inline constexpr auto kUpdateCheckInterval = std::chrono::seconds(14400);

// The update plug-in, registered by the run function outside Flatpak and Snap,
// with the application's version, the build's update-signature key and, when
// it runs from one, its AppImage.
void register_plugin(ov::webview::Application& application, const std::string& version, const std::string& public_key);

class Updater : public std::enable_shared_from_this<Updater> {
public:
    struct Dependencies {
        ov::core::async::Runtime& runtime;
        std::shared_ptr<ov::core::ConfigManager> settings;
        // The registered plug-in that checks, downloads and installs; none inside a sandbox.
        std::shared_ptr<ov::webview::updater::UpdaterPlugin> plugin;
        std::filesystem::path product_folder;
        std::string version;    // the running version
        std::string public_key; // the build's update-signature key
        std::shared_ptr<UpdaterPort> port;
    };

    explicit Updater(Dependencies dependencies);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Start-up: one check at once when automatic updates are on, then one every `kUpdateCheckInterval`.
    void start();
    // Starts one check unless one runs or an update is pending; never inside a sandbox.
    void check(UpdateTrigger trigger);
    // The quit's step: takes the pending update, if any, and installs it; true
    // when one was taken and installed. Only the first caller finds the update.
    bool install_pending();

private:
    // The coroutines hold the updater while they run.
    static asio::awaitable<void> run_check(std::shared_ptr<Updater> self, std::string key, UpdateTrigger trigger);
    static asio::awaitable<std::expected<void, std::string>> check_and_download(std::shared_ptr<Updater> self,
                                                                                std::string key, UpdateTrigger trigger);
    static asio::awaitable<void> check_loop(std::weak_ptr<Updater> weak);
    static asio::awaitable<void> wait_until_dictation_idle(std::shared_ptr<Updater> self);
    static asio::awaitable<void> defer_restart(std::shared_ptr<Updater> self, std::string version);
    static asio::awaitable<void> announce_update(std::shared_ptr<Updater> self, std::string version);
    static asio::awaitable<void> show_failure_dialog(std::shared_ptr<Updater> self);
    void emit_progress(std::string_view status, std::optional<unsigned> percent = std::nullopt);

    ov::core::async::Runtime& runtime_;
    std::shared_ptr<ov::core::ConfigManager> settings_;
    std::shared_ptr<ov::webview::updater::UpdaterPlugin> plugin_;
    std::filesystem::path product_folder_;
    std::string version_;
    std::string public_key_;
    std::shared_ptr<UpdaterPort> port_;
    UpdateState state_;
    // Each "off" reason is logged once per run.
    std::atomic<bool> sandbox_logged_{false};
    std::atomic<bool> no_feed_logged_{false};
};

} // namespace ov::app::updater
