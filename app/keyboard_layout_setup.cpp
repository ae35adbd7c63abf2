/*
 * Wires the keyboard language tracker to the application and starts it. The tracker reaches the
 * application through callbacks: one reads the platform, one stores the language and reports a
 * change, and the last two pass that change on to the page and the tray. Start-up spawns a first
 * refresh, then starts the layout watchers on a named worker thread.
 */
#include "app/keyboard_layout_setup.hpp"
#include "core/base/error.hpp"

#include "app/app_state.hpp"
#include "app/keyboard_layout/tracker.hpp"
#include "app/tray/tray.hpp"
#include "platform/platform_integration.hpp"
#include "core/async/workers.hpp"
#include "core/log/log.hpp"

namespace ov::app {

std::shared_ptr<keyboard_layout::KeyboardLanguageTracker> make_keyboard_language(const std::shared_ptr<App>& app)
{
    // The callbacks that need the application hold it weakly, so the tracker does not keep it
    // alive. The runtime is a plain pointer and must outlive the tracker; the platform is copied
    // here, so it has to be set already.
    const std::weak_ptr<App> weak = app;
    auto tracker = keyboard_layout::KeyboardLanguageTracker::create({
        .runtime = &app->runtime,
        .settings = app->settings,
        .language_from_layout = [platform = app->platform] { return platform->language_from_layout(); },
        .store_language =
            [weak](const std::optional<std::string>& language) {
                auto app = weak.lock();
                // Reporting no change also keeps the tracker from emitting the event and
                // refreshing the tray.
                if (!app)
                    return false;
                // Comparison and replacement share one lock, so a reader or another writer under
                // it cannot come between them.
                std::lock_guard lock(app->keyboard_language_mutex);
                if (app->keyboard_language == language)
                    return false;
                app->keyboard_language = language;
                return true;
            },
        .emit_changed =
            [weak](nlohmann::ordered_json payload) {
                if (auto app = weak.lock())
                    app->main_page_events.emit("keyboard-language-changed", std::move(payload));
            },
        .refresh_tray_menu =
            [weak] {
                auto app = weak.lock();
                if (auto tray = app ? app->tray.get() : nullptr)
                    tray->refresh_menu();
            },
    });
    return tracker;
}

void start_keyboard_language_tracking(const std::shared_ptr<keyboard_layout::KeyboardLanguageTracker>& tracker,
                                      std::shared_ptr<ov::platform::PlatformIntegration> platform)
{
    // Spawned before the watchers, so the language is still looked up once if their thread cannot
    // start.
    tracker->spawn_keyboard_language_refresh();
    const std::weak_ptr<keyboard_layout::KeyboardLanguageTracker> weak = tracker;
    const bool started =
        ov::core::async::process_workers().start("ov-keyboard-layout", [weak, platform = std::move(platform)] {
            // The strong reference lasts just for the start; a tracker already gone means no
            // watchers.
            if (auto tracker = weak.lock())
                tracker->start_keyboard_layout_watch([&platform](std::function<void()> on_change) {
                    return platform->start_layout_watchers(std::move(on_change));
                });
        });
    if (!started)
        ov::log::get("orvane_lib::keyboard")
            ->warn("Keyboard language tracking unavailable this session ({}) [{}]", "the system refused a new thread",
                   ov::Code::Start03);
}

} // namespace ov::app
