/*
 * Learns KDE's active window by running a short script inside KWin and waiting for that script to
 * call back over D-Bus. query_kwin_active_window() holds state_mutex throughout, opens or reuses
 * the kept KWinFocusState, writes the script file, has KWin load and run it, then waits on a
 * channel. The callback arrives on another thread in on_target_call(), which checks the caller and
 * puts the payload into that channel. The state survives a query that got a report and is dropped
 * when no report came or the script could not be written, so the next query starts with a new
 * connection.
 */
#include "platform/focused_app/kwin_focus.hpp"

#include "core/async/blocking_channel.hpp"
#include "core/base/fd.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "platform/dbus/loop_thread.hpp"
#include "platform/dbus/session_bus.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace ov::platform::focused_app {
namespace {

namespace fs = std::filesystem;
using ReportChannel = ov::core::async::BlockingChannel<std::string>;
using Variant = Owned<GVariant, g_variant_unref>;

constexpr const char* kKWinName = "org.kde.KWin";
// GDBus checks incoming calls against this description. Its interface name has to equal
// kKWinTargetInterface, which kwin_script_text() puts into the script's call.
constexpr const char* kTargetXml = R"(<node>
  <interface name="com.orvane.KWinTarget">
    <method name="Report">
      <arg name="payload" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// What the served object holds: the channel's sending end, and the connection
// to ask who owns KWin's name now.
struct KWinTarget {
    // Guards sender. connection is set before the object is registered and is read by the handler
    // without this lock.
    std::mutex mutex;
    ReportChannel::Sender sender;
    GDBusConnection* connection = nullptr;
};

// Gives the owner's unique name, such as ":1.42", or nothing when the name has no owner, the call
// fails or kKWinCallTimeout passes.
std::optional<std::string> name_owner(GDBusConnection* connection, const char* name)
{
    Variant reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                              static_cast<int>(kKWinCallTimeout.count()), nullptr, nullptr));
    if (!reply)
        return std::nullopt;
    const gchar* owner = nullptr;
    // "&s" borrows the text from reply, so it is copied into a string before reply is released.
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
}

// Runs on the dispatch thread, not on the thread that waits in query_kwin_active_window(). Each
// path answers the invocation exactly once, which also gives up our hold on it.
void on_target_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto& target = *static_cast<KWinTarget*>(data);
    // Checked before the payload is unpacked, because g_variant_get() requires the format to match
    // the value's type.
    if (g_strcmp0(method, "Report") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "Report takes one string");
        return;
    }
    // Anyone on the bus may call us; only KWin's answer names the active window.
    const auto owner = name_owner(target.connection, kKWinName);
    // The bus fills in sender with the caller's unique name, so it is compared with the unique
    // name of KWin's owner; the text "org.kde.KWin" would not match. The owner is asked for on
    // each call, so a restarted KWin is recognised under its new unique name.
    if (!owner || !sender || *owner != sender) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "only KWin may report");
        return;
    }
    const gchar* payload = nullptr;
    g_variant_get(parameters, "(&s)", &payload);
    {
        std::lock_guard lock(target.mutex);
        target.sender.send(payload);
    }
    // Report declares no output, and a null value stands for the empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kTargetVTable{on_target_call, nullptr, nullptr, {}};

// The state kept from one successful query to the next.
class KWinFocusState {
public:
    // A failed open() leaves a partly filled object, which the destructor takes down before the
    // caller gets null.
    static std::unique_ptr<KWinFocusState> make()
    {
        auto state = std::unique_ptr<KWinFocusState>(new KWinFocusState);
        return state->open() ? std::move(state) : nullptr;
    }
    // The explicit resets set an order of their own: the object leaves the connection, the
    // connection is released, then the dispatch thread's holder goes. Plain member destruction
    // would take dispatch_ before connection_. target_, which the handler uses, is destroyed only
    // after this body.
    ~KWinFocusState()
    {
        // Still 0 when open() stopped before or at the registration.
        if (registration_)
            g_dbus_connection_unregister_object(connection_.get(), registration_);
        connection_.reset();
        dispatch_.reset();
    }

