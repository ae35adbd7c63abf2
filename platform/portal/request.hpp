#pragma once

// A desktop-portal request: the caller picks a handle token, and the portal
// answers on a Request object named after the caller's unique name and that
// token, so the caller can listen there before it makes the call. The outcome
// arrives later as that object's Response signal.

#include "core/base/owned.hpp"

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <stop_token>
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

using Variant = Owned<GVariant, g_variant_unref>;

// Calls `method` of `interface` on the portal with the parameters `build`
// makes (floating) for a fresh handle token, and waits for the Response, with
// no time limit of its own: the desktop may be showing a dialog. The results
// on response code 0; otherwise the portal client's text. A stop request ends
// the wait with "stopped".
std::expected<Variant, std::string> call_portal_request(GDBusConnection* bus, const char* interface, const char* method,
                                                        const std::function<GVariant*(const std::string& token)>& build,
                                                        std::stop_token stop = {});

} // namespace ov::platform::portal
