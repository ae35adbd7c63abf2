#include "platform/dbus/loop_thread.hpp"
#include "platform/focused_app/kwin_focus.hpp"

#include "support/dbus_daemon.hpp"
#include "support/env_map.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace ov::platform::focused_app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScriptingXml = R"(<node>
  <interface name="org.kde.kwin.Scripting">
    <method name="loadScript"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="i" direction="out"/></method>
    <method name="unloadScript"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
  <interface name="org.kde.kwin.Script">
    <method name="run"/>
    <method name="stop"/>
  </interface>
</node>)";

GDBusConnection* connect_to(const std::string& address)
{
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// The report a script call sends to `bus_name`; the D-Bus error name when it was refused.
std::string report(GDBusConnection* from, const std::string& bus_name, const std::string& payload)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(from, bus_name.c_str(), "/", kKWinTargetInterface, "Report",
                                                  g_variant_new("(s)", payload.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return "answered";
    }
    Owned<char, g_free> name(g_dbus_error_get_remote_error(error));
    g_error_free(error);
    return name ? name.get() : "failed";
}

// KWin's scripting service as far as the program uses it. Running a loaded
// script does what the script says: it calls Report on the bus name the
// script names, with the payload the test sets.
class StubKWin {
public:
    struct Behaviour {
        std::string payload = "{}";
        bool calls_back = true;
        bool legacy_paths = false; // script objects at "/<id>" only
        bool forged_first = false; // another client reports before KWin does
    };
    struct Seen {
        std::vector<std::string> loaded_paths;
        std::vector<std::string> scripts;
        std::vector<unsigned> modes;
        int unloads = 0;
        int runs = 0;
        std::string forged_outcome;
    };

    explicit StubKWin(const ov::test::DbusDaemon& bus) : address_(bus.address())
    {
        thread_.emplace("ov-test-kwin", [this](GMainLoop*) -> std::shared_ptr<void> {
            connection_ = connect_to(address_);
            node_ = g_dbus_node_info_new_for_xml(kScriptingXml, nullptr);
            g_dbus_connection_register_object(connection_, "/Scripting", node_->interfaces[0], &kVTable, this, nullptr,
                                              nullptr);
            g_bus_own_name_on_connection(connection_, "org.kde.KWin", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                         nullptr, nullptr);
            return std::shared_ptr<void>(connection_, [this](void*) {
                g_dbus_connection_close_sync(connection_, nullptr, nullptr);
                g_object_unref(connection_);
                g_dbus_node_info_unref(node_);
            });
        });
        EXPECT_TRUE(bus.wait_for_name("org.kde.KWin"));
    }
    ~StubKWin() { thread_.reset(); }

    void behave(Behaviour behaviour)
    {
        std::lock_guard lock(mutex_);
        behaviour_ = std::move(behaviour);
    }
    Seen seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    static void on_call(GDBusConnection* connection, const gchar*, const gchar* path, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto& self = *static_cast<StubKWin*>(data);
        std::unique_lock lock(self.mutex_);
        const std::string name = method;
        if (name == "loadScript") {
            const gchar* file = nullptr;
            const gchar* plugin = nullptr;
            g_variant_get(parameters, "(&s&s)", &file, &plugin);
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            struct stat info {};
            ::stat(file, &info);
            self.seen_.loaded_paths.push_back(file);
            self.seen_.scripts.push_back(text.str());
            self.seen_.modes.push_back(info.st_mode & 07777);
            const int id = static_cast<int>(self.seen_.loaded_paths.size()) + 6;
            const std::string object =
                self.behaviour_.legacy_paths ? "/" + std::to_string(id) : "/Scripting/Script" + std::to_string(id);
            g_dbus_connection_register_object(connection, object.c_str(), self.node_->interfaces[1], &kVTable, data,
                                              nullptr, nullptr);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", id));
        } else if (name == "unloadScript") {
            ++self.seen_.unloads;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
        } else if (name == "run") {
            ++self.seen_.runs;
            const auto behaviour = self.behaviour_;
            const std::string script = self.seen_.scripts.back();
            lock.unlock();
            g_dbus_method_invocation_return_value(invocation, nullptr);
            (void)path;
            const auto start = script.find("callDBus(\"") + 10;
            const std::string bus_name = script.substr(start, script.find('"', start) - start);
            if (behaviour.forged_first) {
                GDBusConnection* forger = connect_to(self.address_);
                const std::string outcome = report(forger, bus_name, R"({"resourceClass":"forged"})");
                g_object_unref(forger);
                std::lock_guard again(self.mutex_);
                self.seen_.forged_outcome = outcome;
            }
            if (behaviour.calls_back)
                report(connection, bus_name, behaviour.payload);
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }
    static constexpr GDBusInterfaceVTable kVTable{on_call, nullptr, nullptr, {}};

    std::string address_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    std::mutex mutex_;
    Behaviour behaviour_;
    Seen seen_;
    std::optional<ov::platform::dbus::LoopThread> thread_;
};

// One private bus for the whole suite: the KDE focus state keeps its
// connection from one successful query to the next, as in a session.
class KWinFocus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new ov::test::TempDir;
        bus = new ov::test::DbusDaemon(dir->path(), ov::test::DbusDaemon::Role::Session);
        scoped = new ov::test::ScopedEnv(bus->environment());
        kwin = new StubKWin(*bus);
    }
    static void TearDownTestSuite()
    {
        delete kwin;
        delete scoped;
        delete bus;
        delete dir;
    }

    KWinFocus()
    {
        ::chmod(runtime.path().c_str(), 0700);
        env = {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"TMPDIR", tmp.path().string()}};
    }

    std::optional<KWinActiveWindow> query() { return query_kwin_active_window(ov::test::env_lookup(env)); }
    static std::string bus_name_in(const std::string& script)
    {
        const auto start = script.find("callDBus(\"") + 10;
        return script.substr(start, script.find('"', start) - start);
    }

    static inline ov::test::TempDir* dir = nullptr;
    static inline ov::test::DbusDaemon* bus = nullptr;
    static inline ov::test::ScopedEnv* scoped = nullptr;
    static inline StubKWin* kwin = nullptr;
    ov::test::TempDir runtime;
    ov::test::TempDir tmp;
    ov::test::EnvMap env;
};