    GDBusConnection* connection() const { return connection_.get(); }
    ReportChannel::Receiver& receiver() { return *receiver_; }
    const std::string& script() const { return script_; }

private:
    KWinFocusState() = default;

    // Each step stores its result in a member at once, so returning false at any point leaves the
    // cleanup to the destructor.
    bool open()
    {
        auto [sender, receiver] = ReportChannel::channel();
        receiver_.emplace(std::move(receiver));
        target_->sender = std::move(sender);

        auto opened = ov::platform::dbus::open_private_connection();
        if (!opened)
            return false;
        connection_ = std::move(*opened);
        // This name is where the script sends its report. It stays the same for the life of the
        // connection, so the script text is built just once below.
        const gchar* unique = g_dbus_connection_get_unique_name(connection_.get());
        if (!unique)
            return false;
        target_->connection = connection_.get();

        // The object's calls are dispatched to a context that a thread of ours runs.
        ov::platform::dbus::MainContext context(g_main_context_new());
        // GDBus delivers an object's calls to the context that is the thread's default at
        // registration. Without this push the calls would go to the calling thread's own default
        // context, which nothing here runs.
        g_main_context_push_thread_default(context.get());
        Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(kTargetXml, nullptr));
        // The path "/" is the one the script calls. Registration takes its own reference to the
        // interface description, so node may be released at the end of this function.
        registration_ = g_dbus_connection_register_object(connection_.get(), "/", node->interfaces[0], &kTargetVTable,
                                                          target_.get(), nullptr, nullptr);
        g_main_context_pop_thread_default(context.get());
        if (!registration_)
            return false;
        try {
            // Takes over context and runs it, so Report calls can be handled while the querying
            // thread blocks on the channel. A thread that cannot be started becomes an ordinary
            // failure of open().
            dispatch_.emplace(
                "ov-kwin-target", [](GMainLoop*) { return std::make_shared<int>(0); }, std::move(context));
        } catch (const std::system_error&) {
            return false;
        }
        // Clears a script still loaded under our plugin name, for example from a process that
        // ended before its own unload. The result does not matter, as usually there is nothing to
        // remove.
        unload_script();
        script_ = kwin_script_text(unique);
        return true;
    }

public:
    // Blocks for at most kKWinCallTimeout. An error, a time-out or a reply of another type than
    // reply_type all give an empty Variant. A floating parameters value is consumed by the call.
    Variant scripting(const char* method, GVariant* parameters, const GVariantType* reply_type) const
    {
        return Variant(g_dbus_connection_call_sync(connection_.get(), kKWinName, "/Scripting", "org.kde.kwin.Scripting",
                                                   method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                   static_cast<int>(kKWinCallTimeout.count()), nullptr, nullptr));
    }
    void unload_script() const { scripting("unloadScript", g_variant_new("(s)", kKWinPluginName), nullptr); }

    // "run" or "stop" on one loaded script, at either of its object paths.
    bool call_kwin_script_method(std::int32_t id, const char* method) const
    {
        // For id 3 this tries "/Scripting/Script3" and then "/3", and the first path that answers
        // ends the search. If neither answers, the wait can reach two call time-outs, 1800 ms.
        for (const std::string& path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
            Variant reply(g_dbus_connection_call_sync(connection_.get(), kKWinName, path.c_str(), "org.kde.kwin.Script",
                                                      method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      static_cast<int>(kKWinCallTimeout.count()), nullptr, nullptr));
            if (reply)
                return true;
        }
        return false;
    }

private:
    // Its address is registered as the handler's user data with no free function, so it stays
    // owned here and has to outlive the registration.
    std::unique_ptr<KWinTarget> target_ = std::make_unique<KWinTarget>();
    std::optional<ReportChannel::Receiver> receiver_;
    ov::platform::dbus::PrivateConnection connection_;
    guint registration_ = 0;
    std::optional<ov::platform::dbus::LoopThread> dispatch_;
    std::string script_;
};

