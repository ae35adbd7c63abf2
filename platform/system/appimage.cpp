/*
 * Recognises a program running from a mounted AppImage and moves the process that serves the mount
 * into its own systemd scope. For the move, the image path is matched against the executables of
 * running processes, and the pids found go to systemd in one blocking D-Bus call. Failures end in
 * an empty result or a log line, so the caller gets no error to handle.
 */
#include "platform/system/appimage.hpp"
#include "core/base/error.hpp"

#include "core/base/owned.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace ov::platform::system {

namespace fs = std::filesystem;

std::optional<fs::path> running_appimage(const ov::env::EnvLookup& env, const fs::path& executable)
{
    const auto appimage = ov::env::non_empty(env, "APPIMAGE");
    const auto appdir = ov::env::non_empty(env, "APPDIR");
    if (!appimage || !appdir || !fs::path(*appimage).is_absolute())
        return std::nullopt;
    std::error_code ec;
    // Symbolic links are resolved on both sides, since the comparison below looks at path text
    // only; the default "/proc/self/exe" is itself a link to the real program.
    const fs::path program = fs::canonical(executable, ec);
    if (ec)
        return std::nullopt;
    const fs::path mount = fs::canonical(*appdir, ec);
    // Equal paths are ruled out here because the prefix test below would also run through all of
    // `mount` and take them for a match.
    if (ec || program == mount)
        return std::nullopt;
    // Component by component: "/tmp/.mount_ab" does not hold "/tmp/.mount_abc/orvane".
    const auto [inside, rest] = std::mismatch(mount.begin(), mount.end(), program.begin(), program.end());
    if (inside != mount.end())
        return std::nullopt;
    return fs::path(*appimage);
}

std::vector<std::uint32_t> find_mount_server_pids(const fs::path& appimage, const fs::path& proc)
{
    std::vector<std::uint32_t> pids;
    std::error_code ec;
    const fs::path image = fs::canonical(appimage, ec);
    if (ec)
        return pids;
    fs::directory_iterator entries(proc, ec);
    if (ec)
        return pids;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::uint32_t pid = 0;
        // The whole name must be a number that fits 32 bits: "123" passes, "12a" stops before its
        // end and "self" does not parse at all.
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (!ov::text::is_valid_utf8(name) || error != std::errc() || end != name.data() + name.size())
            continue;
        std::error_code link_error;
        // Reading the link can fail for a process that has just ended or belongs to another user;
        // such an entry is skipped and the scan goes on.
        const fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
        // Compared component by component, so doubled or trailing slashes do not matter.
        if (!link_error && exe.lexically_normal() == image.lexically_normal())
            pids.push_back(pid);
    }
    return pids;
}

std::string mount_scope_unit_name(std::uint32_t own_pid)
{
    return "app-orvane-mount-" + std::to_string(own_pid) + ".scope";
}

void appimage_own_scope(const ov::env::EnvLookup& env, GDBusConnection* bus, std::chrono::milliseconds timeout)
{
    static const auto log = ov::log::get("ov_platform::linux::appimage");
    const auto appimage = ov::env::non_empty(env, "APPIMAGE");
    if (!appimage)
        return;
    const auto pids = find_mount_server_pids(*appimage);
    if (pids.empty() || !bus)
        return;

    GVariantBuilder ids;
    g_variant_builder_init(&ids, G_VARIANT_TYPE("au"));
    for (auto pid : pids)
        g_variant_builder_add(&ids, "u", pid);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
    // Ending `ids` yields a floating value that `properties` takes over, and g_variant_new in turn
    // consumes `properties`, so neither builder needs clearing. The nullptr stands for an empty
    // array of auxiliary units.
    g_variant_builder_add(&properties, "(sv)", "PIDs", g_variant_builder_end(&ids));
    const std::string unit = mount_scope_unit_name(static_cast<std::uint32_t>(::getpid()));
    GVariant* arguments = g_variant_new("(ssa(sv)a(sa(sv)))", unit.c_str(), "fail", &properties, nullptr);

    // The call takes over the floating `arguments`. With no error pointer passed, a null reply is
    // the only sign of failure or time-out.
    ov::Owned<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_sync(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                    "org.freedesktop.systemd1.Manager", "StartTransientUnit", arguments, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, nullptr));
    if (reply)
        log->info("[AppImage] Moved the mount server into its own scope");
    else
        log->warn("[AppImage] Could not move the mount server into its own scope [{}]", ov::Code::Start09);
}

} // namespace ov::platform::system
