/*
 * Forwards one event to the framework and turns a refused delivery into a logged warning, so
 * callers get no result to check.
 */
#include "app/window/window_events.hpp"

#include "core/base/error.hpp"
#include "core/log/log.hpp"

namespace ov::app::window {

void emit_to_window(ov::webview::Framework& framework, std::string_view label, std::string_view name,
                    const nlohmann::ordered_json& payload)
{
    static const auto log = ov::log::get("orvane_lib::window");
    if (!framework.emit(label, name, payload))
        log->warn("Could not update the {} window [{}]", label, ov::Code::Win21);
}

} // namespace ov::app::window
