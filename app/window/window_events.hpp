#pragma once

// One event to the pages of one of the framework's windows.

#include "webview/framework.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace ov::app::window {

// Sends it now; a window that cannot take it is logged.
void emit_to_window(ov::webview::Framework& framework, std::string_view label, std::string_view name,
                    const nlohmann::ordered_json& payload);

} // namespace ov::app::window
