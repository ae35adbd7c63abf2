/*
 * Drives the indicator's GTK window from the indicator thread by posting closures to the main
 * thread, where the GTK and framework work is done. The closures hold the surface weakly, so late
 * work does nothing once it is gone. Calls that need an answer wait for it on a channel. News
 * travels the other way: signal handlers post to the indicator's handle, and page and destruction
 * news carry the load generation of their window. `create` also sets up the destruction notice
 * that `wait_closed` later reads.
 */
#include "app/indicator/window.hpp"
#include "core/base/error.hpp"

#include "app/indicator/native.hpp"
#include "app/indicator/page_link.hpp"
#include "app/indicator/window_control.hpp"
#include "core/async/blocking_channel.hpp"
#include "core/log/log.hpp"
#include "webview/main_thread.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>

namespace ov::app::indicator {

namespace {

using namespace std::chrono_literals;
using Closed = ov::core::async::BlockingChannel<bool>;

constexpr auto kCreateWait = 5s;
constexpr auto kHideWait = 1s;
constexpr auto kMainThreadAnswer = 1s;
constexpr double kTransparent = 0.01;
constexpr const char* kNoSelection =
    "document.body.style.webkitUserSelect='none';document.body.style.userSelect='none';"
    "document.body.onfocus=null;document.body.onblur=null;";

const auto& window_log()
{
    static const auto logger = ov::log::get("orvane_lib::Indicator");
    return logger;
}

// Work for the main thread; once its queue has closed, said once per process.
bool post(std::function<void()> task)
{
    // False means that the task will not run, so a caller must not wait for its answer.
    if (ov::webview::post_to_main(std::move(task)))
        return true;
    static std::atomic<bool> told{false};
    // `exchange` returns the old value, so of several threads failing together only one sees false
    // and logs.
    if (!told.exchange(true))
        window_log()->warn("Indicator update could not run [{}]", ov::Code::Win06);
    return false;
}

// What a window's signal handlers need; freed with the handler.
struct WindowNews {
    // Weak, so that a connected signal does not keep the indicator's handle alive.
    std::weak_ptr<IndicatorHandle> handle;
    std::uint64_t load_generation = 0;
    // Set only for the destroy handler; the other signals leave it at its default.
    Closed::Sender closed{};
};

void drop_news(gpointer data, GClosure*)
{
    delete static_cast<WindowNews*>(data);
}

gboolean on_leave_notify(GtkWidget*, GdkEventCrossing* event, gpointer data)
{
    // Grabs and crossings into the window's own children are not the pointer leaving.
    if (event->mode == GDK_CROSSING_NORMAL && event->detail != GDK_NOTIFY_INFERIOR)
        if (auto handle = static_cast<WindowNews*>(data)->handle.lock())
            handle->post([](IndicatorState& s) { emit_pointer_left(s); });
    // FALSE lets the event go on to further handlers.
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto* news = static_cast<WindowNews*>(data);
    // Sent before the handle is tried, so `wait_closed` gets its answer even when the handle is
    // gone. Nor does it depend on the indicator thread, which is blocked during that wait.
    news->closed.send(true);
    if (auto handle = news->handle.lock())
        handle->post(
            [generation = news->load_generation](IndicatorState& s) { on_indicator_window_destroyed(s, generation); });
}

// The page's news carries the generation of its own window: a late signal of
// a window already replaced can never mark the new one's page.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    // Run after every finished load, because a new document starts without the styles and handlers
    // set on the previous body.
    if (event == WEBKIT_LOAD_FINISHED) {
        const std::string_view script = kNoSelection;
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return;
    }
    // Of the remaining stages only the start matters: a page that begins to load, on a reload for
    // example, is not ready until it reports again.
    if (event != WEBKIT_LOAD_STARTED)
        return;
    auto* news = static_cast<WindowNews*>(data);
    if (auto handle = news->handle.lock())
        handle->post(
            [generation = news->load_generation](IndicatorState& s) { mark_indicator_page_not_ready(s, generation); });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* news = static_cast<WindowNews*>(data);
    if (auto handle = news->handle.lock())
        handle->post([reason = ov::webview::termination_reason_name(reason), generation = news->load_generation](
                         IndicatorState& s) { on_indicator_page_stopped(s, reason, generation); });
}

void connect_news(gpointer instance, const char* signal, GCallback handler, WindowNews news)
{
    // Each connection gets its own heap copy. GLib hands it to `drop_news` when the handler is
    // disconnected or its instance goes away, so nothing else may delete it.
    g_signal_connect_data(instance, signal, handler, new WindowNews(std::move(news)), drop_news, GConnectFlags{});
}

ov::webview::ShapeRect shape_rect(const PixelRect& r)
{
    return {r.x, r.y, r.width, r.height};
}

} // namespace

