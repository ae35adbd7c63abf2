#pragma once

// Everything the indicator knows, owned by its one thread. Tasks posted to
// that thread get it by reference one after another, so nothing here is locked.

#include "app/recording/delayed_call.hpp"
#include "app/indicator/surface.hpp"
#include "app/indicator/visual_state.hpp"
#include "app/indicator/placement.hpp"
#include "core/async/blocking_channel.hpp"
#include "core/async/named_thread.hpp"
#include "core/config/user_config.hpp"
#include "core/env/environment.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::app::indicator {

struct IndicatorState;
using IndicatorTask = std::move_only_function<void(IndicatorState&)>;
using TaskChannel = ov::core::async::BlockingChannel<IndicatorTask>;
using TaskSender = TaskChannel::Sender;

enum class WindowState { Absent, Focusable, Unfocusable };
// What the reveal of the window waits for.
enum class PaintWait { NoWait, StatePaint, ResizePaint };
enum class TimerKind {
    ProcessingDelay,
    InsertionFailure,
    MagicFormatFailsafe,
    LanguageConfirmFailsafe,
    DictionarySuggestion
};

// The compositors the indicator talks to directly.
enum class Compositor { Other, Hyprland, Sway };

// The session's kind, fixed at set-up.
struct PlatformFacts {
    bool wayland_session = false;
    bool native_wayland_ui = false; // drawn through the Wayland display, not XWayland
    // Through an X server whose window manager would mishandle the window (i3, dwm), or COSMIC.
    bool override_redirect = false;
    // i3 and dwm draw no transparency: the visible outline is cut to the clickable regions.
    bool shape_visible = false;
    Compositor compositor = Compositor::Other;
    bool xwayland_ui() const { return wayland_session && !native_wayland_ui; }
};

// The clickable regions in the compositor's layout, read by the Hyprland pointer gate.
struct GateRects {
    std::mutex mutex;
    std::vector<Rect> rects;
};

// What set-up lends the indicator; each holds only a weak reference to the application.
struct IndicatorCallbacks {
    std::function<ov::core::WaveformGradient()> gradient_source = [] { return ov::core::WaveformGradient{}; };
    // True while a dictionary suggestion must not be shown (a recording runs or starts).
    std::function<bool()> suggestion_veto = [] { return false; };
    // A suggestion on screen timed out.
    std::function<void(const std::string& session)> suggestion_timeout = [](const std::string&) {};
};

struct IndicatorState {
    TaskSender tasks{};               // lets the state post delayed tasks to itself
    recording::Scheduler scheduler{}; // where delayed tasks wait; nothing is cancelled
    std::shared_ptr<IndicatorSurface> surface{};
    std::function<double()> wall_clock_ms{}; // milliseconds since the Unix epoch
    PlatformFacts facts{};
    IndicatorCallbacks callbacks{};
    std::shared_ptr<std::atomic<std::uint64_t>> session_counter = std::make_shared<std::atomic<std::uint64_t>>(0);

    std::uint64_t load_counter = 0;
    std::uint64_t load_generation = 0;
    WindowState window_state = WindowState::Absent;
    bool shown = false;
    bool page_ready = false;
    std::vector<std::pair<std::string, Json>> pending_events{};

    PaintWait paint_wait = PaintWait::NoWait;
    double expected_width = 0;
    double expected_height = 0;
    std::optional<std::uint64_t> pending_reveal{};
    std::uint64_t generation_counter = 0; // one counter for reveal waits and timers
    std::map<TimerKind, std::uint64_t> timers{};

    std::optional<std::string> session_id{};
    double session_started_at = 0;
    VisualKind shown_kind = VisualKind::Hidden;
    bool needs_recreate = false;
    bool suspended = false;

    bool close_pending = false; // a closed window's destruction is still to be awaited

    std::optional<MonitorInfo> monitor_cache{};
    std::optional<Placement> placement{};
    double text_scale = 1;
    std::optional<Rect> last_rect{}; // what the window was last moved to

    bool hyprland_ui = false;
    bool sway_ui = false;
    bool sway_moves = false;
    std::vector<Region> page_regions{};
    std::vector<Region> shape_regions{};
    std::shared_ptr<GateRects> gate_rects = std::make_shared<GateRects>();
    std::optional<ov::core::async::NamedThread> gate{};
    // Told to stop, joined when the next starts or the state goes.
    std::vector<ov::core::async::NamedThread> stopped_gates{};
    std::vector<ov::core::async::NamedThread> rules_workers{};
    ov::env::EnvLookup env = ov::env::process_environment();

    bool has_window() const { return window_state != WindowState::Absent; }
};

// "indicator-session-<n>": one counter for dictations and suggestions; the first is 1.
std::string next_session_id(std::atomic<std::uint64_t>& counter);

// Posts `task` to the indicator thread after `delay`; at once for a zero delay.
void schedule_indicator_task(const TaskSender& tasks, const recording::Scheduler& scheduler,
                             std::chrono::milliseconds delay, IndicatorTask task);
void schedule_indicator_task(IndicatorState& state, std::chrono::milliseconds delay, IndicatorTask task);

// Disarms every timer: one that fires later finds its generation gone and does nothing.
inline void cancel_indicator_timers(IndicatorState& state)
{
    state.timers.clear();
}

} // namespace ov::app::indicator
