/*
 * Keeps one window labelled "main" and brings it in front of the user. show() posts open() to the
 * main thread, where ensure() finds the window or makes it hidden, so its background and position
 * are settled before it appears. Short timers then undo the temporary stick and keep-above, and on
 * a session without the native Wayland UI a third one rebuilds a window that never became visible.
 * Timers and posts hold weak pointers and look the window up again, since either may be gone by
 * then. A close hides the window or quits, and an ended web process reloads the page unless the
 * last reload was too recent.
 */
#include "app/window/main_window.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "core/base/owned.hpp"
#include "webview/main_thread.hpp"
#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
#include "core/env/environment.hpp"
#include "webview/page_storage_seed.hpp"
#endif

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <functional>

#include <gdk/gdk.h>

#include <algorithm>
#include <utility>

namespace ov::app::window {

namespace {

constexpr int kMainWidth = 960;
constexpr int kMainMinWidth = 780;
constexpr int kMainMinHeight = 580;
// Also the height used when no primary monitor is known. It must not drop below kMainMinHeight, as
// std::clamp is undefined with reversed bounds.
constexpr int kMainMaxHeight = 846;

const auto& window_log()
{
    static const auto log = ov::log::get("orvane_lib::main_window");
    return log;
}

// The primary monitor's work area (without panels and docks), in logical
// pixels; none when no monitor is the primary one.
std::optional<int> primary_work_area_height()
{
    // A missing display ends like a missing primary monitor, in nullopt, which
    // main_window_height() turns into its largest height.
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor)
        return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area.height;
}

// The test build's hooks for the main page. ORVANE_TEST_PAGE_STORAGE seeds the
// page's storage. In a WebDriver session, the commands the page sends are
// listed in `window.__orvaneSentCommands` ({name, args}, in order), and a
// session that stored "orvane.holdReady" = "1" has its page's own first ready
// report held back, so a test can look at the page before the native side
// releases its events. Only there, as the list keeps every command whole and
// the page sends its whole history after every take.
std::string main_page_start_script([[maybe_unused]] bool driven)
{
#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
    const auto seed = ov::env::env_text("ORVANE_TEST_PAGE_STORAGE");
    const std::string seeding = seed ? ov::webview::page_storage_seed_script(*seed) : std::string();
    // Outside a driven session the page gets the storage seed alone, so its message channel stays
    // untouched.
    if (!driven)
        return seeding;
    // The wrapper records each command before deciding whether to hold it, so a held ready report
    // is still listed. The held one is answered with "null", the reply of a command that returned
    // nothing, and only the first is held; a later "renderer_ready" goes through. postMessage is
    // bound to its channel because the native method needs that receiver.
    return seeding + R"js((() => {
  const channel = window.webkit?.messageHandlers?.orvane;
  if (!channel) return;
  const sent = [];
  Object.defineProperty(window, "__orvaneSentCommands", { value: sent });
  const holding = sessionStorage.getItem("orvane.holdReady") === "1";
  const send = channel.postMessage.bind(channel);
  let held = false;
  channel.postMessage = (message) => {
    const { name, args } = JSON.parse(message);
    sent.push({ name, args });
    if (holding && !held && name === "renderer_ready") {
      held = true;
      return Promise.resolve("null");
    }
    return send(message);
  };
})();)js";
#else
    return {};
#endif
}

// The colour behind the page until it paints, in the window and its web view,
// so a dark desktop sees no white flash.
void paint_background(const ov::core::ConfigManager& settings, ov::webview::Window& window)
{
    bool dark = false;
    switch (settings.user_config().appearance) {
    case ov::core::Appearance::Dark:
        dark = true;
        break;
    case ov::core::Appearance::Light:
        break;
    // Any other setting follows the desktop: dark when GTK prefers it or when the theme name ends
    // in "-dark", so "Adwaita-dark" counts and "Adwaita" does not. Without GtkSettings both values
    // keep their initial state and the result is light.
    default: {
        gboolean prefer_dark = FALSE;
        gchar* theme = nullptr;
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
        // g_object_get hands out a copy of the string, which has to be freed here.
        ov::Owned<gchar, g_free> owned(theme);
        dark = prefer_dark || (theme && std::string_view(theme).ends_with("-dark"));
    }
    }
    const GdkRGBA colour = dark ? GdkRGBA{11 / 255.0, 11 / 255.0, 13 / 255.0, 1.0}
                                : GdkRGBA{251 / 255.0, 248 / 255.0, 254 / 255.0, 1.0};
    window.set_background_color(colour);
}

} // namespace