// The session decides several settings. With a native Wayland UI the window is a normal one
// without keep-above, and the start script is empty; otherwise it is a notification window kept
// above others, whose script sets a flag for the page. Focus is accepted only where
// `xwayland_ui()` holds, and in no case requested on mapping.
ov::webview::WindowOptions indicator_window_options(const PlatformFacts& facts, const Rect& logical)
{
    return {
        .label = kIndicatorLabel,
        .title = kIndicatorTitle,
        .page = kIndicatorPage,
        .width = to_pixel(logical.width),
        .height = to_pixel(logical.height),
        .position = std::pair{to_pixel(logical.x), to_pixel(logical.y)},
        .visible = false,
        .decorated = false,
        .resizable = true,
        .keep_above = !facts.native_wayland_ui,
        .skip_taskbar = true,
        .accept_focus = facts.xwayland_ui(),
        .focus_on_map = false,
        .kind = facts.native_wayland_ui ? ov::webview::WindowKind::Normal : ov::webview::WindowKind::Notification,
        .override_redirect = facts.override_redirect,
        // Nothing is clickable until the page reports its regions.
        .input_shape = std::vector<ov::webview::ShapeRect>{},
        .related_to = kMainLabel,
        .transparent = true,
        .start_script = facts.native_wayland_ui ? "" : "window.__ovX11Indicator = true;",
    };
}

// The framework is held by reference and must outlive the surface. The surface itself has to be
// owned by a `shared_ptr`: without one `weak_from_this` is empty, and posted work would do
// nothing.
GtkIndicatorSurface::GtkIndicatorSurface(ov::webview::Framework& framework, PlatformFacts facts, Emit emit)
    : framework_(framework),
      facts_(facts),
      emit_(std::move(emit))
{
}

// Waits at most `limit`; a task that runs later does its work unwatched, or nothing once the surface is gone.
template <class R, class F>
std::optional<R> GtkIndicatorSurface::on_main_within(F fn, std::chrono::milliseconds limit)
{
    auto [sender, receiver] = ov::core::async::BlockingChannel<R>::channel();
    // The task may run after this call has given up and returned, so `fn` must hold its captures
    // by value.
    if (!post([weak = weak_from_this(), fn = std::move(fn), sender = std::move(sender)]() mutable {
            if (auto self = weak.lock())
                sender.send(fn(*self));
        }))
        return std::nullopt;
    auto answer = receiver.recv_until(std::chrono::steady_clock::now() + limit);
    if (!answer)
        return std::nullopt;
    return std::move(*answer);
}

