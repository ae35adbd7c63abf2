/*
 * Carries out the separate steps of start-up and reports their outcome in one log line.
 * start_desktop_on_main_thread posts the window, tray and hotkey work to the main thread and hands
 * back a receiver for the tray answer; log_startup_summary and show_main_window_at_start take such
 * an answer as tray_unavailable. Work that can wait, the desktop entry index and the indicator,
 * sleeps in spawned coroutines first. A window that cannot be made or a sign-in that is slow to
 * return is logged, and start-up goes on.
 */
#include "app/startup.hpp"
#include "core/base/error.hpp"

#include "app/app_state.hpp"
#include "app/indicator/handle.hpp"
#include "app/indicator/window_control.hpp"
#include "app/window/main_window.hpp"
#include "app/host/paths.hpp"
#include "app/tray/tray.hpp"
#include "app/host/sandbox.hpp"
#include "core/async/one_shot.hpp"
#include "core/async/timeout.hpp"
#include "core/log/log.hpp"
#include "core/env/environment.hpp"
#include "platform/atspi/bus.hpp"
#include "platform/focused_app/desktop_entries.hpp"
#include "platform/system/input_access.hpp"
#include "platform/system/os_info.hpp"
#include "webview/main_thread.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ranges>
#include <string_view>
#include <thread>

