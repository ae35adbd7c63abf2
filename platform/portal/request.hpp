#pragma once

// The names of a desktop-portal request: the caller picks a handle token, and
// the portal answers on a Request object named after the caller's unique name
// and that token, so the caller can listen there before it makes the call.

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace ov::platform::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// A fresh token of letters, digits and underscores.
std::string portal_handle_token();

// "/org/freedesktop/portal/desktop/request/<sender>/<token>", the sender's
// leading ':' dropped and its dots turned into underscores.
std::string portal_request_path(GDBusConnection* bus, std::string_view token);

} // namespace ov::platform::portal
