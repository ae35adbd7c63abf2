#include "core/base/owned.hpp"
#include "core/log/log.hpp"
#include "platform/system/appimage.hpp"
#include "support/child_process.hpp"
#include "support/fake_bus_service.hpp"
#include "support/desktop_rig.hpp"
#include "support/env_map.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <thread>

namespace ov::platform::system {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A systemd user manager that answers StartTransientUnit and keeps what it was asked.
class FakeSystemd {
public:
    // The handler captures `this`, so the object must stay where it was built. The introspection
    // fixes the argument types the bus object accepts: two strings, the properties, the auxiliary
    // units, and an object path as the answer.
    FakeSystemd(const std::string& address, bool accept)
        : accept_(accept),
          service_({.bus_address = address,
                    .name = "org.freedesktop.systemd1",
                    .object_path = "/org/freedesktop/systemd1",
                    .introspection = "<node><interface name='org.freedesktop.systemd1.Manager'>"
                                     "<method name='StartTransientUnit'><arg type='s' direction='in'/>"
                                     "<arg type='s' direction='in'/><arg type='a(sv)' direction='in'/>"
                                     "<arg type='a(sa(sv))' direction='in'/><arg type='o' direction='out'/>"
                                     "</method></interface></node>"},
                   [this](const std::string&, GVariant* parameters) { return answer(parameters); })
    {
    }

    // Gives a copy under the lock, because the handler writes the text while answering a call.
    std::string call() const
    {
        std::lock_guard lock(mutex_);
        return call_;
    }

private:
    // The request is stored before the decision, so a refused call can be checked just like an
    // accepted one. Printing without type annotations keeps the text short enough to compare
    // literally.
    std::expected<GVariant*, std::string> answer(GVariant* parameters)
    {
        ov::Owned<gchar, g_free> text(g_variant_print(parameters, FALSE));
        std::lock_guard lock(mutex_);
        call_ = text.get();
        if (!accept_)
            return std::unexpected(std::string("org.freedesktop.systemd1.UnitExists"));
        return g_variant_new("(o)", "/org/freedesktop/systemd1/job/1");
    }

    bool accept_;
    mutable std::mutex mutex_;
    std::string call_;
    // Declared last, so the flag, mutex and text that its handler uses are ready before it can
    // answer, and outlive it.
    ov::test::FakeBusService service_;
};

// A running copy of a program, standing in for an AppImage's mount server.
struct FakeMountServer {
    // The image path is built from the folder, so the folder comes first. The process comes last
    // and is therefore destroyed before its folder is removed.
    ov::test::TempDir dir;
    fs::path image = dir.path() / "Orvane.AppImage";
    std::optional<ov::test::ChildProcess> process;

    FakeMountServer()
    {
        // A copy has an executable path of its own, so a search for it cannot match some other
        // sleep running on the machine.
        fs::copy_file("/bin/sleep", image);
        process.emplace(ov::test::ChildProcess::Options{.argv = {image.string(), "30"}});
    }
};

struct RunningCase {
    // Becomes part of the test's name, for which GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    // An empty optional leaves the variable unset, which is a different case from a path that does
    // not fit.
    std::optional<std::string> appimage; // "<root>" stands for the test's folder
    std::optional<std::string> appdir;
    bool taken;
};

// GoogleTest finds this by its name and argument type. Without it a failing case would be printed
// as raw bytes.
void PrintTo(const RunningCase& c, std::ostream* out)
{
    *out << c.name;
}

class RunningAppImage : public ::testing::TestWithParam<RunningCase> {};

// The program is <root>/.mount_orvane/usr/bin/orvane, as inside a mounted image.
TEST_P(RunningAppImage, IsTheImageOnlyWhenTheProgramLiesInsideItsMount)
{
    const ov::test::TempDir dir;
    const fs::path program = dir.path() / ".mount_orvane/usr/bin/orvane";
    fs::create_directories(program.parent_path());
    // These two folders exist, so their cases are refused because the program is not inside them
    // and not because the path is missing. No image file is made, so the accepted cases do not
    // depend on one.
    fs::create_directories(dir.path() / ".mount_orvan");
    fs::create_directories(dir.path() / ".mount_terminal");
    std::ofstream(program) << "program";
    const auto rooted = [&](const std::optional<std::string>& text) -> std::optional<std::string> {
        if (!text || !text->starts_with("<root>"))
            return text;
        // "<root>" is six characters long, so "<root>/Orvane.AppImage" becomes the test's folder
        // followed by "/Orvane.AppImage". Text without the prefix, such as the relative image,
        // passes unchanged.
        return dir.path().string() + text->substr(6);
    };
    ov::test::EnvMap vars;
    if (const auto image = rooted(GetParam().appimage))
        vars["APPIMAGE"] = *image;
    if (const auto mount = rooted(GetParam().appdir))
        vars["APPDIR"] = *mount;
    const auto found = running_appimage(ov::test::env_lookup(vars), program);
    if (GetParam().taken) {
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, fs::path(vars["APPIMAGE"]));
    } else {
        EXPECT_FALSE(found) << found->string();
    }
}

