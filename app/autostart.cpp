/*
 * Turns launch at login on or off by one of two roads, chosen by the sandbox the program runs in.
 * Outside Flatpak a desktop entry is written or removed on the calling thread; inside it a helper
 * thread asks the Background portal over D-Bus and waits for a reply signal. Both roads give an
 * AutostartOutcome, a note on success or a reason on failure, which ends in the log. The start-up
 * task and the settings follower both come in through the function that picks the road.
 */
#include "app/autostart.hpp"
#include "core/base/error.hpp"

#include "app/host/paths.hpp"
#include "app/host/sandbox.hpp"
#include "core/base/owned.hpp"
#include "core/async/workers.hpp"
#include "core/config/settings_follower.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "platform/system/appimage.hpp"
#include "platform/dbus/portal_request.hpp"
#include "webview/session_bus.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

namespace ov::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kBackgroundInterface = "org.freedesktop.portal.Background";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kPortalReason = "Start Orvane when you sign in";

std::string error_text(const std::error_code& ec)
{
    return ec.message();
}

// Reads the link the kernel keeps to this process's program file, so the result does not depend on
// argv or the working directory.
std::expected<std::string, std::string> running_executable()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected(error_text(ec));
    return ov::text::to_valid_utf8(exe.string());
}

// The cast matters where char is signed: the bytes of a non-ASCII UTF-8 letter would be negative
// there, compare below 0x20 and get a valid path refused.
bool holds_control_characters(std::string_view text)
{
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::expected<std::string, std::string> entry_executable(const ov::env::EnvLookup& env)
{
    // An AppImage is started through its image file: its mount point changes every run.
    // Only the image this program runs from, and only a real file, counts: a program
    // started from another AppImage inherits that image's variables.
    std::string executable;
    std::error_code ec;
    // With `ec` given, a failed file check counts as "not a regular file" instead of throwing, and
    // the choice falls through to the running executable.
    if (auto appimage = ov::platform::system::running_appimage(env); appimage && fs::is_regular_file(*appimage, ec))
        executable = appimage->string();
    else if (auto running = running_executable())
        executable = std::move(*running);
    else
        return running;
    // A line break would end the Exec line and start a key of its own.
    if (holds_control_characters(executable))
        return std::unexpected(std::string("the program path holds control characters"));
    return executable;
}

// One argument of an Exec value. The quoting rule escapes the characters it
// reserves inside double quotes and doubles "%"; the value is then a string
// value, whose own escaping doubles every backslash.
std::string quoted_exec_argument(std::string_view path)
{
    std::string out = "\"";
    for (char c : path) {
        // Each reserved character ends up behind its escape: /opt/a$b becomes "/opt/a\\$b" with
        // two backslashes, a single backslash becomes four, and 50% becomes 50%%.
        if (c == '"' || c == '`' || c == '$')
            out += "\\\\";
        else if (c == '\\')
            out += "\\\\\\";
        else if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// What on_response hands back to the waiting request_background. An empty `response` means no
// answer has come yet; an empty `granted_autostart` means the answer did not say.
struct PortalAnswer {
    std::optional<guint32> response;
    std::optional<bool> granted_autostart;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                 gpointer user_data)
{
    auto* answer = static_cast<PortalAnswer*>(user_data);
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    // The "@" in the format string hands over a reference of our own to the results, which has to
    // be released here.
    ov::Owned<GVariant, g_variant_unref> owned(results);
    gboolean autostart = FALSE;
    // The lookup fails when the key is missing or is not a boolean, and the grant then stays empty
    // rather than reading as false.
    if (results && g_variant_lookup(results, "autostart", "b", &autostart))
        answer->granted_autostart = autostart;
    // Filling this in is what ends the wait loop in request_background.
    answer->response = response;
}

} // namespace

fs::path build_tree()
{
    return ORVANE_BUILD_TREE;
}

// Compares whole path components after resolving links. With the tree /b, /b/out/app gives
// "out/app" and is inside, while /bx/app gives "../bx/app" and is not, though the two share a text
// prefix. The tree itself gives "." and does not count, and a path that cannot be resolved counts
// as outside.
bool inside_build_tree(const fs::path& executable, const fs::path& tree)
{
    std::error_code ec;
    const fs::path exe = fs::weakly_canonical(executable, ec);
    // The second resolution is skipped after a failed first one, since it would overwrite the
    // error that the next check looks for.
    const fs::path root = ec ? tree : fs::weakly_canonical(tree, ec);
    if (ec || root.empty())
        return false;
    const fs::path relative = exe.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Only the path is quoted; the switch follows as a second argument, as in Exec="/usr/bin/orvane"
// --autostart.
std::string autostart_entry_text(std::string_view executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane\n"
           "Comment=Start Orvane on login\n"
           "Exec=" +
           quoted_exec_argument(executable) + " " + std::string(kAutostartSwitch) +
           "\n"
           "X-GNOME-Autostart-enabled=true\n"
           "X-KDE-autostart-after=panel\n"
           "X-MATE-Autostart-enabled=true\n"
           "Terminal=false";
}

// Turning off comes first and never looks at the executable, so an entry can be removed even when
// the program's path could not be registered.
AutostartOutcome apply_autostart_entry(bool enabled, const ov::env::EnvLookup& env,
                                       const std::optional<fs::path>& development_tree)
{
    const fs::path folder = host::config_folder(env).value_or(fs::path(".config")) / "autostart";
    const fs::path entry = folder / "orvane.desktop";
    std::error_code ec;
    if (!enabled) {
        // Removing a file that is not there is no error, so turning off twice succeeds both times.
        fs::remove(entry, ec);
        if (ec)
            return std::unexpected(error_text(ec));
        return std::string{};
    }
    auto executable = entry_executable(env);
    if (!executable)
        return std::unexpected(executable.error());
    // Checked before anything on disk is touched: a development build creates no folder, and an
    // entry already there keeps its content.
    if (development_tree && inside_build_tree(*executable, *development_tree))
        return std::string(kDevelopmentBuildNote);
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(error_text(ec));
    {
        std::ofstream out(entry, std::ios::binary | std::ios::trunc);
        out << autostart_entry_text(*executable);
        // Closing flushes the buffered text, so a write that fails only at that point, as on a
        // full disk, still shows in the stream state tested next.
        out.close();
        if (!out)
            return std::unexpected(error_text(std::error_code(errno ? errno : EIO, std::generic_category())));
    }
    // Sets the mode to exactly 0644, whatever the umask or an earlier file's mode was.
    fs::permissions(entry,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace, ec);
    if (ec)
        return std::unexpected(error_text(ec));
    return std::string{};
}

// The method call only returns a request handle; the real answer arrives later as a Response
// signal on that request's object path. This function subscribes, calls, then runs its own main
// context until on_response has filled in the answer, so it blocks its thread for as long as a
// dialog stays open.
AutostartOutcome request_background(bool enabled)
{
    auto executable = running_executable();
    if (!executable)
        return std::unexpected(executable.error());

    // A private main context: this runs on a helper thread, never on the GTK main loop.
    ov::Owned<GMainContext, g_main_context_unref> context(g_main_context_new());
    // GDBus delivers a subscription's signals to the context that is the thread's default when
    // subscribing, so this push has to come before the first subscribe.
    g_main_context_push_thread_default(context.get());
    // Declared after `context`, so it is destroyed first: the context is popped on every return
    // before its last reference here is dropped.
    struct PopContext {
        GMainContext* ctx;
        ~PopContext() { g_main_context_pop_thread_default(ctx); }
    } pop{context.get()};

    // The process's one connection, which losing the bus never ends the process through.
    const auto bus = ov::webview::get_session_bus();
    if (!bus)
        return std::unexpected(std::string("no session bus"));
    GError* error = nullptr;

    const std::string token = ov::platform::dbus::portal_handle_token();
    PortalAnswer answer;
    auto subscribe = [&](const std::string& path) {
        return g_dbus_connection_signal_subscribe(bus.get(), kPortalName, kRequestInterface, "Response", path.c_str(),
                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
    };
    // Subscribed before the call, so an answer that comes at once is not missed.
    std::string path = ov::platform::dbus::portal_request_path(bus.get(), token);
    // on_response writes through a pointer to the local `answer`, so every way out from here on
    // has to unsubscribe first.
    guint subscription = subscribe(path);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(kPortalReason));
    g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(enabled));
    // The portal takes an argument list, not an Exec line, so the path goes in without the desktop
    // entry's quoting.
    const char* commandline[] = {executable->c_str(), kAutostartSwitch.data(), nullptr};
    g_variant_builder_add(&options, "{sv}", "commandline", g_variant_new_strv(commandline, 2));

    ov::Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus.get(), kPortalName, kPortalPath, kBackgroundInterface, "RequestBackground",
        g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (!reply) {
        g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        std::string text = error ? error->message : "portal request failed";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    const char* handle = nullptr;
    // "&o" borrows the string from `reply`; assigning it to `path` below makes the copy that is
    // kept.
    g_variant_get(reply.get(), "(&o)", &handle);
    if (handle && path != handle) { // older portals choose their own request path
        g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        path = handle;
        subscription = subscribe(path);
    }
    while (!answer.response)
        g_main_context_iteration(context.get(), TRUE);
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);

    switch (*answer.response) {
    case 0:
        if (!answer.granted_autostart)
            return std::unexpected(std::string("the portal's answer carried no autostart state"));
        // A completed request can still carry a different state from the one asked for: on asked
        // and off granted gives the note, off asked and off granted gives an empty one.
        return *answer.granted_autostart == enabled ? std::string{} : std::string(kNotAllowedNote);
    case 1: return std::string(kNotAllowedNote); // the user cancelled the dialog
    default: return std::unexpected(std::string("the portal request ended without an answer"));
    }
}

// A note brings its own leading space, so it is appended directly: "Launch at login: on (not
// allowed in the desktop's dialog)".
void log_autostart_result(bool enabled, const AutostartOutcome& outcome)
{
    static const auto log = ov::log::get("orvane_lib::autostart");
    const char* state = enabled ? "on" : "off";
    if (outcome)
        log->info("Launch at login: {}{}", state, *outcome);
    else
        log->error("Launch at login could not be turned {} ({}) [{}]", state, outcome.error(), ov::Code::Sys03);
}

// Outside Flatpak the file work is done before this returns; inside, it returns while the request
// is still open, and the helper thread logs the outcome.
void write_autostart_entry(bool enabled)
{
    if (host::detect_sandbox() == host::SandboxKind::Flatpak) {
        // The portal may show a dialog: nobody waits for it.
        ov::core::async::process_workers().start(
            "ov-autostart", [enabled] { log_autostart_result(enabled, request_background(enabled)); });
        return;
    }
    log_autostart_result(enabled, apply_autostart_entry(enabled, ov::env::process_environment(), build_tree()));
}

// Outside Flatpak both values are applied at each start: "on" rewrites the entry with the
// program's present path, and "off" removes one left behind.
asio::awaitable<void> bring_launch_at_login_in_line(ov::core::async::Runtime& runtime,
                                                    const ov::core::ConfigManager& settings, host::SandboxKind sandbox)
{
    const bool launch_at_login = settings.user_config().launchAtStartup;
    // Inside Flatpak an "off" at start-up asks nothing of the portal.
    if (launch_at_login || sandbox != host::SandboxKind::Flatpak)
        co_await runtime.spawn_blocking([launch_at_login] { write_autostart_entry(launch_at_login); });
}

// The follower gets only a weak pointer, so following does not itself keep the settings alive.
void follow_launch_at_startup(ov::core::async::Runtime& runtime,
                              const std::shared_ptr<ov::core::ConfigManager>& settings)
{
    ov::core::follow_settings(runtime, *settings, ov::core::SettingsTopic::LaunchAtLogin,
                              std::weak_ptr<ov::core::ConfigManager>(settings),
                              [](ov::core::ConfigManager&, const ov::core::SettingsChange& change) {
                                  // Takes the value from the announced change rather than asking
                                  // the manager again.
                                  write_autostart_entry(change.user->launchAtStartup);
                              });
}

} // namespace ov::app