void GtkIndicatorSurface::configure_native(ov::webview::Window& window, std::uint64_t load_generation,
                                           Closed::Sender closed)
{
    GtkWindow* gtk = window.gtk_window();
    if (!facts_.native_wayland_ui) {
        // Realizing creates the GDK window without mapping it, so its X id is available and the
        // window type can be set before the first show.
        gtk_widget_realize(GTK_WIDGET(gtk));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
        if (gdk && GDK_IS_X11_WINDOW(gdk)) {
            const char* display = std::getenv("DISPLAY");
            set_notification_window_type(display ? display : "",
                                         static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk)));
        }
        if (gdk && facts_.shape_visible)
            gdk_window_set_shadow_width(gdk, 0, 0, 0, 0);
        // Connected only without a native Wayland UI. This news carries no generation, and its
        // handler reads none.
        connect_news(gtk, "leave-notify-event", G_CALLBACK(on_leave_notify), {.handle = handle_});
    }
    // A kept page's view still carries the news of its previous window's generation.
    for (const auto handler : {G_CALLBACK(on_load_changed), G_CALLBACK(on_web_process_terminated)})
        g_signal_handlers_disconnect_matched(window.web_view(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(handler), nullptr);
    // The new handlers must be connected after the disconnecting above: that matches by function,
    // so it would remove them as well.
    connect_news(window.web_view(), "load-changed", G_CALLBACK(on_load_changed),
                 {.handle = handle_, .load_generation = load_generation});
    connect_news(window.web_view(), "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                 {.handle = handle_, .load_generation = load_generation});
    // Needs no disconnecting first: a kept page brings its old view along, but the GTK window is a
    // new one.
    connect_news(gtk, "destroy", G_CALLBACK(on_destroy),
                 {.handle = handle_, .load_generation = load_generation, .closed = std::move(closed)});
}

std::optional<WindowPage> GtkIndicatorSurface::create(std::uint64_t load_generation, const Rect& logical)
{
    auto [sender, receiver] = Closed::channel();
    // Replaces the notice of the previous window, so a wait for that window's destruction has to
    // come before this call.
    closed_.emplace(std::move(receiver));
    // A creation the main thread is slow to run is settled by whoever comes
    // first: the main thread by starting it, or this thread by giving up. One
    // given up while it runs is closed by its maker as soon as it is made, so
    // no window of ours is ever left that the indicator does not know.
    auto creation = std::make_shared<std::atomic<Creation>>(Creation::Waiting);
    auto [answer, answered] = ov::core::async::BlockingChannel<std::optional<WindowPage>>::channel();
    const bool posted = post([weak = weak_from_this(), creation, options = indicator_window_options(facts_, logical),
                              load_generation, sender = std::move(sender), answer = std::move(answer)]() mutable {
        auto self = weak.lock();
        // Starting succeeds only from Waiting. If the other thread has already given up, the
        // exchange fails and no window is made.
        auto expected = Creation::Waiting;
        if (!self || !creation->compare_exchange_strong(expected, Creation::Running))
            return;
        // Asked before `create_window`, which may use up the kept page.
        const WindowPage page =
            self->framework_.has_kept_page(kIndicatorLabel) ? WindowPage::Kept : WindowPage::Loading;
        auto window = self->framework_.create_window(std::move(options));
        if (window)
            self->configure_native(**window, load_generation, std::move(sender));
        // The first exchange succeeded and so left `expected` at Waiting; it must name the state
        // to be replaced now.
        expected = Creation::Running;
        // Failure here means that the wait ended while the window was being made. Nobody reads the
        // answer then, so the window is destroyed instead of reported.
        if (creation->compare_exchange_strong(expected, Creation::Done)) {
            answer.send(window ? std::optional(page) : std::nullopt);
        } else if (window) {
            window_log()->warn("Indicator window made after its creation was given up; closed");
            self->framework_.destroy_window(kIndicatorLabel);
        }
    });
    // The outer level is empty when no answer came, the inner one when the framework made no
    // window. Both end in the error below.
    std::optional<std::optional<WindowPage>> built;
    if (posted) {
        if (auto got = answered.recv_until(std::chrono::steady_clock::now() + kCreateWait))
            built = *got;
    }
    // No answer within the wait. If the creation is given up while running, `closed_` stays in
    // place: the maker destroys the window, and its destroy signal answers that channel.
    if (posted && !built) {
        auto seen = Creation::Waiting;
        // A failed exchange writes the state it found into `seen`. From Waiting the first exchange
        // succeeds and `seen` stays Waiting. From Running it fails and the second one tries again;
        // should the main thread finish in between, that fails too and `seen` becomes Done. The
        // answer is then sent right after the state change, so the blocking read below is short.
        if (!creation->compare_exchange_strong(seen, Creation::GivenUp) && seen == Creation::Running)
            creation->compare_exchange_strong(seen, Creation::GivenUp);
        // Made just as the wait ran out: the window is there, and it is the current one.
        if (seen == Creation::Done)
            if (auto got = answered.recv_blocking())
                built = *got;
        // A creation given up before it ran leaves no window to wait for.
        if (seen == Creation::Waiting)
            closed_.reset();
    }
    if (!built || !*built) {
        window_log()->error("Indicator window could not be created [{}]", ov::Code::Win05);
        return std::nullopt;
    }
    return *built;
}

bool GtkIndicatorSurface::wait_closed(std::chrono::milliseconds limit)
{
    // No window was built since the last wait, or its creation was given up before it ran.
    if (!closed_)
        return true;
    // One wait uses up the receiver, even if it times out: another call before the next `create`
    // returns true at once.
    auto receiver = std::move(*closed_);
    closed_.reset();
    return receiver.recv_until(std::chrono::steady_clock::now() + limit).has_value();
}

// The window is looked up when the task runs, not when it is posted, so a late task acts on
// whatever window has the label by then. A missing window is passed over silently.
void GtkIndicatorSurface::post_to_window(std::function<void(ov::webview::Window&)> fn)
{
    (void)post([weak = weak_from_this(), fn = std::move(fn)] {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto* window = self->framework_.find_window(kIndicatorLabel))
            fn(*window);
    });
}

