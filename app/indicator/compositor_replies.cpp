#include "app/indicator/compositor_replies.hpp"

#include "core/json/bounded_parse.hpp"

#include <nlohmann/json.hpp>

namespace ov::app::indicator {

namespace {

std::optional<double> number(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

} // namespace

std::optional<Point> focused_monitor_position(std::string_view monitors_json)
{
    const auto monitors = ov::json::parse<nlohmann::json>(monitors_json);
    if (!monitors || !monitors->is_array())
        return std::nullopt;
    for (const auto& monitor : *monitors) {
        if (!monitor.is_object() || monitor.value("focused", nlohmann::json()) != true)
            continue;
        const auto x = number(monitor, "x");
        const auto y = number(monitor, "y");
        if (!x || !y)
            return std::nullopt;
        return Point{*x, *y};
    }
    return std::nullopt;
}

std::optional<Point> cursor_position(std::string_view cursor_json)
{
    const auto cursor = ov::json::parse<nlohmann::json>(cursor_json);
    if (!cursor || !cursor->is_object())
        return std::nullopt;
    const auto x = number(*cursor, "x");
    const auto y = number(*cursor, "y");
    if (!x || !y)
        return std::nullopt;
    return Point{*x, *y};
}

bool is_hyprland_reload_event(std::string_view line)
{
    return line.size() >= 16 && line.starts_with("configreloaded>>");
}

bool is_sway_reload_event(std::string_view payload)
{
    const auto event = ov::json::parse<nlohmann::json>(payload);
    return event && event->is_object() && event->value("change", nlohmann::json()) == "reload";
}

} // namespace ov::app::indicator