TEST_F(KWinFocus, KWinsReportNamesTheActiveWindowAndTheNextQueryReusesTheConnection)
{
    kwin->behave(
        {.payload =
             R"({"resourceClass":" org.kde.konsole ","resourceName":"konsole","caption":" ~ : bash ","pid":4242})"});
    const int unloads_before = kwin->seen().unloads;
    EXPECT_EQ(query(), (KWinActiveWindow{.app_id = "org.kde.konsole", .title = "~ : bash", .pid = 4242}));

    auto seen = kwin->seen();
    const fs::path file = runtime.path() / ("orvane-kwin-" + std::to_string(::getpid()) + ".js");
    ASSERT_FALSE(seen.loaded_paths.empty());
    EXPECT_EQ(seen.loaded_paths.back(), file.string());
    EXPECT_EQ(seen.modes.back(), 0600u);
    EXPECT_FALSE(fs::exists(file));
    const std::string script = seen.scripts.back();
    EXPECT_EQ(script, kwin_script_text(bus_name_in(script)));
    EXPECT_EQ(bus_name_in(script).front(), ':');
    const int unloads_after_first = seen.unloads;
    EXPECT_GE(unloads_after_first - unloads_before, 1);

    // The state stays: no unload at state making, the same script.
    kwin->behave({.payload = R"({"resourceClass":"  ","resourceName":"konsole","pid":0})"});
    EXPECT_EQ(query(), (KWinActiveWindow{.app_id = "konsole"}));
    seen = kwin->seen();
    EXPECT_EQ(seen.unloads, unloads_after_first + 1);
    EXPECT_EQ(seen.scripts.back(), script);
    EXPECT_FALSE(fs::exists(file));

    // No active window: nothing, and the state still stays.
    kwin->behave({.payload = "{}"});
    EXPECT_EQ(query(), std::nullopt);
    kwin->behave({.payload = R"({"resourceClass":"kate"})"});
    EXPECT_EQ(query(), (KWinActiveWindow{.app_id = "kate"}));
    EXPECT_EQ(kwin->seen().scripts.back(), script);
}

