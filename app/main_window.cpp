/*
 * Creates, shows, hides and revives the main window. A request to show it may come from elsewhere,
 * but the work is posted to the main thread, where the window is found or built hidden, moved back
 * onto a monitor if needed, and presented. Short timers then undo the temporary window states and
 * check that the window really appeared. Closing it either hides it or asks for a quit, depending
 * on whether the user has a way to bring it back. A page whose process ends is reloaded, unless it
 * ended shortly before as well. Delayed steps look the window up again by its label, since it may
 * have been destroyed or replaced meanwhile.
 */
#include "app/main_window.hpp"
#include "core/base/error.hpp"

#include "app/app_state.hpp"
#include "core/log/log.hpp"
#include "app/events.hpp"
#include "app/quit_request.hpp"
#include "app/tray/tray.hpp"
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

namespace ov::app {

namespace {

constexpr int kMainWidth = 960;
constexpr int kMainMinWidth = 780;
constexpr int kMainMinHeight = 580;
// Also the height used when the work area is unknown.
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
    GdkDisplay* display = gdk_display_get_default();
    // Without a display there is no monitor to ask either; both cases end in an empty result, and
    // main_window_height then picks its default.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor)
        return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area.height;
}

// The test build's hooks for the main page: the commands the page sends are
// listed in `window.__orvaneSentCommands` ({name, args}, in order), and a
// session that stored "orvane.holdReady" = "1" has its page's own first ready
// report held back, so a test can look at the page before the native side
// releases its events. ORVANE_TEST_PAGE_STORAGE seeds the page's storage.
std::string main_page_start_script()
{
#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
    const auto seed = ov::env::env_text("ORVANE_TEST_PAGE_STORAGE");
    // The seed script comes first, so the page's storage is filled before the hooks below read
    // from it.
    return (seed ? ov::webview::page_storage_seed_script(*seed) : std::string()) + R"js((() => {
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
void paint_background(App& app, ov::webview::Window& window)
{
    bool dark = false;
    // An explicit dark or light setting decides alone; any other value follows the desktop's GTK
    // settings.
    switch (app.settings->user_config().appearance) {
    case ov::core::Appearance::Dark:
        dark = true;
        break;
    case ov::core::Appearance::Light:
        break;
    default: {
        // These defaults stand when there are no GTK settings, which gives the light colour.
        gboolean prefer_dark = FALSE;
        gchar* theme = nullptr;
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
        // g_object_get hands over a copy of the theme name, which has to be freed here.
        ov::Owned<gchar, g_free> owned(theme);
        // Either sign is enough: the preference flag, or a theme name such as "Adwaita-dark".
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
    // Leaves 24 pixels of the work area free, within the limits: 800 gives 776, 1080 gives 1056
    // and is cut to 846, 600 gives 576 and is raised to 580.
    return std::clamp(*work_area_height - 24, kMainMinHeight, kMainMaxHeight);
}

// Gives the existing window or builds a new one, which stays hidden until the caller shows it. The
// framework keeps the window, so the pointer is good only until "main" is destroyed.
std::expected<ov::webview::Window*, std::string> ensure_main_window(App& app)
{
    if (auto* window = app.framework.find_window("main"))
        return window;
    // Tiling compositors size windows themselves; a minimum only fights them.
    const auto kind = app.session.desktop_kind;
    const bool tiling = kind == ov::platform::DesktopKind::Hyprland || kind == ov::platform::DesktopKind::Sway ||
                        kind == ov::platform::DesktopKind::OtherWlroots;
    auto made = app.framework.create_window({
        .label = "main",
        .title = "Orvane",
        .page = "index.html",
        .width = kMainWidth,
        .height = main_window_height(primary_work_area_height()),
        .min_size = tiling ? std::nullopt : std::optional(std::pair{kMainMinWidth, kMainMinHeight}),
        .visible = false,
        .start_script = main_page_start_script(),
        // Start-up waits for the window to be made, not for the engine's processes its first load starts.
        .load_later = true,
    });
    if (!made)
        return made;
    paint_background(app, **made);
    return made;
}

namespace {

constexpr auto kLoadWatchdog = std::chrono::seconds(10);
// The three delays count from the same show. The reopen check comes last, after the sticky and
// keep-above states have been taken back, so it does not destroy a window that those steps still
// have to reach.
constexpr guint kKeepAboveMs = 350;
constexpr guint kUnstickMs = 250;
constexpr guint kReopenCheckMs = 400;

struct ShowRequest {
    // Weak, so a show still waiting in the queue does not keep the application alive.
    std::weak_ptr<App> app;
    std::string reason;
    bool first = false;
    bool native_wayland = false;
};

// Runs `step` on the main window after `delay`, if the window and the application are still there.
void later_on_main_window(const std::weak_ptr<App>& app, guint delay_ms, std::function<void(App&, ov::webview::Window&)> step)
{
    struct Pending {
        std::weak_ptr<App> app;
        std::function<void(App&, ov::webview::Window&)> step;
    };
    // GLib owns Pending and frees it through the last argument once the source is gone. The
    // callback runs once, since it returns G_SOURCE_REMOVE, and looks up both application and
    // window only then.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        +[](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            if (auto app = pending->app.lock())
                if (auto* window = app->framework.find_window("main"))
                    pending->step(*app, *window);
            return G_SOURCE_REMOVE;
        },
        new Pending{app, std::move(step)}, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

// The monitor the window is on, or the first one while the window has no native window yet. Null
// only when there is no display or no monitor.
GdkMonitor* monitor_of(GtkWindow* window)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!display)
        return nullptr;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)))
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, native))
            return monitor;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Turns logical pixels into device pixels: 960 by 580 at (100, 50) with scale 2 becomes 1920 by