void GtkIndicatorSurface::show_transparent()
{
    (void)post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        // Looked up here and not through `post_to_window`, because a missing window is worth a
        // warning when it should appear.
        auto* window = self->framework_.find_window(kIndicatorLabel);
        if (!window) {
            window_log()->warn("Indicator could not be shown [{}]", ov::Code::Win12);
            return;
        }
        // Set before the window is shown, so that it does not appear at full opacity first.
        gtk_widget_set_opacity(GTK_WIDGET(window->gtk_window()), kTransparent);
        window->show();
    });
}

void GtkIndicatorSurface::reveal()
{
    // Undoes both ways of hiding by opacity: `show_transparent` lowers the widget's value and
    // `make_transparent` the GDK window's, so both have to return to 1.
    post_to_window([](ov::webview::Window& window) {
        GtkWidget* widget = GTK_WIDGET(window.gtk_window());
        gtk_widget_set_opacity(widget, 1.0);
        if (GdkWindow* gdk = gtk_widget_get_window(widget))
            gdk_window_set_opacity(gdk, 1.0);
    });
}

void GtkIndicatorSurface::make_transparent()
{
    // The window stays mapped; only its opacity drops.
    post_to_window([](ov::webview::Window& window) {
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window())))
            gdk_window_set_opacity(gdk, kTransparent);
    });
}

void GtkIndicatorSurface::hide()
{
    const auto hidden = on_main_within<bool>(
        [](GtkIndicatorSurface& self) {
            if (auto* window = self.framework_.find_window(kIndicatorLabel))
                window->hide();
            else
                window_log()->warn("Indicator could not be hidden [{}]", ov::Code::Win11);
            // True without a window as well, since nothing is left on screen. An empty result thus
            // means that the main thread did not answer or its queue was closed.
            return true;
        },
        kHideWait);
    // The number in the message has to follow `kHideWait`.
    if (!hidden)
        window_log()->warn("Indicator did not hide within {} ms [{}]", 1000, ov::Code::Win07);
}

void GtkIndicatorSurface::close()
{
    post_close(false);
}

void GtkIndicatorSurface::close_keeping_page()
{
    post_close(true);
}

void GtkIndicatorSurface::post_close(bool keep_page)
{
    // Success only means that the request is queued. The actual end shows in the destroy signal,
    // which answers `wait_closed` and informs the handle.
    const bool posted = post([weak = weak_from_this(), keep_page] {
        auto self = weak.lock();
        if (!self)
            return;
        if (keep_page)
            self->framework_.close_window_keeping_page(kIndicatorLabel);
        else
            self->framework_.destroy_window(kIndicatorLabel);
    });
    if (!posted)
        window_log()->warn("Indicator window could not be closed [{}]", ov::Code::Win10);
}

void GtkIndicatorSurface::make_unfocusable()
{
    post_to_window([](ov::webview::Window& window) { gtk_window_set_accept_focus(window.gtk_window(), FALSE); });
}

