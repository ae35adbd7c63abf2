#include "app/indicator/window.hpp"

#include "app/indicator/page_link.hpp"
#include "core/async/blocking_channel.hpp"
#include "core/log/log.hpp"
#include "webview/main_thread.hpp"

#include <cmath>

namespace orvane::indicator {

namespace {

using namespace std::chrono_literals;

constexpr auto kCreateWait = 5s;
constexpr auto kHideWait = 1s;
constexpr double kTransparent = 0.01;
constexpr const char* kNoSelection =
    "document.body.style.webkitUserSelect='none';document.body.style.userSelect='none';"
    "document.body.onfocus=null;document.body.onblur=null;";

const auto& log()
{
    static const auto logger = ov::log::get("orvane_lib::Indicator");
    return logger;
}

} // namespace

ov::webview::WindowOptions indicator_window_options(const PlatformFacts& facts)
{
    return {
        .label = kIndicatorLabel,
        .title = kIndicatorTitle,
        .page = kIndicatorPage,
        .width = 340,
        .height = 120,
        .visible = false,
        .decorated = false,
        .resizable = true,
        .keep_above = !facts.native_wayland_ui,
        .skip_taskbar = true,
        .accept_focus = facts.xwayland_ui(),
        .transparent = true,
        .start_script = facts.native_wayland_ui ? "" : "window.__ovX11Indicator = true;",
    };
}

GtkIndicatorSurface::GtkIndicatorSurface(ov::webview::Framework& framework, PlatformFacts facts, Emit emit)
    : framework_(framework),
      facts_(facts),
      emit_(std::move(emit))
{
}

void GtkIndicatorSurface::page_load(ov::webview::PageLoad load)
{
    if (load == ov::webview::PageLoad::Finished) {
        if (auto* window = framework_.find_window(kIndicatorLabel))
            window->evaluate(kNoSelection);
        return;
    }
    if (auto handle = handle_.lock())
        handle->post([generation = load_generation_.load()](IndicatorState& s) {
            mark_indicator_page_not_ready(s, generation);
        });
}

void GtkIndicatorSurface::page_process_ended(const std::string& reason)
{
    if (auto handle = handle_.lock())
        handle->post([reason, generation = load_generation_.load()](IndicatorState& s) {
            on_indicator_page_stopped(s, reason, generation);
        });
}

// Waits at most `limit`; a task that runs later does its work unwatched, or nothing once the surface is gone.
template <class R, class F>
std::optional<R> GtkIndicatorSurface::on_main_within(F fn, std::chrono::milliseconds limit)
{
    auto [sender, receiver] = ov::core::async::BlockingChannel<R>::channel();
    ov::webview::post_to_main([weak = weak_from_this(), fn = std::move(fn), sender = std::move(sender)]() mutable {
        if (auto self = weak.lock())
            sender.send(fn(self->framework_));
    });
    auto answer = receiver.recv_until(std::chrono::steady_clock::now() + limit);
    if (!answer)
        return std::nullopt;
    return std::move(*answer);
}

bool GtkIndicatorSurface::create(std::uint64_t load_generation)
{
    load_generation_ = load_generation;
    const auto built = on_main_within<bool>(
        [facts = facts_](ov::webview::Framework& framework) {
            auto window = framework.create_window(indicator_window_options(facts));
            if (!window)
                return false;
            GtkWindow* gtk = (*window)->gtk_window();
            gtk_window_set_focus_on_map(gtk, FALSE);
            if (!facts.native_wayland_ui) {
                gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
                gtk_widget_realize(GTK_WIDGET(gtk));
            }
            return true;
        },
        kCreateWait);
    if (!built || !*built) {
        log()->error("Indicator window could not be created [E-WIN-05]");
        return false;
    }
    return true;
}

void GtkIndicatorSurface::post_to_window(std::function<void(ov::webview::Window&)> fn)
{
    ov::webview::post_to_main([weak = weak_from_this(), fn = std::move(fn)] {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto* window = self->framework_.find_window(kIndicatorLabel))
            fn(*window);
    });
}

void GtkIndicatorSurface::show_transparent()
{
    post_to_window([](ov::webview::Window& window) {
        gtk_widget_set_opacity(GTK_WIDGET(window.gtk_window()), kTransparent);
        window.show();
    });
}

void GtkIndicatorSurface::reveal()
{
    post_to_window([](ov::webview::Window& window) { gtk_widget_set_opacity(GTK_WIDGET(window.gtk_window()), 1.0); });
}

void GtkIndicatorSurface::make_transparent()
{
    post_to_window(
        [](ov::webview::Window& window) { gtk_widget_set_opacity(GTK_WIDGET(window.gtk_window()), kTransparent); });
}

void GtkIndicatorSurface::hide()
{
    const auto hidden = on_main_within<bool>(
        [](ov::webview::Framework& framework) {
            if (auto* window = framework.find_window(kIndicatorLabel))
                window->hide();
            return true;
        },
        kHideWait);
    if (!hidden)
        log()->warn("Indicator did not hide within {} ms [E-WIN-07]", 1000);
}

void GtkIndicatorSurface::close()
{
    ov::webview::post_to_main([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->framework_.destroy_window(kIndicatorLabel);
    });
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

void GtkIndicatorSurface::place(double width, double height)
{
    post_to_window([width, height](ov::webview::Window& window) {
        gtk_window_resize(window.gtk_window(), static_cast<int>(std::lround(width)),
                          static_cast<int>(std::lround(height)));
    });
}

void GtkIndicatorSurface::apply_regions(const std::vector<Region>&)
{
    // No input shape is set: the whole window takes the pointer.
}

void GtkIndicatorSurface::emit(std::string_view event, const nlohmann::ordered_json& payload)
{
    emit_(event, payload);
}

} // namespace orvane::indicator