// 1160 at (200, 100). A negative size becomes 0 before the cast, which would otherwise turn it
// into a huge unsigned number.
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
        // Monitors can differ in scale, so each rectangle uses its own monitor's factor.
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
    // Any overlap leaves the window where it is, even if most of it lies outside.
    if (overlaps_a_monitor(rect, monitor_rects(display)))
        return;
    GdkMonitor* monitor = monitor_of(window);
    if (!monitor)
        return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Centres in logical pixels, as gtk_window_move expects. On a 1920 by 1080 monitor that starts
    // at x 1920, a window of 960 by 846 goes to (2400, 117).
    gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Marks the window as just used by the user, with the X server's own time, and returns that time
// for the present call. X11 window managers compare such times to decide whether a window may take
// the focus. Elsewhere, or before the window has a native one, GDK_CURRENT_TIME is returned.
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

// The second half of a reopen. It sets no timers and no further check, so a replacement that fails
// to appear is not replaced again.
void present_main_window(App& app)
{
    auto made = ensure_main_window(app);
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

void open_main_window(const ShowRequest& request)
{
    auto app = request.app.lock();
    // The show was posted, so the application may have gone or begun to quit since it was asked
    // for.
    if (!app || app->quitting)
        return;
    auto made = ensure_main_window(*app);
    if (!made) {
        window_log()->error("Main window could not be opened ({}) [{}]", made.error(), ov::Code::Win01);
        return;
    }
    ov::webview::Window& window = **made;
    GtkWindow* gtk = window.gtk_window();
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(gtk));
    const bool minimized = native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED);
    // Read before anything below changes it: show() would make it true, and both the sticky and
    // keep-above steps are meant for a window that was hidden.
    const bool visible = window.visible();

    if (minimized)
        gtk_window_deiconify(gtk);
    bring_on_screen(gtk);
    if (!visible) {
        // Sticky for a moment, so it opens on the workspace the user is on.
        gtk_window_stick(gtk);
        if (request.first)
            if (GdkMonitor* monitor = monitor_of(gtk)) {
                GdkRectangle area{};
                gdk_monitor_get_workarea(monitor, &area);
                // On the first show the window already has the work area's size before it is asked
                // to maximize.
                gtk_window_resize(gtk, area.width, area.height);
            }
    }
    window.show();
    // Taken after show(), because a window without a native one has nothing to stamp.
    const guint32 time = stamp_x11_user_time(gtk);
    if (request.first && !gtk_window_is_maximized(gtk))
        gtk_window_maximize(gtk);
    window.present(time);

    if (!visible) {
        // Raises the window above the others for a moment; the timer below takes this back after
        // 350 ms.
        gtk_window_set_keep_above(gtk, TRUE);
        later_on_main_window(request.app, kKeepAboveMs,
                             [](App&, ov::webview::Window& w) { gtk_window_set_keep_above(w.gtk_window(), FALSE); });
        later_on_main_window(request.app, kUnstickMs,
                             [](App&, ov::webview::Window& w) { gtk_window_unstick(w.gtk_window()); });
        // The check for a window that did not appear is left out on native Wayland.
        if (!request.native_wayland)
            later_on_main_window(request.app, kReopenCheckMs, [reason = request.reason](App& app, ov::webview::Window& w) {
                // A window that is visible by now needs nothing, and one missing during a quit is
                // meant to be gone.
                if (app.quitting || w.visible())
                    return;
                window_log()->warn("Main window did not appear ({}); reopening it [{}]", reason, ov::Code::Win03);
                // A fresh window with a fresh web view, once per show.
                app.framework.destroy_window("main");
                // w refers to the window just destroyed, so nothing from here on may use it. The
                // new window is built from a posted task that holds the application itself,
                // outside this timer's callback.
                ov::webview::post_to_main([shared = app.framework.state().get<App>()] {
                    if (shared)
                        present_main_window(*shared);
                });
            });
    }
}

} // namespace

