#pragma once

// Keeps the user's copy of our GNOME Shell helper extension equal to the
// shipped one and in GNOME Shell's list of enabled extensions. Runs once per
// start on a blocking worker; a change takes effect at the next login.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::app::commands {

// The extension's identifier: its folder name and its entry in the enabled list.
inline constexpr std::string_view kHelperExtensionId = "orvane-helper@orvane.com";

struct ShellExtensionContext {
    bool wayland_session = false;
    bool sandboxed = false;
    bool gnome = false;
    // The program's resource folder; none when it cannot be determined.
    std::optional<std::filesystem::path> resource_folder{};
    // The source tree's resources, used when the resource folder holds no extension; development builds only.
    std::optional<std::filesystem::path> development_folder{};
    std::optional<std::filesystem::path> home{};
    std::function<bool()> signed_in = [] { return false; };
    std::function<void(std::string title, std::string body)> notify = [](const std::string&, const std::string&) {};
};

void install_gnome_helper_extension(const ShellExtensionContext& context);

} // namespace orvane::app::commands