void GtkIndicatorSurface::keep_above()
{
    post_to_window([](ov::webview::Window& window) {
        gtk_window_set_keep_above(window.gtk_window(), TRUE);
        gtk_window_stick(window.gtk_window());
    });
}

std::optional<std::int64_t> GtkIndicatorSurface::read_text_scale_dpi()
{
    return on_main_within<std::int64_t>(
        [](GtkIndicatorSurface&) -> std::int64_t {
            GtkSettings* settings = gtk_settings_get_default();
            if (!settings)
                return -1;
            gint dpi = 0;
            // GTK keeps this value as 1024 times the dots per inch, so 96 dpi reads as 98304. It
            // is returned unconverted.
            g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
            return dpi;
        },
        kMainThreadAnswer);
}

std::optional<PhysicalMonitor> GtkIndicatorSurface::pick_monitor(std::optional<Point> at)
{
    auto picked = on_main_within<std::optional<PhysicalMonitor>>(
        [at](GtkIndicatorSurface&) -> std::optional<PhysicalMonitor> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display)
                return std::nullopt;
            // For a point outside every monitor GDK picks one close by, so the fallbacks below
            // matter chiefly when no point is given.
            GdkMonitor* monitor =
                at ? gdk_display_get_monitor_at_point(display, to_pixel(at->x), to_pixel(at->y)) : nullptr;
            if (!monitor)
                monitor = gdk_display_get_primary_monitor(display);
            // There may be no primary monitor, as is usual on Wayland.
            if (!monitor && gdk_display_get_n_monitors(display) > 0)
                monitor = gdk_display_get_monitor(display, 0);
            if (!monitor)
                return std::nullopt;
            const int f = gdk_monitor_get_scale_factor(monitor);
            GdkRectangle geometry{};
            GdkRectangle work{};
            gdk_monitor_get_geometry(monitor, &geometry);
            gdk_monitor_get_workarea(monitor, &work);
            // GDK reports monitors in logical pixels. With a scale factor of 2, a monitor of
            // 1920x1080 at x 1920 becomes 3840x2160 at x 3840.
            const auto physical = [f](const GdkRectangle& r) {
                return Rect{static_cast<double>(r.x) * f, static_cast<double>(r.y) * f,
                            static_cast<double>(r.width) * f, static_cast<double>(r.height) * f};
            };
            return PhysicalMonitor{.geometry = physical(geometry), .work_area = physical(work), .scale_factor = f};
        },
        kMainThreadAnswer);
    // Empty when the main thread gave no answer; an answer without a monitor is passed on by the
    // return below.
    if (!picked)
        return std::nullopt;
    return *picked;
}

void GtkIndicatorSurface::move(const Rect& logical)
{
    // Converted before posting, so the task carries its own whole-pixel values and not a reference
    // to the caller's rectangle.
    post_to_window([r = PixelRect{to_pixel(logical.x), to_pixel(logical.y), to_pixel(logical.width),
                                  to_pixel(logical.height)}](ov::webview::Window& window) {
        window.move(r.x, r.y);
        window.resize(r.width, r.height);
        // A mapped window on an X server is moved at once, not at the toolkit's next configure.
        GtkWidget* widget = GTK_WIDGET(window.gtk_window());
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (gtk_widget_get_mapped(widget) && gdk && GDK_IS_X11_WINDOW(gdk))
            gdk_window_move_resize(gdk, r.x, r.y, r.width, r.height);
    });
}

void GtkIndicatorSurface::apply_shape(const std::vector<PixelRect>& rects)
{
    // Built on the calling thread, because `rects` may be gone by the time the task runs.
    std::vector<ov::webview::ShapeRect> shape;
    shape.reserve(rects.size());
    for (const auto& r : rects)
        shape.push_back(shape_rect(r));
    post_to_window([shape = std::move(shape), visible = facts_.shape_visible](ov::webview::Window& window) {
        window.set_input_shape(shape, visible);
    });
}

void GtkIndicatorSurface::emit(std::string_view event, const nlohmann::ordered_json& payload)
{
    // Called directly on the caller's thread, without posting, so the callback itself must see to
    // any change of thread.
    emit_(event, payload);
}

} // namespace ov::app::indicator
