/*
 * Keeps an IndicatorState in step with the real window while the surface does the toolkit work.
 * Creation runs through ensure_indicator_window, which picks a monitor, numbers the load, creates
 * the window and places it; start_indicator_helper_threads then shows it and opens the way for
 * compositor moves. News from the page and the load timer carry the load number, so that those of
 * an earlier window are dropped. Teardown closes the window first and forgets it afterwards. Moves
 * through Hyprland or sway are handed to the scheduler, so callers do not learn their result.
 */
#include "app/indicator/window_control.hpp"
#include "core/base/error.hpp"

#include "app/indicator/regions.hpp"
#include "app/indicator/reveal.hpp"
#include "app/indicator/wlroots.hpp"
#include "core/log/log.hpp"

#include <array>
#include <functional>

namespace ov::app::indicator {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleWarmUp = 2s;
constexpr auto kResizePaintFailsafe = 2s;
constexpr auto kLoadWatchdog = 10s;
constexpr auto kCloseWait = 500ms;
constexpr auto kMoveRetry = 40ms;
// Counts the first try: six tries with 40 ms pauses, so the last starts at least 200 ms after the
// first.
constexpr int kMoveAttempts = 6;

constexpr std::array<Size, 5> kSizeClasses{{{340, 120}, {340, 160}, {480, 156}, {360, 120}, {420, 108}}};

const auto& control_log()
{
    static const auto logger = ov::log::get("orvane_lib::Indicator");
    return logger;
}

// Whether news carrying this load generation is of the window there is now.
bool is_load_of_window(const IndicatorState& state, std::uint64_t generation)
{
    // The number alone is not enough: forget_window leaves load_generation as it was, so late news
    // of a forgotten window would still match it.
    return state.has_window() && state.load_generation == generation;
}

MonitorInfo cached_monitor(IndicatorState& state)
{
    // The same query sets text_scale, so the cached monitor stays paired with the scale it was
    // converted with.
    if (!state.monitor_cache)
        state.monitor_cache = query_indicator_monitor(state);
    return *state.monitor_cache;
}

// Compositor moves run on the blocking pool; a refused one is tried again a little later.
void move_with_retries(const recording::Scheduler& scheduler, std::function<bool()> attempt, int attempts_left,
                       std::chrono::milliseconds delay)
{
    // The callable runs after the caller has returned, so it must own what it uses. Success ends
    // the chain, and so does the last refusal, without a message.
    scheduler(delay, [scheduler, attempt = std::move(attempt), attempts_left]() mutable {
        if (!attempt() && attempts_left > 1)
            move_with_retries(scheduler, std::move(attempt), attempts_left - 1, kMoveRetry);
    });
}

void stop_pointer_gate(IndicatorState& state)
{
    if (!state.gate)
        return;
    // Only asks the thread to stop: the handle is parked in stopped_gates and joined later, so
    // hiding or closing does not wait for a request in progress.
    state.gate->request_stop();
    state.stopped_gates.push_back(std::move(*state.gate));
    state.gate.reset();
}

void start_pointer_gate(IndicatorState& state)
{
    if (!state.hyprland_ui || state.gate)
        return;
    auto socket = find_hyprland_request_socket(state.env);
    if (!socket)
        return;
    state.stopped_gates.clear(); // each was told to stop before; these joins are short
    auto gate = ov::core::async::NamedThread::try_start(
        "ov-indicator-hyprland", [socket = *socket, rects = state.gate_rects](std::stop_token stop) {
            run_hyprland_pointer_gate(socket, rects, stop);
        });
    // A thread that could not start leaves gate empty; move_indicator_window then sends no
    // Hyprland moves either.
    if (gate)
        state.gate.emplace(std::move(*gate));
}

void start_window_rules(IndicatorState& state)
{
    if (state.facts.compositor == Compositor::Other || window_rules_disabled(state.env))
        return;
    auto worker = ov::core::async::NamedThread::try_start(
        "ov-indicator-rules", [compositor = state.facts.compositor, env = state.env](std::stop_token stop) {
            run_window_rules(compositor, env, stop);
        });
    if (worker)
        state.rules_workers.push_back(std::move(*worker));
}

} // namespace

