#pragma once

// The portal's Request/Response pattern: a method call answers at once with a
// request object, and the outcome arrives later as that object's Response
// signal. The wait has no time limit of its own: the desktop may be showing a
// dialog.

#include "core/base/owned.hpp"

#include <gio/gio.h>

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <expected>

namespace ov::platform::portal {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";

using Variant = Owned<GVariant, g_variant_unref>;

// A fresh token, unique in the process and valid as an object-path element.
std::string new_portal_token();

// The request object the portal makes for `token` on `bus`.
std::string request_path(GDBusConnection* bus, std::string_view token);

// Calls `method` of `interface` on the portal with the parameters `build`
// makes (floating) for a fresh handle token, and waits for the Response. The
// results on response code 0; otherwise the portal client's text. A stop
// request ends the wait with "stopped".
std::expected<Variant, std::string> call_portal_request(GDBusConnection* bus, const char* interface, const char* method,
                                                        const std::function<GVariant*(const std::string& token)>& build,
                                                        std::stop_token stop = {});

} // namespace ov::platform::portal