// The folder for the script file, removed after the query when we made it.
class ScriptFolder {
public:
    // A usable runtime folder is borrowed and left in place; otherwise a new folder is made under
    // TMPDIR or /tmp and marked for removal.
    static std::optional<ScriptFolder> choose(const ov::env::EnvLookup& env)
    {
        if (auto runtime = private_runtime_folder(env))
            return ScriptFolder(*runtime, false);
        std::string pattern =
            (fs::path(ov::env::non_empty(env, "TMPDIR").value_or("/tmp")) / "orvane-kwin-XXXXXX").string();
        // mkdtemp() replaces the X's inside pattern itself, so pattern holds the real path
        // afterwards. The new folder has mode 0700.
        if (!::mkdtemp(pattern.data()))
            return std::nullopt;
        return ScriptFolder(pattern, true);
    }
    // The source gives up made_. Otherwise the temporary in choose() would remove the new folder
    // on its destruction, before the caller could use it.
    ScriptFolder(ScriptFolder&& other) noexcept
        : path_(std::move(other.path_)),
          made_(std::exchange(other.made_, false))
    {
    }
    ~ScriptFolder()
    {
        // rmdir() takes only an empty folder, so the script has to be unlinked before this object
        // goes.
        if (made_)
            ::rmdir(path_.c_str());
    }
    const fs::path& path() const { return path_; }

private:
    ScriptFolder(fs::path path, bool made) : path_(std::move(path)), made_(made) {}
    fs::path path_;
    bool made_;
};