Size size_of_class(int size_class)
{
    // Anything outside 0 to 4 gets the first size: both -1 and 5 give 340 by 120.
    if (size_class < 0 || size_class >= static_cast<int>(kSizeClasses.size()))
        return kSizeClasses[0];
    return kSizeClasses[static_cast<std::size_t>(size_class)];
}

MonitorInfo query_indicator_monitor(IndicatorState& state)
{
    std::optional<Point> focused;
    if (state.hyprland_ui)
        if (auto socket = find_hyprland_request_socket(state.env))
            focused = hyprland_focused_monitor(*socket);
    // The scale must be set before the conversion below uses it. Without a DPI reading it is 1.0;
    // without a monitor the caller gets a default MonitorInfo, not an error.
    const auto dpi = state.surface->read_text_scale_dpi();
    state.text_scale = dpi ? text_scale_from_xft_dpi(*dpi) : 1.0;
    const auto monitor = state.surface->pick_monitor(focused);
    return monitor ? monitor_in_placement_units(*monitor, state.text_scale) : MonitorInfo{};
}

void ensure_indicator_window(IndicatorState& state)
{
    if (state.has_window())
        return;
    state.page_ready = false;
    const MonitorInfo monitor = cached_monitor(state);
    const Rect rect = indicator_rect(monitor, size_of_class(0));
    const std::uint64_t generation = ++state.load_counter;
    if (state.facts.native_wayland_ui) {
        start_window_rules(state);
        state.hyprland_ui = state.facts.compositor == Compositor::Hyprland;
        state.sway_ui = state.facts.compositor == Compositor::Sway;
    }
    // The flag is cleared as it is read, so the first window waits for nothing. A timeout is only
    // logged, and creation goes on either way.
    if (std::exchange(state.close_pending, false) && !state.surface->wait_closed(kCloseWait))
        control_log()->warn("Indicator took longer than {} ms to close before reopening [{}]", kCloseWait.count(),
                            ov::Code::Win08);
    const auto page = state.surface->create(generation, scaled(rect, state.text_scale));
    if (!page)
        return;
    // Recorded only once a window exists; after a failed create a later call can try again.
    state.close_pending = true;
    state.load_generation = generation;
    state.shown = false;
    // A kept page said it was ready when its window closed: it will not say so again.
    state.page_ready = *page == WindowPage::Kept;
    state.window_state = state.facts.xwayland_ui() ? WindowState::Focusable : WindowState::Unfocusable;
    // The colours may have changed while there was no window to tell.
    if (state.page_ready)
        emit_waveform_gradient(state, state.callbacks.gradient_source());
    apply_interactive_regions_shape(state);
    state.placement = Placement{rect, monitor};
    update_gate_rects(state);
    move_indicator_window(state, rect);
    // Recorded now so that the next placement at this same size does not count as a resize.
    state.last_rect = rect;
    // The timer is not cancelled with its window. If load 1 gives way to load 2 within 10 s, the
    // first timer finds load_generation at 2 and stays silent.
    schedule_indicator_task(state, kLoadWatchdog,
                            [generation](IndicatorState& s) { warn_indicator_load_timeout(s, generation); });
}

void warn_indicator_load_timeout(IndicatorState& state, std::uint64_t generation)
{
    if (is_load_of_window(state, generation) && !state.page_ready)
        control_log()->warn("Indicator did not finish loading within {} s [{}]", kLoadWatchdog.count(),
                            ov::Code::Win24);
}

void on_indicator_page_stopped(IndicatorState& state, std::string_view reason, std::uint64_t generation)
{
    if (!is_load_of_window(state, generation))
        return;
    control_log()->warn("Indicator page stopped ({}); it reopens on the next show [{}]", reason, ov::Code::Win26);
    reset_interactive_regions(state);
    // Closing must come before forgetting: close_indicator_window acts only while has_window
    // holds. Swapped, the window of the stopped page would stay open.
    close_indicator_window(state);
    forget_window(state);
}

void on_indicator_window_destroyed(IndicatorState& state, std::uint64_t generation)
{
    if (!is_load_of_window(state, generation))
        return;
    control_log()->warn("Indicator window closed unexpectedly [{}]", ov::Code::Win15);
    reset_interactive_regions(state);
    forget_window(state);
}

void close_indicator_window(IndicatorState& state)
{
    stop_pointer_gate(state);
    state.sway_moves = false;
    if (state.has_window())
        state.surface->close();
}

