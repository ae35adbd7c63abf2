#include "app/commands/wayland_extension.hpp"
#include "core/base/error.hpp"

#include "core/base/fd.hpp"
#include "core/log/log.hpp"
#include "platform/dbus/gnome_shell_version.hpp"
#include "platform/system/gsettings_schema.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <vector>

namespace ov::app::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kManagedFiles{"metadata.json", "extension.js"};
// The shell versions the shipped copies declare in their metadata.
constexpr int kOldestScriptShell = 43;
constexpr int kOldestModuleShell = 45;
constexpr int kNewestModuleShell = 51;

const std::shared_ptr<ov::log::Logger>& extension_log()
{
    static const auto log = ov::log::get("orvane_lib::wayland_setup::linux");
    return log;
}

fs::path extension_folder(const fs::path& resources, std::string_view kind)
{
    return resources / kind / kHelperExtensionId;
}

std::string system_reason()
{
    return std::strerror(errno);
}

// The whole file, or the system's reason it could not be read.
std::expected<std::string, std::string> read_whole(const fs::path& path)
{
    ov::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(system_reason());
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0)
            return bytes;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(system_reason());
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Created or truncated in place, with the default permissions.
std::expected<void, std::string> write_whole(const fs::path& path, const std::string& bytes)
{
    ov::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return std::unexpected(system_reason());
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t put = ::write(fd.get(), rest.data(), rest.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return std::unexpected(system_reason());
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    if (::close(fd.release()) != 0)
        return std::unexpected(system_reason());
    return {};
}

// Copies the files that differ; true when one was written, or the reason of the first failure.
std::expected<bool, std::string> copy_managed_files(const fs::path& source, const fs::path& home)
{
    const fs::path destination = home / ".local/share/gnome-shell/extensions" / kHelperExtensionId;
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return std::unexpected(ec.message());
    bool changed = false;
    for (const auto name : kManagedFiles) {
        const fs::path from = source / name;
        const fs::path to = destination / name;
        const auto wanted = read_whole(from);
        if (!wanted)
            return std::unexpected(from.string() + ": " + wanted.error());
        if (const auto present = read_whole(to); present && *present == *wanted)
            continue;
        if (auto written = write_whole(to, *wanted); !written)
            return std::unexpected(to.string() + ": " + written.error());
        changed = true;
    }
    return changed;
}

// Appends the identifier to GNOME Shell's enabled list; true when the list was written.
bool enable_in_shell_settings()
{
    auto settings = ov::platform::system::lookup_gsettings_schema("org.gnome.shell", "enabled-extensions");
    if (!settings)
        return false;
    ov::Owned<gchar*, g_strfreev> current(g_settings_get_strv(settings.get(), "enabled-extensions"));
    std::vector<const gchar*> entries;
    for (gchar** entry = current.get(); entry && *entry; ++entry) {
        if (*entry == kHelperExtensionId)
            return false;
        entries.push_back(*entry);
    }
    const std::string id(kHelperExtensionId);
    entries.push_back(id.c_str());
    entries.push_back(nullptr);
    if (!g_settings_set_strv(settings.get(), "enabled-extensions", entries.data()))
        return false;
    g_settings_sync();
    return true;
}

} // namespace

std::optional<std::string_view> helper_extension_resources(std::optional<std::string_view> shell_version)
{
    const auto major = shell_version ? ov::platform::dbus::major_version(*shell_version) : std::nullopt;
    if (!major || *major < kOldestScriptShell || *major > kNewestModuleShell)
        return std::nullopt;
    return *major < kOldestModuleShell ? "gnome-shell-43" : "gnome-shell";
}

void install_gnome_helper_extension(const ShellExtensionContext& context)
{
    if (!context.wayland_session || context.sandboxed || !context.resource_folder || !context.gnome)
        return;
    auto fail = [](std::string_view reason) {
        extension_log()->warn("GNOME helper extension could not be installed: {} [{}]", reason, ov::Code::Wl06);
    };
    // Installed and enabled, a copy the shell does not declare itself for is
    // never loaded, and the user would sign out for nothing.
    const auto version = context.shell_version();
    const auto kind = helper_extension_resources(version ? std::optional<std::string_view>(*version) : std::nullopt);
    if (!kind) {
        fail(version ? "GNOME Shell " + *version + " is not supported" : "the GNOME Shell version could not be read");
        return;
    }
    fs::path source = extension_folder(*context.resource_folder, *kind);
    std::error_code ec;
    if (!fs::is_directory(source, ec) && context.development_folder)
        source = extension_folder(*context.development_folder, *kind);

    if (!context.home) {
        fail("no home directory");
        return;
    }
    const auto copied = copy_managed_files(source, *context.home);
    if (!copied) {
        fail(copied.error());
        return;
    }
    const bool enabled = enable_in_shell_settings();
    if (!*copied && !enabled)
        return;
    extension_log()->info("GNOME helper extension installed; sign out and back in to enable per-app settings and keep "
                          "the hotkey from apps [{}]",
                          ov::Code::Wl05);
    if (context.signed_in())
        context.notify("Orvane",
                       "GNOME helper installed. Sign out and back in to keep the hotkey from typing into apps "
                       "and to finish enabling per-app preferences.");
}

} // namespace ov::app::commands
