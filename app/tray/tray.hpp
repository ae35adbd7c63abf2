#pragma once

// The tray as one subsystem: the icon once the main thread has made it,
// whether it was made and whether the desktop shows it, and its menu, built
// from a snapshot of the settings and of what its neighbours report and built
// again after each change of the Menu settings topic. A chosen item goes to
// the neighbours; the tray knows nothing of what the items do.

#include "app/tray/handle.hpp"
#include "app/tray/library.hpp"
#include "app/tray/menu_model.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "core/env/environment.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ov::app::tray {

// What the menu shows that the settings do not hold, and what a chosen item
// does; each default shows or does nothing.
struct TrayNeighbours {
    std::function<std::optional<std::string>()> keyboard_language = [] { return std::optional<std::string>(); };
    // (device identifier, label), as last listed.
    std::function<std::vector<std::pair<std::string, std::string>>()> microphones = [] {
        return std::vector<std::pair<std::string, std::string>>();
    };
    // Whether a kept take can be sent again. Called with no lock held: reading
    // the kept take may drop a stale one, which refreshes this menu.
    std::function<bool()> can_retry = [] { return false; };
    // Main thread: the item chosen.
    std::function<void(const TrayMenuId&)> chosen = [](const TrayMenuId&) {};
};

// The desktop the icon goes on; the real one unless a test stands in for it.
struct TrayDesktop {
    std::function<std::optional<TrayLibrary>()> load_library = [] { return load_tray_library(); };
    std::function<std::expected<std::filesystem::path, std::error_code>()> icon_folder = [] {
        return make_tray_icon_folder(ov::env::process_environment());
    };
    std::function<bool()> host_present = [] { return status_notifier_host_present(); };
};

class Tray : public std::enable_shared_from_this<Tray> {
public:
    // Follows the Menu settings topic from now on, for as long as the tray lives.
    static std::shared_ptr<Tray> create(ov::core::async::Runtime& runtime,
                                        std::shared_ptr<ov::core::ConfigManager> settings, TrayNeighbours neighbours,
                                        TrayDesktop desktop = {});

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Main thread, once at start-up: the icon with the menu of a fresh
    // snapshot, then whether the desktop's tray shows it. Each failure (no
    // library, no icon, no tray host) is logged.
    void make_icon();

    // Any thread: whether the icon was made, and whether the desktop shows it.
    bool made() const { return made_; }
    bool shown() const { return shown_; }

    // What the menu shows now, read from the settings and the neighbours.
    TrayMenuState snapshot() const;
    // Rebuilds the menu from a fresh snapshot; any thread. Nothing before the icon exists.
    void refresh_menu();
    // Main thread: the recording image or the idle one. Nothing before the icon exists.
    void show_recording(bool recording);
    // Main thread: the item a menu event names goes to the neighbours; an unknown or disabled one is dropped.
    void choose(std::string_view identifier);

private:
    Tray(std::shared_ptr<ov::core::ConfigManager> settings, TrayNeighbours neighbours, TrayDesktop desktop);

    std::shared_ptr<TrayHandle> handle() const;

    // The library, loaded once by whoever asks first: the blocking pool, from the tray's
    // creation on, or make_icon when the pool has not got to it yet.
    struct LoadedLibrary {
        std::function<std::optional<TrayLibrary>()> load;
        std::once_flag once;
        std::optional<TrayLibrary> library;

        const std::optional<TrayLibrary>& get()
        {
            std::call_once(once, [this] { library = load(); });
            return library;
        }
    };

    const std::shared_ptr<ov::core::ConfigManager> settings_;
    const TrayNeighbours neighbours_;
    const TrayDesktop desktop_;
    const std::shared_ptr<LoadedLibrary> library_;
    mutable std::mutex handle_mutex_;
    std::shared_ptr<TrayHandle> handle_; // under handle_mutex_; set once by make_icon
    std::atomic<bool> made_{false};
    std::atomic<bool> shown_{false};
};

} // namespace ov::app::tray
