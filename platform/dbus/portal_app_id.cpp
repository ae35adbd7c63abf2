/*
 * Registers the application's id with the desktop portal, first writing a desktop entry for that
 * id. register_portal_app_id drives the work: it writes the entry, then calls the portal,
 * repeating the call while the portal answers that it does not find the app. A sandboxed process
 * skips the call and counts as registered. Success on the shared bus is remembered for the
 * process, so later calls without a bus return at once.
 */
#include "platform/dbus/portal_app_id.hpp"

#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "platform/dbus/session_bus.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

namespace ov::platform::dbus {

namespace fs = std::filesystem;

namespace {

// Thirty attempts have 29 pauses between them, so the pauses alone can hold the calling thread for
// 5.8 seconds.
constexpr int kAttempts = 30;
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr std::string_view kNotFoundYet = "App info not found";

// Set only when the caller passed no bus; a caller with its own connection goes through
// registration each time.
std::atomic<bool> registered_on_shared{false};

std::string executable_text(const AppIdSurroundings& surroundings)
{
    // Inside an AppImage /proc/self/exe points into a temporary mount, whereas APPIMAGE names the
    // file that can be started again later.
    if (auto appimage = ov::env::non_empty(surroundings.env, "APPIMAGE"))
        return ov::text::to_valid_utf8(*appimage);
    fs::path exe;
    if (surroundings.executable) {
        exe = *surroundings.executable;
    } else {
        std::error_code error;
        exe = fs::read_symlink("/proc/self/exe", error);
        if (error)
            return {};
    }
    return ov::text::to_valid_utf8(exe.native());
}

bool sandboxed(const AppIdSurroundings& surroundings)
{
    std::error_code error;
    if (fs::exists(surroundings.flatpak_info, error))
        return true;
    // If the cgroup file cannot be opened the loop reads no line, and the process counts as not
    // sandboxed.
    std::ifstream cgroup(surroundings.cgroup);
    for (std::string line; std::getline(cgroup, line);)
        if (line.find("snap.") != std::string::npos)
            return true;
    return false;
}

// Every failure here is ignored: the portal may know the entry already.
void write_desktop_entry(const AppIdSurroundings& surroundings)
{
    const auto folder = desktop_entry_folder(surroundings.env);
    if (!folder)
        return;
    // create_directories reports no error for a folder that already exists, so only a real failure
    // stops the write.
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error)
        return;
    // Truncating replaces an older entry, so Exec follows an executable that has moved. The stream
    // closes when the function returns, which puts the text in the file before the portal is
    // asked.
    std::ofstream entry(*folder / (std::string(kPortalAppId) + ".desktop"), std::ios::binary | std::ios::trunc);
    entry << desktop_entry_text(executable_text(surroundings));
}

std::expected<void, std::string> call_register(GDBusConnection* bus)
{
    // Declared outside the branch so that the reference lasts through the call below, which uses
    // the raw pointer taken from it.
    dbus::SessionBus shared;
    if (!bus) {
        shared = dbus::get_session_bus();
        if (!shared)
            return std::unexpected(std::string("no session bus"));
        bus = shared.get();
    }
    const std::string id(kPortalAppId);
    // The null stands for an empty a{sv} dictionary, so no options are sent.
    auto reply = dbus::call_session_bus(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                        "org.freedesktop.host.portal.Registry", "Register",
                                        g_variant_new("(sa{sv})", id.c_str(), nullptr), nullptr);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return {};
}

} // namespace

std::optional<fs::path> desktop_entry_folder(const ov::env::EnvLookup& env)
{
    if (auto data = ov::env::non_empty(env, "XDG_DATA_HOME"))
        return fs::path(*data) / "applications";
    if (auto home = ov::env::non_empty(env, "HOME"))
        return fs::path(*home) / ".local/share/applications";
    return std::nullopt;
}

std::string desktop_entry_text(std::string_view exec)
{
    // A quoted argument escapes ", `, $ and \ with a backslash and a literal %
    // is %%; the value as a whole then escapes each backslash and control
    // character again, so no path can add an argument, a field code or a line.
    std::string argument;
    // A path /a$b% becomes /a\$b%% in this pass and /a\\$b%% in the next. A backslash in the path
    // is doubled twice and ends up as four.
    for (const char c : exec) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            argument += '\\';
        if (c == '%')
            argument += '%';
        argument += c;
    }
    std::string quoted;
    // This pass must come second, since it also has to double the backslashes that the first one
    // added.
    for (const char c : argument) {
        switch (c) {
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\t': quoted += "\\t"; break;
        case '\r': quoted += "\\r"; break;
        default: quoted += c;
        }
    }
    return "[Desktop Entry]\nType=Application\nName=Orvane\nIcon=orvane\nExec=\"" + quoted + "\"\nNoDisplay=true\n";
}

std::expected<void, std::string> register_portal_app_id(GDBusConnection* bus, const AppIdSurroundings& surroundings)
{
    static const auto log = ov::log::get("ov_hotkey::backend::portal");
    if (!bus && registered_on_shared.load())
        return {};
    write_desktop_entry(surroundings);
    const auto started = std::chrono::steady_clock::now();
    for (int attempt = 1;; ++attempt) {
        // A default-constructed result means success, so a sandboxed process leaves on the first
        // pass without calling the portal.
        std::expected<void, std::string> result;
        if (!sandboxed(surroundings))
            result = call_register(bus);
        if (result) {
            if (attempt > 1)
                log->info("Portal app id registered after {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      std::chrono::steady_clock::now() - started)
                                                                      .count());
            if (!bus)
                registered_on_shared.store(true);
            return result;
        }
        // Only the answer that the app was not found is worth another try, as the entry has just
        // been written; other errors, and the last attempt's, go straight back to the caller.
        if (attempt == kAttempts || result.error().find(kNotFoundYet) == std::string::npos)
            return result;
        std::this_thread::sleep_for(kRetryPause);
    }
}

} // namespace ov::platform::dbus
