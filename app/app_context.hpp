#pragma once

#include "webview/asset_table.hpp"
#include "webview/page_access.hpp"

#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A point or a size of the macOS disk image's window, in points.
struct DiskImagePoint {
    int x = 0;
    int y = 0;
    bool operator==(const DiskImagePoint&) const = default;
};

// How the installable packages are made: their icon files, the RPM release,
// the lowest system versions and the layout of the macOS disk image.
struct Packaging {
    std::vector<std::string> icons;
    std::string rpm_release;
    std::string minimum_macos;
    std::string minimum_ios;
    DiskImagePoint disk_image_window;
    DiskImagePoint disk_image_app;
    DiskImagePoint disk_image_applications_link;
};

// An RGBA image with 8 bits per channel, referenced in the program's read-only data.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

// What the application declares about itself: its identity, its pages and
// the rules of its two windows, the pages' content security policy and the
// services' configuration (the updater's key among them).
struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string version;
    // The folder whose files became the page asset table when the program was built.
    std::filesystem::path frontend_dist;
    Packaging packaging;
    // Windows get it unless they set their own; the run function takes it away, since the
    // set-up step gives every window the application's icons.
    std::optional<WindowIcon> default_window_icon;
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

// The thread that builds the context, named so that a failure in it is logged under its name.
inline constexpr const char* kContextThreadName = "ov-app-context";

// Builds the context on the thread "ov-app-context" with an 8 MiB stack and waits for it. A
// failure there is logged as an unexpected error of that thread (as the panic hook logs one)
// and comes back as its message.
std::expected<AppContext, std::string> build_context_on_large_stack(std::function<AppContext()> build = build_context);

// The updater plug-in's settings: no feed addresses (the update check brings
// them) and the key that verifies downloads.
nlohmann::ordered_json updater_settings(const std::string& public_key);

// The built-in web-service address and update-signature key of this build.
std::string built_in_web_service_base();
std::string built_in_update_public_key();

} // namespace ov::app
