#pragma once

#include "webview/asset_table.hpp"
#include "webview/page_access.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace orvane::app {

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
};

inline constexpr const char* kAppIdentifier = "com.orvane.app";
// The one place the version is written; the build reads its project version from this line.
inline constexpr const char* kAppVersion = "1.6.5";

AppContext build_context();

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::expected<AppContext, std::string> build_context_on_large_stack();

// The built-in web-service address and update-signature key of this build.
std::string built_in_web_service_base();
std::string built_in_update_public_key();

} // namespace orvane::app
