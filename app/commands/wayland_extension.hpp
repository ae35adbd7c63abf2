#pragma once

// Keeps the user's copy of our GNOME Shell helper extension equal to the
// shipped one and in GNOME Shell's list of enabled extensions. Runs once per
// start on a blocking worker; a change takes effect at the next login. The
// copy shipped for the running shell's version is the one installed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app::commands {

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
    // The running shell's version text ("44.9"); none when it cannot be asked.
    std::function<std::optional<std::string>()> shell_version = [] { return std::optional<std::string>{}; };
    std::function<bool()> signed_in = [] { return false; };
    std::function<void(std::string title, std::string body)> notify = [](const std::string&, const std::string&) {};
};

// The resource folder holding the copy of the extension that a shell version
// loads: GNOME Shell 43 and 44 load extensions as scripts, 45 to 51 as
// modules. Any other version, or one that could not be read, has none: the
// shell would refuse a copy that does not declare its version.
std::optional<std::string_view> helper_extension_resources(std::optional<std::string_view> shell_version);

void install_gnome_helper_extension(const ShellExtensionContext& context);

} // namespace ov::app::commands