namespace ov::app {

namespace fs = std::filesystem;

namespace {

constexpr auto kRestoreWait = std::chrono::milliseconds(2500);
constexpr auto kIndicatorPrepareDelay = std::chrono::seconds(1);
// Soon after start, so that the first dictation's application already has its name.
constexpr auto kDesktopEntriesDelay = std::chrono::seconds(2);

const auto& startup_log()
{
    static const auto log = ov::log::get("orvane_lib::startup");
    return log;
}

asio::awaitable<void> refresh_desktop_entries_later()
{
    co_await ov::core::async::sleep_for(kDesktopEntriesDelay);
    ov::platform::focused_app::refresh_desktop_entry_index();
}

// The pointer is taken by value because the coroutine outlives the call that spawns it, and it is
// weak so that the one-second sleep does not keep the application alive.
asio::awaitable<void> prepare_indicator_later(std::weak_ptr<App> weak)
{
    co_await ov::core::async::sleep_for(kIndicatorPrepareDelay);
    auto app = weak.lock();
    if (!app || app->quitting)
        co_return;
    ov::webview::post_to_main([weak] {
        // Checked again here: quitting may begin between the post and the moment the main thread
        // runs it.
        if (auto app = weak.lock(); app && !app->quitting)
            indicator_handle(*app).post([](indicator::IndicatorState& s) { indicator::prepare_indicator_at_start(s); });
    });
}

std::string clipboard_kind(const ov::platform::SessionInfo& session)
{
    if (!session.is_wayland)
        return "x11";
    // A Wayland session with a display and no native UI gives "xwayland"; with native_wayland_ui
    // set, or without a display, it gives "data-control".
    if (!session.display || session.native_wayland_ui)
        return "data-control";
    return "xwayland";
}

// The desktop names of the session without the separators of names that are
// not there: "gnome:" gives "gnome", ":" gives "".
std::string desktop_name_text(std::string_view joined)
{
    std::string out;
    for (const auto piece : std::views::split(joined, ':')) {
        if (piece.empty())
            continue;
        // The separator goes in only once a piece has been kept: "a::b" splits into "a", "" and
        // "b" and comes out as "a:b".
        if (!out.empty())
            out += ':';
        out.append(piece.begin(), piece.end());
    }
    return out;
}

} // namespace

bool launched_at_login(const std::vector<std::string>& args)
{
    return std::ranges::find(args, "--autostart") != args.end();
}

nlohmann::ordered_json startup_summary(const StartupFacts& f)
{
    // ordered_json keeps the order of insertion, where plain json would sort the keys, so the
    // order of these statements is the order in the log.
    nlohmann::ordered_json summary;
    summary["channel"] = f.channel;
    summary["os"] = "linux";
    summary["osVersion"] = f.os_version;
    summary["arch"] = ov::platform::system::build_target_arch();
    summary["launch"] = f.autostart_launch ? "login" : "manual";
    summary["signedIn"] = f.signed_in;
    summary["autoUpdates"] = f.auto_updates;
    summary["hotkeyMode"] = f.toggle_hotkey ? "toggle" : "hold";
    summary["signInStorage"] = f.sign_in_in_keyring ? "keyring" : "file";
    summary["tray"] = f.tray_unavailable ? "unavailable" : "available";
    summary["displayServer"] = f.session.session_type;
    summary["desktop"] = desktop_name_text(f.session.desktop);
    summary["uiMode"] = !f.session.is_wayland ? "x11" : f.session.native_wayland_ui ? "native" : "xwayland";
    if (f.session.is_wayland)
        summary["waylandInput"] = f.wayland_input_ready ? "ready" : "missing";
    summary["clipboard"] = clipboard_kind(f.session);
    return summary;
}

std::string startup_summary_text(const StartupFacts& facts)
{
    // A log line never ends start-up: a text that is not UTF-8 is written repaired.
    return startup_summary(facts).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool setup_tray_and_windows(const std::shared_ptr<App>& app)
{
    const auto window = app->main_window.get();
    // A missing window takes the same path as a failed ensure(): it is logged, and the tray is
    // still set up.
    if (auto made = window ? window->ensure() : std::unexpected(std::string("not set up")); !made)
        startup_log()->error("Main window could not be created at startup [{}]", ov::Code::Start01);

    // Set-up makes the tray; a state without one has no tray to show.
    const auto tray = app->tray.get();
    if (!tray)
        return true;
    // shown() is asked only after make_icon(), and its answer is turned round, since true means no
    // usable tray here.
    tray->make_icon();
    return !tray->shown();
}

void refresh_desktop_entries_soon(ov::core::async::Runtime& runtime)
{
    runtime.spawn(refresh_desktop_entries_later());
}

void switch_on_accessibility()
{
    ov::platform::atspi::enable_atspi();
}

ov::core::async::OneShot<bool>::Receiver start_desktop_on_main_thread(const std::shared_ptr<App>& app,
                                                                      std::function<void()> start_hotkeys)
{
    // The main thread answers whether a tray is really there before it goes on with the hotkeys.
    auto [sender, receiver] = ov::core::async::OneShot<bool>::channel();
    // The shared pointer lets the callback be copied even where the sender can only be moved.
    auto reply = std::make_shared<decltype(sender)>(std::move(sender));
    ov::webview::post_to_main([app, reply, start_hotkeys = std::move(start_hotkeys)] {
        // The answer goes out before the hotkeys start, so whoever waits for it does not wait for
        // them too.
        reply->send(setup_tray_and_windows(app));
        start_hotkeys();
        // The indicator is prepared a little later, off the start-up path.
        app->runtime.spawn(prepare_indicator_later(app));
    });
    // receiver is a structured binding, which a plain return would not move from, so the move is
    // spelled out.
    return std::move(receiver);
}

asio::awaitable<void> wait_for_saved_sign_in(App& app)
{
    if (!app.auth)
        co_return;
    auto wait = [auth = app.auth] { return auth->wait_restore_finished_for(kRestoreWait); };
    // The wait blocks a worker thread while this coroutine is suspended. A false result only
    // brings the warning.
    if (!co_await app.runtime.spawn_blocking(wait))
        ov::log::get("orvane_lib::account")
            ->warn("Sign-in restore took longer than {} ms; continuing startup [{}]", kRestoreWait.count(),
                   ov::Code::Acc01);
}

void log_startup_summary(const App& app, bool at_login, host::SandboxKind sandbox, bool tray_unavailable)
{
    const auto settings = app.settings->user_config();
    StartupFacts facts{
        .channel = std::string(settings.releaseChannel == ov::core::ReleaseChannel::Beta ? "beta" : "stable"),
        .os_version = ov::platform::system::kernel_release(),
        .autostart_launch = at_login,
        .signed_in = app.auth && app.auth->session_state().has_session(),
        .auto_updates = settings.automaticUpdatesEnabled && sandbox == host::SandboxKind::None,
        .toggle_hotkey = settings.toggleRecordingHotkey,
        .sign_in_in_keyring = app.auth && app.auth->store().sign_in_storage() == "keyring",
        .tray_unavailable = tray_unavailable,
        .session = app.session,
        .wayland_input_ready = app.session.is_wayland && ov::platform::system::check_input_device_access(),
    };
    startup_log()->info("Orvane {} started {}", app.version, startup_summary_text(facts));
}

void show_main_window_at_start(const std::shared_ptr<App>& app, bool at_login, bool tray_unavailable)
{
    const auto window = app->main_window.get();
    if (!window)
        return;
    // The override comes first and holds even for a launch at login. Without it, a login start
    // with no tray does not show the window here, and neither does a manual start with a tray.
    if (ov::env::env_text("ORVANE_FORCE_SHOW") == "1")
        window->show("init-force-show");
    else if (!at_login && tray_unavailable)
        window->show("init-tray-unavailable");
}

} // namespace ov::app
