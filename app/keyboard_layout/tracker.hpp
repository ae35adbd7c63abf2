#pragma once

// Keeps the keyboard layout's language up to date for the language setting
// "keyboard": one refresh at a time asks the platform on a blocking worker.
// A refresh that waited takes the answer of a read that began after it was
// asked for; a read begun earlier may predate the layout switch that caused
// the request, so it reads again.

#include "app/recording/keyboard_language_port.hpp"
#include "core/async/async_mutex.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "platform/desktop_context.hpp"

#include <nlohmann/json.hpp>

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ov::app::keyboard_layout {

struct TrackerParts {
    ov::core::async::Runtime* runtime = nullptr;
    std::shared_ptr<ov::core::ConfigManager> settings;
    // The platform's answer; blocking, run on the blocking pool.
    std::function<std::optional<std::string>()> language_from_layout = [] { return std::optional<std::string>(); };
    // Replaces the application's last seen language; true when it changed.
    std::function<bool(const std::optional<std::string>&)> store_language;
    // "keyboard-language-changed" to the main page, through its queue.
    std::function<void(nlohmann::ordered_json payload)> emit_changed = [](nlohmann::ordered_json) {};
    std::function<void()> refresh_tray_menu = [] {};
};

class KeyboardLanguageTracker final : public recording::KeyboardLanguagePort,
                                      public std::enable_shared_from_this<KeyboardLanguageTracker> {
public:
    static std::shared_ptr<KeyboardLanguageTracker> create(TrackerParts parts);

    // One refresh; its answer is the language after it, or the one a refresh
    // that finished while this one waited found.
    asio::awaitable<std::optional<std::string>> keyboard_layout_task();

    // Starts a refresh and returns at once; nobody waits for it.
    void spawn_keyboard_language_refresh() override;
    // A refresh waited for from a plain thread (not a runtime worker).
    void refresh_keyboard_language() override;
    std::optional<std::string> wait_keyboard_language();

    // Starts the watchers through `start`, keeping them for the tracker's
    // life; each burst of layout switches spawns a refresh. The callback
    // holds the tracker weakly.
    using StartWatchers = std::function<std::unique_ptr<ov::platform::LayoutWatchers>(std::function<void()> on_change)>;
    void start_keyboard_layout_watch(const StartWatchers& start);

    // Refreshes waiting behind the running one.
    std::size_t waiting_refreshes() const { return refresh_lock_.waiting(); }

private:
    explicit KeyboardLanguageTracker(TrackerParts parts) : parts_(std::move(parts)) {}

    TrackerParts parts_;
    ov::core::async::AsyncMutex refresh_lock_;
    std::atomic<std::uint64_t> requests_{0}; // refreshes asked for so far
    std::uint64_t covered_ = 0;              // under refresh_lock_: requests the last read began after
    std::mutex last_mutex_;
    std::optional<std::string> last_; // what the last refresh answered
    std::mutex watchers_mutex_;
    std::unique_ptr<ov::platform::LayoutWatchers> watchers_;
};

} // namespace ov::app::keyboard_layout
