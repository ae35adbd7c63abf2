/*
 * Joins the library, the native icon and the menu model into one object that lives from start-up
 * on. create starts loading the library on the blocking pool and subscribes to settings changes;
 * make_icon later builds the icon on the main thread and publishes its handle under the mutex.
 * After that a refresh takes a snapshot on the calling thread and posts the finished items to the
 * main thread, where the native menu is replaced. Chosen items come back through choose, which
 * parses their text and passes them to the neighbours.
 */
#include "app/tray/tray.hpp"

#include "core/base/error.hpp"
#include "core/config/policy.hpp"
#include "core/config/settings_follower.hpp"
#include "core/log/log.hpp"
#include "webview/main_thread.hpp"

#include <utility>

namespace ov::app::tray {

namespace {

const auto& tray_setup_log()
{
    static const auto log = ov::log::get("orvane_lib::tray");
    return log;
}

} // namespace

std::shared_ptr<Tray> Tray::create(ov::core::async::Runtime& runtime, std::shared_ptr<ov::core::ConfigManager> settings,
                                   TrayNeighbours neighbours, TrayDesktop desktop)
{
    // The constructor is private, so std::make_shared cannot be used. The object must be owned by
    // a shared pointer before make_icon runs, since weak_from_this depends on it.
    std::shared_ptr<Tray> tray(new Tray(std::move(settings), std::move(neighbours), std::move(desktop)));
    // Loading the library is the slow part of making the icon, and nothing of it shows: it
    // starts now, off the main thread, while the rest of set-up goes on.
    runtime.spawn(runtime.spawn_blocking([library = tray->library_] { library->get(); }));
    ov::core::follow_settings(runtime, *tray->settings_, ov::core::SettingsTopic::Menu, std::weak_ptr<Tray>(tray),
                              [](Tray& tray, const ov::core::SettingsChange&) { tray.refresh_menu(); });
    return tray;
}

// library_ copies its loader out of desktop_, so desktop_ must stay declared before library_ in
// the class.
Tray::Tray(std::shared_ptr<ov::core::ConfigManager> settings, TrayNeighbours neighbours, TrayDesktop desktop)
    : settings_(std::move(settings)),
      neighbours_(std::move(neighbours)),
      desktop_(std::move(desktop)),
      library_(std::make_shared<LoadedLibrary>(desktop_.load_library))
{
}

void Tray::make_icon()
{
    const auto& log = tray_setup_log();
    // Waits if the pool is in the middle of loading, and loads right here if it has not begun.
    const auto& library = library_->get();
    if (!library) {
        log->warn("No tray icon: system tray library (libayatana-appindicator3) not installed [{}]", ov::Code::Win19);
        return;
    }
    const auto menu = build_tray_menu(snapshot());
    auto folder = desktop_.icon_folder();
    // A weak reference, because the tray owns the handle and the handle keeps this callback: a
    // strong one would be a cycle that frees neither.
    auto chosen = [weak = weak_from_this()](std::string_view identifier) {
        if (auto tray = weak.lock())
            tray->choose(identifier);
    };
    auto made = folder ? TrayHandle::create(*library, *folder, menu, std::move(chosen))
                       : std::unexpected("no folder for the tray images: " + folder.error().message());
    if (!made) {
        log->error("Tray icon could not be created [{}]", ov::Code::Win18);
        log->debug("Tray icon: {}", made.error());
        return;
    }
    {
        // Any thread may ask for the handle, so it is stored under the mutex; made_ is set only
        // after it is in place.
        std::lock_guard lock(handle_mutex_);
        handle_ = std::move(*made);
    }
    made_ = true;
    if (desktop_.host_present())
        shown_ = true;
    else
        log->info("No system tray on this desktop; tray icon hidden [{}]", ov::Code::Win20);
}

std::shared_ptr<TrayHandle> Tray::handle() const
{
    std::lock_guard lock(handle_mutex_);
    return handle_;
}

TrayMenuState Tray::snapshot() const
{
    TrayMenuState state;
    auto& settings = *settings_;
    state.language = settings.get_language_setting();
    state.favorites = ov::core::dedupe_favorite_languages(settings.get_favorite_languages());
    state.keyboard_language = neighbours_.keyboard_language();
    state.tone = settings.get_tone_preset();
    state.microphones = neighbours_.microphones();
    state.input_device = settings.get_input_device();
    state.can_retry = neighbours_.can_retry();
    return state;
}

void Tray::refresh_menu()
{
    auto handle = this->handle();
    if (!handle)
        return;
    // No lock is held while the snapshot is taken, as can_retry may call back into refresh_menu.
    // The posted task owns both the handle and the items, so they last until it has run.
    auto items = std::make_shared<std::vector<TrayMenuItem>>(build_tray_menu(snapshot()));
    ov::webview::post_to_main([handle, items] { handle->replace_menu(*items); });
}

void Tray::show_recording(bool recording)
{
    if (auto handle = this->handle())
        handle->show_recording(recording);
}

void Tray::choose(std::string_view identifier)
{
    if (const auto id = parse_tray_menu_id(identifier))
        neighbours_.chosen(*id);
}

} // namespace ov::app::tray
