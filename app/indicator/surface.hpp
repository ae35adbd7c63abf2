#pragma once

// The indicator window as the indicator thread drives it. Every call comes
// from the indicator thread; an implementation does its toolkit work on the
// main thread and returns at once, except where a call says it waits (always
// bounded).

#include "app/indicator/placement.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::indicator {

// A clickable area of the page, in CSS pixels from the window's top left.
struct Region {
    std::string id{};
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Region&) const = default;
};

// The page a new window shows.
enum class WindowPage {
    Loading, // a fresh page, ready once it says so
    Kept,    // the page of the window closed last, loaded and ready as it was
};

class IndicatorSurface {
public:
    virtual ~IndicatorSurface() = default;

    // Builds the window hidden at `logical` (logical pixels), with the page
    // kept from the window closed last, else a fresh one; the page's load
    // events carry `load_generation` from now on. Nothing when it could not
    // be built. Waits for the main thread.
    virtual std::optional<WindowPage> create(std::uint64_t load_generation, const Rect& logical) = 0;
    // Waits until the window closed last is destroyed; false when that took
    // longer than `limit`.
    virtual bool wait_closed(std::chrono::milliseconds limit) = 0;
    // Shows it at opacity 0.01, so the page can paint before anyone sees it.
    virtual void show_transparent() = 0;
    virtual void reveal() = 0;
    virtual void make_transparent() = 0;
    // Waits (at most 1 s) until the window is hidden.
    virtual void hide() = 0;
    // Destroys the window and its page without waiting for it.
    virtual void close() = 0;
    // Destroys the window without waiting for it, and keeps its page for the next `create`.
    virtual void close_keeping_page() = 0;
    virtual void make_unfocusable() = 0;
    // Above all others and on every workspace.
    virtual void keep_above() = 0;
    // The desktop's "gtk-xft-dpi" (-1 without toolkit settings); nothing when
    // the main thread did not answer within 1 s.
    virtual std::optional<std::int64_t> read_text_scale_dpi() = 0;
    // The monitor at `at` (the compositor's layout), else the primary, else
    // the first; nothing without a monitor or an answer within 1 s.
    virtual std::optional<PhysicalMonitor> pick_monitor(std::optional<Point> at) = 0;
    // Position, then size, in logical pixels.
    virtual void move(const Rect& logical) = 0;
    // Pointer events reach only `rects` (window pixels).
    virtual void apply_shape(const std::vector<PixelRect>& rects) = 0;
    // One event to the indicator page, now.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

} // namespace ov::app::indicator