int main_window_height(std::optional<int> work_area_height)
{
    if (!work_area_height)
        return kMainMaxHeight;
    // The 24 pixels are the margin left free in the work area. A work area of 800 gives 776, one
    // of 1080 gives 1056 and is cut to 846, and one of 500 gives 476 and is raised to 580, taller
    // than the area itself.
    return std::clamp(*work_area_height - 24, kMainMinHeight, kMainMaxHeight);
}

MainWindow::MainWindow(ov::webview::Framework& framework, ov::platform::SessionInfo session,
                       std::shared_ptr<ov::core::ConfigManager> settings, MainPageEvents& events,
                       MainWindowNeighbours neighbours)
    : framework_(framework),
      session_(std::move(session)),
      settings_(std::move(settings)),
      events_(events),
      neighbours_(std::move(neighbours))
{
}

// The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr is
// needed all the same, because show() and open() rely on weak_from_this().
std::shared_ptr<MainWindow> MainWindow::create(ov::webview::Framework& framework, ov::platform::SessionInfo session,
                                               std::shared_ptr<ov::core::ConfigManager> settings,
                                               MainPageEvents& events, MainWindowNeighbours neighbours)
{
    return std::shared_ptr<MainWindow>(
        new MainWindow(framework, std::move(session), std::move(settings), events, std::move(neighbours)));
}

// Returns the existing window untouched when there is one. Otherwise the new window stays hidden
// until open() or present_again() shows it, and a failure is passed on for the caller to log.
std::expected<ov::webview::Window*, std::string> MainWindow::ensure()
{
    if (auto* window = framework_.find_window("main"))
        return window;
    // Tiling compositors size windows themselves; a minimum only fights them.
    const auto kind = session_.desktop_kind;
    const bool tiling = kind == ov::platform::DesktopKind::Hyprland || kind == ov::platform::DesktopKind::Sway ||
                        kind == ov::platform::DesktopKind::OtherWlroots;
    auto made = framework_.create_window({
        .label = "main",
        .title = "Orvane",
        .page = "index.html",
        .width = kMainWidth,
        .height = main_window_height(primary_work_area_height()),
        .min_size = tiling ? std::nullopt : std::optional(std::pair{kMainMinWidth, kMainMinHeight}),
        .visible = false,
        .start_script = main_page_start_script(framework_.config().automation),
        // Start-up waits for the window to be made, not for the engine's processes its first load starts.
        .load_later = true,
    });
    if (!made)
        return made;
    // A new web view has no reload behind it.
    last_reload_.reset();
    // Done while the window is still hidden, so its first frame already has the right colour.
    paint_background(*settings_, **made);
    return made;
}

namespace {

constexpr auto kLoadWatchdog = std::chrono::seconds(10);
constexpr guint kKeepAboveMs = 350;
constexpr guint kUnstickMs = 250;
constexpr guint kReopenCheckMs = 400;

using Step = std::function<void(ov::webview::Window&)>;

// Runs `step` on the main window after `delay`, if the subsystem and its window are still there.
void later_on_main_window(std::weak_ptr<MainWindow> owner, ov::webview::Framework& framework, guint delay_ms, Step step)
{
    // Owned by the GLib source: the destroy notify at the end deletes it whether the timer fired
    // or was removed earlier.
    struct Pending {
        std::weak_ptr<MainWindow> owner;
        ov::webview::Framework& framework;
        Step step;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        +[](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            // The owner is locked before the framework reference is used, and the window is looked
            // up by label when the timer fires. A window destroyed in the meantime is skipped, and
            // one rebuilt under the same label receives the step instead.
            if (auto owner = pending->owner.lock())
                if (auto* window = pending->framework.find_window("main"))
                    pending->step(*window);
            return G_SOURCE_REMOVE;
        },
        new Pending{std::move(owner), framework, std::move(step)},
        +[](gpointer data) { delete static_cast<Pending*>(data); });
}

GdkMonitor* monitor_of(GtkWindow* window)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!display)
        return nullptr;
    // Only a realized window has a GdkWindow to locate. Before that, or when no monitor is found
    // for it, the first monitor stands in, and null means there is no monitor at all.
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)))
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, native))
            return monitor;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Scales position and size alike: 960 by 846 at (100, 50) with scale 2 becomes 1920 by 1692 at
