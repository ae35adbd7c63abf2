/*
 * Checks how the application makes itself known to the desktop portal: it writes a desktop entry
 * file, then calls Register on the portal's registry over D-Bus. Plain helpers for the entry's
 * folder and text are tested alone. The other tests use a fixture with a private session bus, a
 * fake registry that records calls and fails as scripted, and a temporary folder. They start the
 * fake portal, connect, call register_portal_app_id and compare the recorded calls, the written
 * file and the log.
 */
#include "platform/dbus/portal_app_id.hpp"

#include "core/log/log.hpp"
#include "support/bus_connection.hpp"
#include "support/dbus_daemon.hpp"
#include "support/env_map.hpp"
#include "support/fake_bus_service.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ov::platform::dbus::AppIdSurroundings;
using ov::platform::dbus::register_portal_app_id;

// These argument types and the format string in start_portal's handler describe the same message,
// so they have to change together.
constexpr const char* kRegistryXml = R"(<node>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr const char* kEntryName = "com.orvane.app.desktop";

TEST(PortalDesktopEntry, FolderFollowsXdgDataHomeThenTheHomeFolder)
{
    struct Case {
        const char* name;
        ov::test::EnvMap env;
        std::optional<fs::path> folder;
    };
    // An empty XDG_DATA_HOME counts as unset, so the second and third cases agree. With neither
    // variable there is no folder at all.
    const Case cases[] = {
        {"data home", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, fs::path("/data/applications")},
        {"empty data home",
         {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
         fs::path("/home/u/.local/share/applications")},
        {"no data home", {{"HOME", "/home/u"}}, fs::path("/home/u/.local/share/applications")},
        {"neither", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ov::platform::dbus::desktop_entry_folder(ov::test::env_lookup(c.env)), c.folder) << c.name;
}

TEST(PortalDesktopEntry, ExecHoldsThePathAsOneQuotedArgumentWhateverItContains)
{
    // Takes the text from the first Exec= up to the next line break. A newline written raw would
    // cut the result short, so the last case below would not match.
    const auto exec_line = [](std::string_view path) {
        const auto text = ov::platform::dbus::desktop_entry_text(path);
        const auto start = text.find("Exec=");
        return text.substr(start, text.find('\n', start) - start);
    };
    struct Case {
        const char* path;
        const char* line; // as written in the file: the value's escapes, then the argument's
    };
    // Two layers of escaping add up. A quote becomes \" inside the quoted argument, and the
    // value's own escaping doubles that backslash, giving \\"; a single backslash ends up as four.
    // A percent sign is doubled so that %u is not read as a field code, and a newline becomes a
    // backslash and an n, so it cannot begin a second Exec line.
    const Case cases[] = {
        {"/opt/orvane/orvane", R"(Exec="/opt/orvane/orvane")"}, {"", R"(Exec="")"},
        {"/opt/a \"b\"", R"(Exec="/opt/a \\"b\\"")"},           {"/opt/a\\c", R"(Exec="/opt/a\\\\c")"},
        {"/opt/$HOME/`id`", R"(Exec="/opt/\\$HOME/\\`id\\`")"}, {"/opt/100%u", R"(Exec="/opt/100%%u")"},
        {"/opt/a\nExec=evil", R"(Exec="/opt/a\nExec=evil")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exec_line(c.path), c.line) << c.path;
    EXPECT_EQ(ov::platform::dbus::desktop_entry_text("/x"),
              "[Desktop Entry]\nType=Application\nName=Orvane\nIcon=orvane\nExec=\"/x\"\nNoDisplay=true\n");
}

// A desktop portal whose registry fails a scripted number of times first.
class PortalRegistry : public ::testing::Test {
protected:
    struct Registration {
        std::string sender;
        std::string app_id;
        std::size_t options = 0;
    };

    // Puts the fake registry on the private bus. With other_error set each call fails with it and
    // not_found_first has no effect; otherwise the first not_found_first calls fail with NotFound
    // and later ones succeed.
    void start_portal(int not_found_first, std::optional<ov::test::BusError> other_error = std::nullopt)
    {
        portal_.emplace(ov::test::FakeBusServiceOptions{.bus_address = bus_.address(),
                                                        .name = "org.freedesktop.portal.Desktop",
                                                        .object_path = "/org/freedesktop/portal/desktop",
                                                        .introspection = kRegistryXml},
                        [this, not_found_first,
                         other_error](const ov::test::BusCall& call) -> std::expected<GVariant*, ov::test::BusError> {
                            const char* id = nullptr;
                            GVariant* options = nullptr;
                            // The & borrows the string from the parameters, so id must not be
                            // freed, while @ hands over a reference to the options, which is
                            // released below.
                            g_variant_get(call.parameters, "(&s@a{sv})", &id, &options);
                            std::lock_guard lock(mutex_);
                            // Recorded before the answer is chosen, so the size counts the present
                            // call: with not_found_first at 2, calls one and two see 1 and 2 and
                            // fail, and the third sees 3 and succeeds.
                            calls_.push_back({call.sender, id, g_variant_n_children(options)});
                            g_variant_unref(options);
                            if (other_error)
                                return std::unexpected(*other_error);
                            if (static_cast<int>(calls_.size()) <= not_found_first)
                                return std::unexpected(
                                    ov::test::BusError{.name = "org.freedesktop.portal.Error.NotFound",
                                                       .message = "App info not found for 'com.orvane.app'"});
                            return nullptr;
                        });
    }

    std::vector<Registration> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Neither the flatpak-info nor the cgroup file exists unless a test writes it, and without
    // them the process counts as unsandboxed. The lookup is made from env_ on each call, so a test
    // changes env_ first.
    AppIdSurroundings surroundings() const
    {
        return {.env = ov::test::env_lookup(env_),
                .executable = fs::path("/opt/orvane/orvane"),
                .flatpak_info = dir_.path() / "flatpak-info",
                .cgroup = dir_.path() / "cgroup"};
    }

    fs::path entry() const { return dir_.path() / "data/applications" / kEntryName; }

    ov::test::TempDir dir_;
    ov::test::DbusDaemon bus_{dir_.path(), ov::test::DbusDaemon::Role::Session};
    ov::test::EnvMap env_{{"XDG_DATA_HOME", (dir_.path() / "data").string()}, {"HOME", dir_.path().string()}};
    std::optional<ov::test::FakeBusService> portal_;
    std::mutex mutex_;
    std::vector<Registration> calls_;
};

TEST_F(PortalRegistry, RegistersOnTheGivenConnectionAfterTheEntryIsWritten)
{
    start_portal(0);
    GError* error = nullptr;
    const auto connection = ov::test::connect_bus(bus_.address(), &error);
    ASSERT_TRUE(connection);
    const ov::log::Capture log;

    ASSERT_TRUE(register_portal_app_id(connection.get(), surroundings()));

    const auto made = calls();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].sender, g_dbus_connection_get_unique_name(connection.get()));
    EXPECT_EQ(made[0].app_id, "com.orvane.app");
    EXPECT_EQ(made[0].options, 0u);
    EXPECT_EQ(ov::test::read_file(entry()), ov::platform::dbus::desktop_entry_text("/opt/orvane/orvane"));
    EXPECT_FALSE(log.contains(ov::log::Level::Info, "Portal app id registered after"));
}

TEST_F(PortalRegistry, AppImagePathIsTheEntrysExec)
{
    start_portal(0);
    // APPIMAGE takes precedence over the executable path that surroundings() gives.
    env_["APPIMAGE"] = "/home/u/Orvane.AppImage";
    GError* error = nullptr;
    const auto connection = ov::test::connect_bus(bus_.address(), &error);
    ASSERT_TRUE(register_portal_app_id(connection.get(), surroundings()));
    EXPECT_EQ(ov::test::read_file(entry()), ov::platform::dbus::desktop_entry_text("/home/u/Orvane.AppImage"));
}

TEST_F(PortalRegistry, RetriesWhileThePortalHasNotFoundTheEntryAndLogsTheWait)
{
    start_portal(2);
    GError* error = nullptr;
    const auto connection = ov::test::connect_bus(bus_.address(), &error);
    const ov::log::Capture log;

    ASSERT_TRUE(register_portal_app_id(connection.get(), surroundings()));

    EXPECT_EQ(calls().size(), 3u);
    EXPECT_TRUE(log.contains(ov::log::Level::Info, "Portal app id registered after"));
    // Two waits between the three calls.
    for (const auto& record : log.records()) {
        if (record.message.starts_with("Portal app id registered after ")) {
            // The prefix is 31 characters long, so the number starts there, and stol stops at the
            // first character after its digits. At least 400 over two waits means an average of
            // 200 or more each.
            EXPECT_GE(std::stol(record.message.substr(31)), 400) << record.message;
        }
    }
}

TEST_F(PortalRegistry, OtherFailuresEndAtOnceAndANeverFoundEntryAfterThirtyCalls)
{
    GError* error = nullptr;
    const auto connection = ov::test::connect_bus(bus_.address(), &error);

    start_portal(0,
                 ov::test::BusError{.name = "org.freedesktop.DBus.Error.UnknownInterface", .message = "no registry"});
    auto result = register_portal_app_id(connection.get(), surroundings());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("no registry"), std::string::npos) << result.error();
    EXPECT_EQ(calls().size(), 1u);

    // The old service goes before the record it writes to is cleared. calls_ also drives the
    // NotFound script, and leftovers would upset the count of 30.
    portal_.reset();
    calls_.clear();
    start_portal(1000);
    result = register_portal_app_id(connection.get(), surroundings());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("App info not found"), std::string::npos) << result.error();
    EXPECT_EQ(calls().size(), 30u);
}