// ".mount_orvan" is a character prefix of ".mount_orvane", so that case fails if paths are
// compared as plain strings instead of part by part.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunningAppImage,
    ::testing::Values(
        RunningCase{"ItsOwnMount", "<root>/Orvane.AppImage", "<root>/.mount_orvane", true},
        RunningCase{"ItsOwnMountSpelledWithATrailingSlash", "<root>/Orvane.AppImage", "<root>/.mount_orvane/", true},
        RunningCase{"AnotherImagesMount", "<root>/Terminal.AppImage", "<root>/.mount_terminal", false},
        RunningCase{"AFolderWhoseNameOnlyBeginsTheMounts", "<root>/Orvane.AppImage", "<root>/.mount_orvan", false},
        RunningCase{"AMountThatIsNotThere", "<root>/Orvane.AppImage", "<root>/.mount_gone", false},
        RunningCase{"NoMount", "<root>/Orvane.AppImage", std::nullopt, false},
        RunningCase{"NoImage", std::nullopt, "<root>/.mount_orvane", false},
        RunningCase{"ARelativeImage", "Orvane.AppImage", "<root>/.mount_orvane", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppImageScope, TheMountServerIsFoundByItsExecutable)
{
    FakeMountServer server;
    std::vector<std::uint32_t> pids;
    // The child may take a moment to show up under its new executable, hence the polling. The
    // assignment in the condition leaves the list that ended the wait in `pids`.
    ASSERT_TRUE(ov::test::wait_until([&] { return !(pids = find_mount_server_pids(server.image)).empty(); }));
    EXPECT_EQ(pids, std::vector<std::uint32_t>{static_cast<std::uint32_t>(server.process->pid())});
    // Spelled differently, the same file.
    EXPECT_EQ(find_mount_server_pids(server.dir.path().string() + "//./Orvane.AppImage"), pids);
    EXPECT_TRUE(find_mount_server_pids(server.dir.path() / "missing.AppImage").empty());
    EXPECT_EQ(mount_scope_unit_name(42), "app-orvane-mount-42.scope");
}

TEST(AppImageScope, SystemdIsAskedForAScopeAndItsAnswerIsLogged)
{
    ov::test::DesktopRig rig;
    FakeMountServer server;
    ASSERT_TRUE(ov::test::wait_until([&] { return !find_mount_server_pids(server.image).empty(); }));
    const ov::test::EnvMap vars{{"APPIMAGE", server.image.string()}};
    const auto env = ov::test::env_lookup(vars);
    // The message bus flag makes GDBus register with the bus; without it this would be a bare peer
    // connection and calls to a named service would not be routed.
    ov::Owned<GDBusConnection, g_object_unref> bus(g_dbus_connection_new_for_address_sync(
        rig.session_bus().address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    ASSERT_TRUE(bus);
    {
        ov::log::Capture logs;
        appimage_own_scope(env, bus.get());
        EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "[AppImage] Could not move the mount server into its own scope [E-START-09]"))
            << "no systemd on the bus";
    }
    // The service is built anew in each round and gives up its name at the end, so the next round
    // can take it with the other answer.
    for (const bool accept : {true, false}) {
        FakeSystemd systemd(rig.session_bus().address(), accept);
        ov::log::Capture logs;
        appimage_own_scope(env, bus.get());
        // The scope is named after this test's own process, but the process moved into it is the
        // mount server. With pids 100 and 101 the text is ('app-orvane-mount-100.scope', 'fail',
        // [('PIDs', <[uint32 101]>)], []).
        EXPECT_EQ(systemd.call(), fmt::format("('app-orvane-mount-{}.scope', 'fail', [('PIDs', <[uint32 {}]>)], [])",
                                              ::getpid(), server.process->pid()));
        if (accept)
            EXPECT_TRUE(logs.contains(ov::log::Level::Info, "[AppImage] Moved the mount server into its own scope"));
        else
            EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "[E-START-09]"));
    }
    ov::log::Capture quiet;
    const ov::test::EnvMap none;
    appimage_own_scope(ov::test::env_lookup(none), bus.get());
    EXPECT_TRUE(quiet.records().empty()) << "nothing happens outside an AppImage";
}

} // namespace
} // namespace ov::platform::system