// (200, 100). Negative sizes become 0, since the cast to unsigned would turn them into huge ones.
ScreenRect physical(const GdkRectangle& logical, int scale)
{
    return {logical.x * scale, logical.y * scale, static_cast<std::uint32_t>(std::max(0, logical.width * scale)),
            static_cast<std::uint32_t>(std::max(0, logical.height * scale))};
}

std::vector<ScreenRect> monitor_rects(GdkDisplay* display)
{
    std::vector<ScreenRect> monitors;
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        monitors.push_back(physical(area, gdk_monitor_get_scale_factor(monitor)));
    }
    return monitors;
}

// A window left outside every monitor (a monitor unplugged since) comes back to the middle of one.
void bring_on_screen(GtkWindow* window)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    const ScreenRect rect = physical({x, y, width, height}, scale);
    if (overlaps_a_monitor(rect, monitor_rects(display)))
        return;
    GdkMonitor* monitor = monitor_of(window);
    if (!monitor)
        return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Centres in logical pixels, unlike the check above. On a 1920 by 1080 monitor starting at x =
    // 1920, a 960 by 846 window moves to x = 1920 + 480 = 2400 and y = 117.
    gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Marks the window as just used by the user, with the X server's own time, since window managers
// may refuse focus to a window whose user time looks old. It needs a realized window, so callers
// run it after show(). Elsewhere it returns GDK_CURRENT_TIME, which present() receives instead.
guint32 stamp_x11_user_time(GtkWindow* window)
{
#ifdef GDK_WINDOWING_X11
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native && GDK_IS_X11_WINDOW(native)) {
        const guint32 now = gdk_x11_get_server_time(native);
        gdk_x11_window_set_user_time(native, now);
        return now;
    }
#endif
    (void)window;
    return GDK_CURRENT_TIME;
}

} // namespace

// Second attempt after open() found its window still invisible. It maximizes without looking at
// whether this was the first show, and it starts no new check, so a window that fails again is not
// rebuilt in a loop.
void MainWindow::present_again()
{
    auto made = ensure();
    if (!made) {
        window_log()->error("Main window could not be reopened [{}]", ov::Code::Win04);
        return;
    }
    ov::webview::Window& window = **made;
    window.show();
    const guint32 time = stamp_x11_user_time(window.gtk_window());
    gtk_window_maximize(window.gtk_window());
    window.present(time);
}

void MainWindow::open(const std::string& reason, bool first)
{
    // Asked again here because quitting may have begun between show() posting this call and the
    // main thread running it.
    if (neighbours_.quitting())
        return;
    auto made = ensure();
    if (!made) {
        window_log()->error("Main window could not be opened ({}) [{}]", made.error(), ov::Code::Win01);
        return;
    }
    ov::webview::Window& window = **made;
    GtkWindow* gtk = window.gtk_window();
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(gtk));
    const bool minimized = native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED);
    // Read before show() below, which would make it true. The stick, the first sizing and the
    // timers depend on the window having been hidden.
    const bool visible = window.visible();

    if (minimized)
        gtk_window_deiconify(gtk);
    // Runs before the window is shown, so the user does not see it jump from an unreachable place.
    bring_on_screen(gtk);
    if (!visible) {
        // Sticky for a moment, so it opens on the workspace the user is on.
        gtk_window_stick(gtk);
        if (first)
            if (GdkMonitor* monitor = monitor_of(gtk)) {
                GdkRectangle area{};
                gdk_monitor_get_workarea(monitor, &area);
                // Gives the window the size of the work area before it is maximized below, so that
                // step changes its size little.
                gtk_window_resize(gtk, area.width, area.height);
            }
    }
    window.show();
    const guint32 time = stamp_x11_user_time(gtk);
    if (first && !gtk_window_is_maximized(gtk))
        gtk_window_maximize(gtk);
    window.present(time);

    if (!visible) {
        // Lifts the window over the others while it appears. The timer below takes this back after
        // 350 ms, and without it the window would stay on top for good.
        gtk_window_set_keep_above(gtk, TRUE);
        const std::weak_ptr<MainWindow> self = weak_from_this();
        later_on_main_window(self, framework_, kKeepAboveMs,
                             [](ov::webview::Window& w) { gtk_window_set_keep_above(w.gtk_window(), FALSE); });
        later_on_main_window(self, framework_, kUnstickMs,
                             [](ov::webview::Window& w) { gtk_window_unstick(w.gtk_window()); });
        if (!session_.native_wayland_ui)
            later_on_main_window(self, framework_, kReopenCheckMs, [self, reason](ov::webview::Window& w) {
                // The weak pointer is locked again because this step may outlive other owners.
                // Quitting or a window that became visible ends the check, so a normal show does
                // nothing here.
                auto owner = self.lock();
                if (!owner || owner->neighbours_.quitting() || w.visible())
                    return;
                window_log()->warn("Main window did not appear ({}); reopening it [{}]", reason, ov::Code::Win03);
                // A fresh window with a fresh web view, once per show.
                owner->framework_.destroy_window("main");
                // Posted instead of called directly, so the replacement is made after this
                // callback has returned and `w`, which refers to the destroyed window, is no
                // longer in use.
                ov::webview::post_to_main([self] {
                    if (auto owner = self.lock())
                        owner->present_again();
                });
            });
    }
}