TEST_F(KWinFocus, AReportFromAnotherSenderThanKWinIsRefusedAndNotTaken)
{
    kwin->behave({.payload = R"({"resourceClass":"dolphin"})", .forged_first = true});
    EXPECT_EQ(query(), (KWinActiveWindow{.app_id = "dolphin"}));
    EXPECT_EQ(kwin->seen().forged_outcome, "org.freedesktop.DBus.Error.AccessDenied");
}

TEST_F(KWinFocus, ARuntimeFolderOfAnotherUserIsPassedOverForAFreshPrivateFolder)
{
    ASSERT_EQ(::chown(runtime.path().c_str(), 65534, 65534), 0);
    kwin->behave({.payload = R"({"resourceClass":"okular"})"});
    EXPECT_EQ(query(), (KWinActiveWindow{.app_id = "okular"}));
    const fs::path loaded = kwin->seen().loaded_paths.back();
    EXPECT_EQ(loaded.parent_path().parent_path(), tmp.path());
    EXPECT_TRUE(loaded.parent_path().filename().string().starts_with("orvane-kwin-"));
    EXPECT_EQ(kwin->seen().modes.back(), 0600u);
    EXPECT_FALSE(fs::exists(loaded.parent_path()));
    ASSERT_EQ(::chown(runtime.path().c_str(), ::geteuid(), ::getegid()), 0);
}

TEST_F(KWinFocus, WithoutACallBackTheQueryGivesUpAndTheNextOneOpensANewConnection)
{
    kwin->behave({.payload = R"({"resourceClass":"kate"})"});
    ASSERT_TRUE(query());
    const std::string first_name = bus_name_in(kwin->seen().scripts.back());

    kwin->behave({.calls_back = false});
    EXPECT_EQ(query(), std::nullopt);
    EXPECT_FALSE(fs::exists(kwin->seen().loaded_paths.back()));

    // Scripts at KWin's other object paths still run.
    kwin->behave({.payload = R"({"resourceClass":"kate"})", .legacy_paths = true});
    EXPECT_EQ(query(), (KWinActiveWindow{.app_id = "kate"}));
    EXPECT_NE(bus_name_in(kwin->seen().scripts.back()), first_name);
}

TEST(KWinReport, ThePayloadsFieldsFollowTheirRules)
{
    struct Case {
        const char* payload;
        std::optional<KWinActiveWindow> window;
    };
    const Case cases[] = {
        {R"({"resourceClass":"","resourceName":"konsole"})", KWinActiveWindow{.app_id = "konsole"}},
        {R"({"resourceClass":"a","caption":"  ","pid":-1})", KWinActiveWindow{.app_id = "a"}},
        {R"({"resourceClass":"a","pid":1.5})", KWinActiveWindow{.app_id = "a"}},
        {R"({"resourceClass":"a","pid":"12"})", KWinActiveWindow{.app_id = "a"}},
        {R"({"resourceClass":"a","pid":12})", KWinActiveWindow{.app_id = "a", .pid = 12}},
        {R"({"resourceClass":7,"resourceName":" "})", std::nullopt},
        {"{}", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_kwin_report(c.payload), c.window) << c.payload;
}

TEST(KWinScriptFolder, OnlyAFolderOfThisUserAtModeSevenHundredServes)
{
    const ov::test::TempDir dir;
    const fs::path folder = dir.make_dir("runtime");
    ov::test::EnvMap env{{"XDG_RUNTIME_DIR", folder.string()}};
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(private_runtime_folder(ov::test::env_lookup(env)), folder);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(private_runtime_folder(ov::test::env_lookup(env)), std::nullopt);
    ::chmod(folder.c_str(), 0700);
    fs::create_directory_symlink(folder, dir.path() / "link");
    env["XDG_RUNTIME_DIR"] = (dir.path() / "link").string();
    EXPECT_EQ(private_runtime_folder(ov::test::env_lookup(env)), std::nullopt);
    env.erase("XDG_RUNTIME_DIR");
    EXPECT_EQ(private_runtime_folder(ov::test::env_lookup(env)), std::nullopt);
}

} // namespace
} // namespace ov::platform::focused_app