TEST_F(PortalRegistry, AnUnwritableEntryFolderDoesNotStopRegistration)
{
    start_portal(0);
    // A regular file named data makes it impossible to create data/applications beneath it, so the
    // entry cannot be written; registration must go ahead all the same.
    ov::test::write_file(dir_.path() / "data", "a file where the folder should be");
    GError* error = nullptr;
    const auto connection = ov::test::connect_bus(bus_.address(), &error);
    EXPECT_TRUE(register_portal_app_id(connection.get(), surroundings()));
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(PortalRegistry, ASandboxedProcessWritesTheEntryButCallsNothing)
{
    start_portal(0);
    GError* error = nullptr;
    const auto connection = ov::test::connect_bus(bus_.address(), &error);
    for (const char* sign : {"flatpak", "snap"}) {
        const bool flatpak = std::string_view(sign) == "flatpak";
        // Clears the flatpak mark of the round before, so that the snap round is recognised by its
        // cgroup line alone. Removing a file that does not exist is no error.
        fs::remove(dir_.path() / "flatpak-info");
        ov::test::write_file(dir_.path() / "cgroup",
                             flatpak ? "0::/user.slice/app.scope\n" : "0::/user.slice/snap.orvane.orvane-1.scope\n");
        if (flatpak)
            ov::test::write_file(dir_.path() / "flatpak-info", "[Application]\n");
        fs::remove(entry());
        EXPECT_TRUE(register_portal_app_id(connection.get(), surroundings())) << sign;
        EXPECT_TRUE(fs::exists(entry())) << sign;
    }
    EXPECT_TRUE(calls().empty());
}

// The shared connection is the session bus of the environment, here the private one.
TEST_F(PortalRegistry, ASuccessOnTheSharedConnectionIsRememberedForTheProcess)
{
    start_portal(0);
    // Has to come before the first call with a null connection, which finds its bus through this
    // variable.
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1), 0);

    ASSERT_TRUE(register_portal_app_id(nullptr, surroundings()));
    ASSERT_EQ(calls().size(), 1u);
    // The missing file is the probe: if the second call did the work again, it would write the
    // entry back.
    fs::remove(entry());

    EXPECT_TRUE(register_portal_app_id(nullptr, surroundings()));
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_FALSE(fs::exists(entry()));

    // A given connection still registers every time.
    GError* error = nullptr;
    const auto connection = ov::test::connect_bus(bus_.address(), &error);
    EXPECT_TRUE(register_portal_app_id(connection.get(), surroundings()));
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_TRUE(fs::exists(entry()));
}

} // namespace