bool overlaps_a_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors)
{
    // Widened to 64 bits because a 32-bit x plus an unsigned width can exceed either type. The
    // strict comparisons leave touching edges out: a window at x = 1920 does not overlap a monitor
    // spanning 0 to 1920.
    const auto right = [](const ScreenRect& r) { return std::int64_t{r.x} + r.width; };
    const auto bottom = [](const ScreenRect& r) { return std::int64_t{r.y} + r.height; };
    return std::ranges::any_of(monitors, [&](const ScreenRect& m) {
        return right(window) > m.x && bottom(window) > m.y && right(m) > window.x && bottom(m) > window.y;
    });
}

void MainWindow::show(std::string_view reason)
{
    if (neighbours_.quitting())
        return;
    // The atomic exchange lets exactly one call see false, even when threads race, so one show
    // alone gets the first-time sizing. The flag is spent here, before open() is known to succeed.
    const bool first = !shown_once_.exchange(true);
    window_log()->debug("Showing the main window ({})", reason);
    // The reason is copied into a string because the caller's text may be gone when the post runs.
    // The weak pointer keeps a pending post from prolonging the window's life.
    ov::webview::post_to_main([self = weak_from_this(), reason = std::string(reason), first] {
        if (auto owner = self.lock())
            owner->open(reason, first);
    });
}

bool MainWindow::loaded() const
{
    return events_.ready();
}

asio::awaitable<void> MainWindow::watch_load(std::weak_ptr<MainWindow> window)
{
    // During the wait the coroutine holds only the weak pointer, so it does not keep the subsystem
    // alive for ten seconds.
    asio::steady_timer timer(co_await asio::this_coro::executor, kLoadWatchdog);
    co_await timer.async_wait(asio::use_awaitable);
    if (const auto owner = window.lock(); owner && !owner->loaded())
        ov::log::get("orvane_lib::startup")
            ->warn("Main window did not finish loading within {} s [{}]", kLoadWatchdog.count(), ov::Code::Win24);
}

bool MainWindow::on_close(std::string_view label)
{
    if (label != "main")
        return false;
    // A tray that is really shown, or GNOME on Wayland, whose launcher brings the
    // window back through a later launch, can reach a hidden window.
    const bool tray_shown = neighbours_.tray_shown();
    const bool gnome_wayland = session_.is_wayland && session_.desktop_kind == ov::platform::DesktopKind::Gnome;
    // Once quitting has begun the window is no longer hidden and the close goes on to quit(), even
    // with a tray shown.
    if (!neighbours_.quitting() && (tray_shown || gnome_wayland)) {
        if (auto* window = framework_.find_window("main"))
            window->hide();
        return true;
    }
    neighbours_.quit("main window closed");
    return true;
}

void MainWindow::on_page_process_ended(std::string_view label, std::string_view reason)
{
    static constexpr auto kCrashLoop = std::chrono::seconds(10);
    if (label != "main")
        return;
    auto* window = framework_.find_window("main");
    if (!window)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Measured from the last reload, not the last failure. With a reload at 0 s, an end at 4 s is
    // logged and the page stays down, while an end at 12 s reloads it again. The refused case
    // leaves last_reload_ unchanged.
    if (last_reload_ && now - *last_reload_ < kCrashLoop) {
        window_log()->error("Main window page stopped again ({}); not reloading it [{}]", reason, ov::Code::Win27);
        return;
    }
    window_log()->warn("Main window page stopped ({}); reloading it [{}]", reason, ov::Code::Win27);
    last_reload_ = now;
    window->reload();
}

} // namespace ov::app::window
