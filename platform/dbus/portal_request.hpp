#pragma once

// A desktop-portal request: the caller picks a handle token, and the portal
// answers on a Request object named after the caller's unique name and that
// token, so the caller can listen there before it makes the call. The outcome
// arrives later as that object's Response signal.

#include "core/base/owned.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ov::platform::dbus {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// A fresh token of letters, digits and underscores.
std::string portal_handle_token();

// "/org/freedesktop/portal/desktop/request/<sender>/<token>", the sender's
// leading ':' dropped and its dots turned into underscores.
std::string portal_request_path(GDBusConnection* bus, std::string_view token);

using Variant = Owned<GVariant, g_variant_unref>;

// Why one portal request failed, as the portal client saw it.
struct PortalFailure {
    std::optional<std::uint32_t> response{}; // the Request's response code, when it answered
    std::string description{};
    bool timed_out = false; // no answer before the deadline
    bool stopped = false;   // the stop request ended the wait
};

struct PortalRequestLimits {
    // The portal's unique bus name: only a Response from it counts, so no other
    // client on the bus can answer for the portal. Empty: the owner of the
    // portal's well-known name.
    std::string owner{};
    // None: no limit of its own, the desktop may be showing a dialog.
    std::optional<std::chrono::steady_clock::time_point> deadline{};
    std::stop_token stop{};
};

// Calls `method` of `interface` on the portal with the parameters `build`
// makes (floating) for a fresh handle token, and waits for the Response on a
// main context of this thread's own. The results on response code 0.
std::expected<Variant, PortalFailure> portal_request(GDBusConnection* bus, const char* interface, const char* method,
                                                     const std::function<GVariant*(const std::string& token)>& build,
                                                     const PortalRequestLimits& limits = {});

// The same without a deadline, its failure as text: the portal client's, or
// "Portal request was cancelled" for response code 1, "stopped" after a stop
// request.
std::expected<Variant, std::string> call_portal_request(GDBusConnection* bus, const char* interface, const char* method,
                                                        const std::function<GVariant*(const std::string& token)>& build,
                                                        std::stop_token stop = {});

} // namespace ov::platform::dbus