void close_indicator_window_keeping_page(IndicatorState& state)
{
    stop_pointer_gate(state);
    state.sway_moves = false;
    if (!state.has_window())
        return;
    // A page not ready yet would tell its readiness to no window: it goes with its window.
    if (state.page_ready)
        state.surface->close_keeping_page();
    else
        state.surface->close();
}

void hide_indicator_window(IndicatorState& state)
{
    state.sway_moves = false;
    stop_pointer_gate(state);
    state.surface->hide();
}

void make_indicator_unfocusable(IndicatorState& state)
{
    state.surface->make_unfocusable();
}

void start_indicator_helper_threads(IndicatorState& state)
{
    if (state.has_window())
        state.surface->show_transparent();
    // The gate and the sway flag come before the moves below, because move_indicator_window speaks
    // to a compositor only when one of them is set.
    start_pointer_gate(state);
    state.sway_moves = state.sway_ui;
    if (!state.placement)
        return;
    const Rect rect = state.placement->rect;
    // Some window managers drop the first position of an unmanaged window: a one-pixel nudge makes it stick.
    if (state.facts.override_redirect)
        move_indicator_window(state, {rect.x, rect.y + 1, rect.width, rect.height});
    move_indicator_window(state, rect);
}

void place_indicator_window(IndicatorState& state, Size size, bool await_paint)
{
    if (!state.has_window())
        return;
    const MonitorInfo monitor = cached_monitor(state);
    const Rect rect = indicator_rect(monitor, size);
    const bool resized =
        !state.last_rect || state.last_rect->width != rect.width || state.last_rect->height != rect.height;
    // The window goes transparent and the expected size is noted before the move that resizes it,
    // so the wait is already set up when the page reports its new size.
    if (await_paint && resized && state.shown && !state.facts.wayland_session) {
        state.surface->make_transparent();
        state.expected_width = rect.width;
        state.expected_height = rect.height;
        wait_for_paint(state, PaintWait::ResizePaint, kResizePaintFailsafe);
    }
    state.last_rect = rect;
    state.placement = Placement{rect, monitor};
    update_gate_rects(state);
    move_indicator_window(state, rect);
}

void move_indicator_window(IndicatorState& state, const Rect& rect)
{
    if (!state.has_window())
        return;
    // rect is in placement units and the compositors are given scaled ones: at a scale of 1.5, x
    // 100 and y 40 are sent as 150 and 60.
    const double t = state.text_scale;
    state.surface->move(scaled(rect, t));
    const int x = to_pixel(rect.x * t);
    const int y = to_pixel(rect.y * t);
    if (state.gate)
        if (auto socket = find_hyprland_request_socket(state.env))
            move_with_retries(
                state.scheduler, [socket = *socket, x, y] { return move_on_hyprland(socket, x, y); }, kMoveAttempts,
                0ms);
    if (state.sway_moves)
        if (auto socket = ov::env::non_empty(state.env, "SWAYSOCK"))
            move_with_retries(
                state.scheduler, [socket = std::filesystem::path(*socket), x, y] { return move_on_sway(socket, x, y); },
                kMoveAttempts, 0ms);
}

void prepare_indicator_at_start(IndicatorState& state)
{
    ensure_indicator_window(state);
    if (!state.has_window())
        return;
    start_indicator_helper_threads(state);
    schedule_indicator_task(state, kIdleWarmUp, [](IndicatorState& s) { hide_or_recreate_idle_indicator(s); });
}

void hide_or_recreate_idle_indicator(IndicatorState& state)
{
    if (!state.has_window() || state.shown)
        return;
    // Outside Wayland hiding is enough. Under Wayland the window is closed and a new one made at
    // once; the gate and the sway moves stay off until the helpers start again.
    if (!state.facts.wayland_session) {
        hide_indicator_window(state);
        return;
    }
    reset_interactive_regions(state);
    close_indicator_window_keeping_page(state);
    forget_window(state);
    ensure_indicator_window(state);
}

void forget_window(IndicatorState& state)
{
    // load_counter is left to run on, so the next window gets a number that no old message
    // carries.
    state.window_state = WindowState::Absent;
    state.pending_events.clear();
    state.page_ready = false;
    state.shown = false;
}

} // namespace ov::app::indicator
