#include "app/startup.hpp"

#include "app/app_state.hpp"
#include "app/autostart.hpp"
#include "app/main_window.hpp"
#include "app/sandbox.hpp"
#include "core/async/one_shot.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "platform/linux/environment.hpp"
#include "webview/main_thread.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionFallbackFile = "supabase-session-v1.json";

std::string kernel_release()
{
    utsname name{};
    if (::uname(&name) != 0)
        return {};
    return ov::text::to_valid_utf8(name.release);
}

std::string clipboard_kind(const ov::platform::SessionInfo& session)
{
    if (!session.is_wayland)
        return "x11";
    if (!session.display || session.native_wayland_ui)
        return "data-control";
    return "xwayland";
}

} // namespace

bool launched_at_login(const std::vector<std::string>& args)
{
    return std::ranges::find(args, "--autostart") != args.end();
}

bool check_input_device_access()
{
    if (::access("/dev/uinput", W_OK) != 0 || ::access("/dev/input", R_OK | X_OK) != 0)
        return false;
    std::error_code ec;
    bool any = false;
    for (const auto& entry : fs::directory_iterator("/dev/input", ec)) {
        if (!entry.path().filename().string().starts_with("event"))
            continue;
        any = true;
        if (::access(entry.path().c_str(), R_OK) != 0)
            return false;
    }
    return any;
}

nlohmann::ordered_json startup_summary(const StartupFacts& f)
{
    nlohmann::ordered_json summary;
    summary["channel"] = f.channel;
    summary["os"] = "linux";
    summary["osVersion"] = f.os_version;
    summary["arch"] = "x64";
    summary["launch"] = f.autostart_launch ? "login" : "manual";
    summary["signedIn"] = f.signed_in;
    summary["autoUpdates"] = f.auto_updates;
    summary["hotkeyMode"] = f.toggle_hotkey ? "toggle" : "hold";
    summary["signInStorage"] = f.sign_in_in_keyring ? "keyring" : "file";
    summary["tray"] = f.tray_unavailable ? "unavailable" : "available";
    summary["displayServer"] = f.session.session_type;
    summary["desktop"] = f.session.desktop;
    summary["uiMode"] = !f.session.is_wayland ? "x11" : f.session.native_wayland_ui ? "native" : "xwayland";
    if (f.session.is_wayland)
        summary["waylandInput"] = f.wayland_input_ready ? "ready" : "missing";
    summary["clipboard"] = clipboard_kind(f.session);
    return summary;
}

asio::awaitable<void> finish_startup(std::shared_ptr<App> app)
{
    static const auto log = ov::log::get("orvane_lib::startup");

    // The main thread makes the main window; without a tray yet, nobody could reach a hidden
    // window otherwise, so the tray counts as unavailable.
    auto [sender, receiver] = ov::core::async::OneShot<bool>::channel();
    auto reply = std::make_shared<decltype(sender)>(std::move(sender));
    ov::webview::post_to_main([app, reply] {
        if (auto made = ensure_main_window(*app); !made)
            ov::log::get("orvane_lib::main_window")->error("Main window could not be opened ({}) [E-WIN-01]",
                                                           made.error());
        app->tray_unavailable = !app->tray_created;
        reply->send(app->tray_unavailable.load());
    });
    const bool tray_unavailable = (co_await receiver.recv()).value_or(false);

    const auto settings = app->settings->user_config();
    const bool at_login = launched_at_login(app->launch_args);
    const SandboxKind sandbox = detect_sandbox();
    StartupFacts facts{
        .channel = std::string(settings.releaseChannel == ov::core::ReleaseChannel::Beta ? "beta" : "stable"),
        .os_version = kernel_release(),
        .autostart_launch = at_login,
        .signed_in = app->auth && app->auth->session_state().has_session(),
        .auto_updates = settings.automaticUpdatesEnabled && sandbox == SandboxKind::None,
        .toggle_hotkey = settings.toggleRecordingHotkey,
        .sign_in_in_keyring = !fs::exists(app->product_folder / kSessionFallbackFile),
        .tray_unavailable = tray_unavailable,
        .session = app->session,
        .wayland_input_ready = app->session.is_wayland && check_input_device_access(),
    };
    log->info("Orvane {} started {}", app->version, startup_summary(facts).dump());

    if (ov::platform::env_text("ORVANE_FORCE_SHOW") == "1")
        show_main_window(app, "init-force-show");
    else if (!at_login && tray_unavailable)
        show_main_window(app, "init-tray-unavailable");

    // Inside Flatpak an "off" at start-up asks nothing of the portal.
    const bool launch_at_login = app->settings->user_config().launchAtStartup;
    if (launch_at_login || sandbox != SandboxKind::Flatpak)
        co_await app->runtime.spawn_blocking([launch_at_login] { write_autostart_entry(launch_at_login); });
}

} // namespace orvane::app
