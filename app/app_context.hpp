#pragma once

#include "webview/asset_table.hpp"
#include "webview/page_access.hpp"

#include <nlohmann/json.hpp>

#include <compare>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ov::app {

// A release number "major.minor.patch", compared part by part.
struct PackageVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    auto operator<=>(const PackageVersion&) const = default;
};

// Exactly three dot-separated decimal parts, nothing before or after.
std::optional<PackageVersion> parse_package_version(std::string_view text);

// What the installable packages say about the application.
struct PackageDetails {
    std::string name;
    PackageVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// What the application declares about itself: its identity, its pages and
// the rules of its two windows, the pages' content security policy and the
// services' configuration (the updater's key among them).
struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string version;
    const ov::webview::AssetProvider* assets = nullptr;
    ov::webview::PageAccessRules access_rules;
    std::string content_policy;
    nlohmann::ordered_json plugin_config = nlohmann::ordered_json::object();
    PackageDetails package;
};

inline constexpr const char* kAppIdentifier = "com.orvane.app";
// The one place the version is written; the build reads its project version from this line.
inline constexpr const char* kAppVersion = "1.6.5";

AppContext build_context();

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::expected<AppContext, std::string> build_context_on_large_stack();

// The updater plug-in's settings: no feed addresses (the update check brings
// them) and the key that verifies downloads.
nlohmann::ordered_json updater_settings(const std::string& public_key);

// The built-in web-service address and update-signature key of this build.
std::string built_in_web_service_base();
std::string built_in_update_public_key();

} // namespace ov::app
