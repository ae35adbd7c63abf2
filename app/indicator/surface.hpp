#pragma once

// The indicator window as the indicator thread drives it. Every call comes
// from the indicator thread; an implementation does its toolkit work on the
// main thread and returns at once, except `hide`, which waits (bounded) until
// the window is hidden.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::indicator {

// A clickable area of the page, in CSS pixels from the window's top left.
struct Region {
    std::string id{};
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Region&) const = default;
};

class IndicatorSurface {
public:
    virtual ~IndicatorSurface() = default;

    // Builds the window hidden, with a fresh page whose load events carry
    // `load_generation`; false when it could not be built.
    virtual bool create(std::uint64_t load_generation) = 0;
    // Shows it at opacity 0.01, so the page can paint before anyone sees it.
    virtual void show_transparent() = 0;
    virtual void reveal() = 0;
    virtual void make_transparent() = 0;
    virtual void hide() = 0;
    // Destroys the window without waiting for it.
    virtual void close() = 0;
    virtual void make_unfocusable() = 0;
    // Above all others and on every workspace.
    virtual void keep_above() = 0;
    // Logical size before the desktop's text scale.
    virtual void place(double width, double height) = 0;
    virtual void apply_regions(const std::vector<Region>& regions) = 0;
    // One event to the indicator page, now.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

} // namespace orvane::indicator