// Compares edges strictly, so touching is not overlapping: a window at x 1920 lies outside a
// monitor that spans 0 to 1920. An empty monitor list gives false.
bool overlaps_a_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors)
{
    // Sums are made in 64 bits, because a negative position plus an unsigned 32-bit width would
    // wrap: -100 + 50 would come out as 4294967246.
    const auto right = [](const ScreenRect& r) { return std::int64_t{r.x} + r.width; };
    const auto bottom = [](const ScreenRect& r) { return std::int64_t{r.y} + r.height; };
    return std::ranges::any_of(monitors, [&](const ScreenRect& m) {
        return right(window) > m.x && bottom(window) > m.y && right(m) > window.x && bottom(m) > window.y;
    });
}

void show_main_window(const std::shared_ptr<App>& app, std::string_view reason)
{
    if (!app || app->quitting)
        return;
    // The exchange settles which call is the first one at the time of asking, so of two quick
    // requests just one gets the first-show sizing and maximizing.
    ShowRequest request{
        .app = app,
        .reason = std::string(reason),
        .first = !app->main_window_shown_once.exchange(true),
        .native_wayland = app->session.native_wayland_ui,
    };
    window_log()->debug("Showing the main window ({})", request.reason);
    // GTK is touched only on the main thread; the request is copied into the task, so the caller's
    // reason text need not outlive this call.
    ov::webview::post_to_main([request] { open_main_window(request); });
}

// Loaded means that the page's event queue is ready, which a window that merely exists does not
// show.
bool main_window_loaded(App& app)
{
    return app.main_page_events.ready();
}

// Waits once and warns, without touching the window. The application is taken by value, so the
// coroutine keeps it alive for the whole wait.
asio::awaitable<void> watch_main_window_load(std::shared_ptr<App> app)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, kLoadWatchdog);
    // A cancelled wait throws here and ends the coroutine without the warning.
    co_await timer.async_wait(asio::use_awaitable);
    if (!main_window_loaded(*app))
        ov::log::get("orvane_lib::startup")
            ->warn("Main window did not finish loading within {} s [{}]", kLoadWatchdog.count(), ov::Code::Win24);
}

// False means the label is not the main window's. For the main window the result is true whether
// it was hidden or a quit was requested.
bool on_main_window_close(App& app, std::string_view label)
{
    if (label != "main")
        return false;
    // A tray that is really shown, or GNOME on Wayland, whose launcher brings the
    // window back through a later launch, can reach a hidden window.
    const auto tray = app.tray.get();
    const bool tray_shown = tray && tray->shown();
    const bool gnome_wayland = app.session.is_wayland && app.session.desktop_kind == ov::platform::DesktopKind::Gnome;
    // During a quit the window is not hidden, whatever the tray says; the close goes on to
    // request_quit.
    if (!app.quitting && (tray_shown || gnome_wayland)) {
        if (auto* window = app.framework.find_window("main"))
            window->hide();
        return true;
    }
    request_quit(app, "main window closed");
    return true;
}

} // namespace ov::app

namespace ov::app {

// Reloads a page whose process ended, but not when the last reload was under ten seconds ago. With
// a first end at 0 s, another at 6 s leaves the page stopped, while one at 15 s reloads it and
// becomes the new reference time.
void on_main_page_process_ended(App& app, std::string_view label, std::string_view reason)
{
    using Clock = std::chrono::steady_clock;
    static constexpr auto kCrashLoop = std::chrono::seconds(10);
    if (label != "main")
        return;
    auto* window = app.framework.find_window("main");
    if (!window)
        return;
    // The time of the last reload lives with the web view, so a rebuilt window starts afresh.
    static const char* const kLastEnd = "orvane-last-page-end";
    GObject* view = G_OBJECT(window->web_view());
    const auto now = Clock::now();
    // No stored time means that this view has not been reloaded here before, so the page gets its
    // reload.
    if (auto* last = static_cast<Clock::time_point*>(g_object_get_data(view, kLastEnd)); last && now - *last < kCrashLoop) {
        window_log()->error("Main window page stopped again ({}); not reloading it [{}]", reason, ov::Code::Win27);
        return;
    }
    window_log()->warn("Main window page stopped ({}); reloading it [{}]", reason, ov::Code::Win27);
    // The view owns the stored time: GLib runs the deleter when a newer value replaces it or the
    // view is finalized. That frees what last pointed to, so it must not be read after this.
    g_object_set_data_full(view, kLastEnd, new Clock::time_point(now),
                           +[](gpointer data) { delete static_cast<Clock::time_point*>(data); });
    window->reload();
}

// The text is sent as one JSON string and is not parsed: {"a":1} reaches the page as text, not as
// an object.
void emit_json_to_main(App& app, std::string_view name, std::string_view text)
{
    emit_to_main_window(app, name, nlohmann::ordered_json(std::string(text)));
}

} // namespace ov::app
