#pragma once

// Tells the web service, once per signed-in period, which display system and
// application version this is. A failure is only logged.

#include "backend/api_client.hpp"

#include <string>

namespace ov::backend {

// {"platform": "linux-wayland" | "linux-x11", "app_version": version}
Json platform_report_body(bool wayland_session, const std::string& app_version);

void report_platform(const ApiClient& api, bool wayland_session, const std::string& app_version);

} // namespace ov::backend
