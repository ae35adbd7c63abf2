#pragma once

// KDE keeps the portal's shortcuts in its own global-shortcut service, where a
// shortcut can stay registered with no key. These calls ask it directly, each
// on a connection of its own to the session bus.

#include <optional>
#include <string>
#include <vector>

namespace ov::hotkey::portal {

inline constexpr const char* kKdeComponent = "com.orvane.app";

// The identifiers KDE knows with no key, in the given order; none when KDE's
// service cannot be asked or answers anything else.
std::optional<std::vector<std::string>> query_kglobalaccel_keys(const std::vector<std::string>& ids);

// Unregisters each identifier from KDE's service, so the next bind registers
// it anew; the identifiers KDE confirmed, in the given order.
std::vector<std::string> reset_keyless_kde_shortcuts(const std::vector<std::string>& ids);

} // namespace ov::hotkey::portal
