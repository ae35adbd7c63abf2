#include "app/page_grants.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::app {

namespace {

using Area = std::pair<std::string_view, std::vector<std::string_view>>;

// Operation names within each area of the framework.
const std::array<Area, 10>& granted_operations()
{
    static const std::array<Area, 10> areas{{
        {"app",
         {"name", "version", "identifier", "bundle_type", "framework_version", "supports_multiple_windows",
          "register_listener", "remove_listener"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
          "set_accelerator", "is_checked", "set_checked", "set_icon", "set_as_windows_menu_for_nsapp",
          "set_as_help_menu_for_nsapp"}},
        {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
          "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
          "theme", "activity_name", "scene_identifier", "internal_toggle_maximize", "start_dragging"}},
        {"notification", {"is_permission_granted"}},
    }};
    return areas;
}

} // namespace

ov::webview::PageAccessRules page_access_rules()
{
    ov::webview::PageAccessRules rules;
    for (const auto& [area, operations] : granted_operations())
        for (const auto operation : operations)
            rules.grant("plugin:" + std::string(area) + "|" + std::string(operation), {"main", "indicator"});
    return rules;
}

} // namespace ov::app