bool write_script(const fs::path& file, const std::string& text)
{
    ::unlink(file.c_str()); // replaced: a file of an earlier process of ours may be left
    // O_EXCL makes the open fail if anything, even a symbolic link, has appeared at the path since
    // the unlink, so the text goes only into a file created here.
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    std::string_view rest = text;
    // One write() may take only a part: of 400 bytes it may accept 300, and the next pass sends
    // the other 100. A result of 0 counts as failure, since retrying it could loop forever.
    while (!rest.empty()) {
        const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A missing key, a value that is not a string and a blank string all give nothing, so callers can
// fall through to the next key.
std::optional<std::string> trimmed_string(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    std::string text = ov::text::trim_unicode_space(found->get_ref<const std::string&>());
    if (text.empty())
        return std::nullopt;
    return text;
}

// Held for a whole query. Queries share the receiver, the plugin name and the script's file name,
// so two at once could take each other's report.
std::mutex state_mutex;
std::unique_ptr<KWinFocusState> state_slot; // guarded by state_mutex

} // namespace

// bus_name goes between quotes unescaped, so it must hold no quote or backslash; a unique name
// such as ":1.42" has neither.
std::string kwin_script_text(std::string_view bus_name)
{
    // KWin offers the active window under one of these two names, and the one it lacks reads as
    // undefined.
    std::string script = "const w = workspace.activeWindow || workspace.activeClient;\n";
    script += "callDBus(\"" + std::string(bus_name) + "\", \"/\", \"" + kKWinTargetInterface + "\", \"Report\",\n";
    // Without an active window the script still reports "{}". The query then ends at once instead
    // of waiting out kKWinReportWait, and the kept state stays.
    script +=
        "  w ? JSON.stringify({resourceClass: String(w.resourceClass || \"\"), resourceName: String(w.resourceName "
        "|| \"\"), caption: String(w.caption || \"\"), pid: Number(w.pid) || 0}) : \"{}\");\n";
    return script;
}

std::optional<KWinActiveWindow> parse_kwin_report(std::string_view payload)
{
    const auto parsed = ov::json::parse<nlohmann::json>(payload);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    // An empty resourceClass falls back to resourceName:
    // {"resourceClass":"","resourceName":"konsole"} gives "konsole". The "{}" report has neither
    // and gives nothing.
    auto app_id = trimmed_string(*parsed, "resourceClass");
    if (!app_id)
        app_id = trimmed_string(*parsed, "resourceName");
    if (!app_id)
        return std::nullopt;
    KWinActiveWindow window{.app_id = std::move(*app_id), .title = trimmed_string(*parsed, "caption")};
    if (const auto pid = parsed->find("pid"); pid != parsed->end() && pid->is_number_integer()) {
        // The sign is checked first because reading -1 as unsigned would give
        // 18446744073709551615. A pid of 0, which the script sends for an unknown one, leaves
        // window.pid empty.
        const bool non_negative = pid->is_number_unsigned() || pid->get<std::int64_t>() >= 0;
        if (non_negative && pid->get<std::uint64_t>() != 0)
            window.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
    }
    return window;
}

std::optional<fs::path> private_runtime_folder(const ov::env::EnvLookup& env, uid_t uid)
{
    const auto runtime = env("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty())
        return std::nullopt;
    struct stat info {};
    // lstat() does not follow links, so a link to a folder is refused. The mask 07777 includes the
    // set-id and sticky bits, so 01700 is refused as well as 0755.
    if (::lstat(runtime->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & 07777) != 0700)
        return std::nullopt;
    return fs::path(*runtime);
}

std::optional<KWinActiveWindow> query_kwin_active_window(const ov::env::EnvLookup& env)
{
    std::lock_guard lock(state_mutex);
    if (!state_slot)
        state_slot = KWinFocusState::make();
    if (!state_slot)
        return std::nullopt;
    auto& state = *state_slot;
    // A deadline of now takes what is already queued without waiting for more. An old report left
    // here would be read as this query's answer.
    while (state.receiver().recv_until(std::chrono::steady_clock::now())) {
    } // late reports of earlier queries

    auto folder = ScriptFolder::choose(env);
    // The process id keeps processes that share one runtime folder from replacing each other's
    // script.
    const fs::path file = folder ? folder->path() / ("orvane-kwin-" + std::to_string(::getpid()) + ".js") : fs::path();
    if (!folder || !write_script(file, state.script())) {
        state_slot.reset();
        return std::nullopt;
    }

    std::optional<std::string> payload;
    // D-Bus strings must be valid UTF-8, while a file path may hold any bytes.
    const std::string path_text = ov::text::to_valid_utf8(file.string());
    const Variant loaded =
        state.scripting("loadScript", g_variant_new("(ss)", path_text.c_str(), kKWinPluginName), G_VARIANT_TYPE("(i)"));
    if (loaded) {
        gint32 id = 0;
        g_variant_get(loaded.get(), "(i)", &id);
        if (state.call_kwin_script_method(id, "run")) {
            // The wait starts once "run" has been answered. A report that came in during that call
            // is already queued and is returned at once.
            const auto deadline = std::chrono::steady_clock::now() + kKWinReportWait;
            if (auto report = state.receiver().recv_until(deadline))
                payload = std::move(*report);
        }
        // Also done when "run" got no answer, as the script is loaded all the same. Unloading
        // frees the plugin name for the next query's loadScript.
        state.call_kwin_script_method(id, "stop");
        state.unload_script();
    }
    ::unlink(file.c_str());

    // Silence may mean that the connection no longer works, so the next query opens a new one. A
    // report that arrived but names no window does not lead here.
    if (!payload) {
        state_slot.reset();
        return std::nullopt;
    }
    return parse_kwin_report(*payload);
}

// An absent pid is passed on as 0 with pid_known false, so the 0 is not taken for a reported
// value.
std::optional<FocusedApp> kde_focused_app(const ov::env::EnvLookup& env, const EntryLookup& lookup)
{
    const auto window = query_kwin_active_window(env);
    if (!window)
        return std::nullopt;
    WindowIdentity identity{.pid_known = window->pid.has_value(),
                            .pid = window->pid.value_or(0),
                            .window_class = window->app_id,
                            .title = window->title};
    return build_focused_app(identity, lookup);
}

} // namespace ov::platform::focused_app
