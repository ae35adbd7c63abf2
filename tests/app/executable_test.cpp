/*
 * Runs the built Orvane executable as a user would, inside a private desktop session, and judges
 * it from outside: by its log, the files in its product folder, its exit status, its X windows and
 * what its main page answers. Some tests start the process directly and poll the log; the others
 * start it through WebDriver and call page commands with scripts built by call_script. A test
 * generally prepares the session first (files, bus names, portal, accounts), then starts the
 * program, waits for a log line that marks a known stage, and only then checks. Since program and
 * test run side by side, results that arrive later are polled with wait_until, while facts the
 * awaited stage has already settled are read once.
 */
#include "app/commands/wayland/fake_system.hpp"
#include "core/base/owned.hpp"
#include "platform/system/input_access.hpp"
#include "support/child_process.hpp"
#include "support/dbus_daemon.hpp"
#include "support/desktop_rig.hpp"
#include "support/stub_portal.hpp"
#include "support/files.hpp"
#include "support/keyring.hpp"
#include "support/sanitizer_report.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_transcription.hpp"
#include "support/speech.hpp"
#include "support/stand_in_preferences.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gio/gio.h>
#include <xcb/xcb.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <cstring>
#include <optional>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::test::ChildProcess;
using ov::test::DesktopRig;
using ov::test::read_file;

// Orvane running in a private desktop session.
class RunningOrvane : public ::testing::Test {
protected:
    // The program derives the same folder from the rig's config home, so a test can place files
    // here before the start and find the log, run marker and settings here afterwards.
    fs::path product_folder() const { return rig.config_home() / "orvane"; }
    fs::path log_file() const { return product_folder() / "diagnostics.log"; }
    // Later entries win in a merge, so the web engine's settings take precedence over the rig's
    // where both name a variable.
    ov::test::Environment env() const { return ov::test::merged(rig.environment(), ov::test::web_engine_environment()); }

    // The executable's path is put in front of the given arguments, as argv[0]. Standard output
    // goes to orvane.out, apart from the diagnostics log, so a start that fails before it logs
    // still leaves text for the failure messages.
    ChildProcess start(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), ORVANE_EXECUTABLE);
        // The child is returned by value and belongs to the test, which also needs it for the pid,
        // the running check and the exit status.
        return ChildProcess({.argv = args, .env = env(), .log_file = rig.root() / "orvane.out"});
    }

    // Reads the whole log again on each call and looks for a plain substring, so brackets and
    // quotes in the text need no escaping.
    bool log_holds(std::string_view text) const { return read_file(log_file()).find(text) != std::string::npos; }
    bool wait_for_log(std::string_view text) const
    {
        // Looks every 50 ms for up to a minute. The log is searched from its beginning, so a line
        // written before the call satisfies the wait as well; waiting for a second copy of the
        // same line needs a different check.
        return ov::test::wait_until([&] { return log_holds(text); }, 60s, 50ms);
    }

    // The desktop's "terminate" ends it through the orderly quit, with status 0.
    void quits_in_order_on_sigterm(ChildProcess& orvane)
    {
        ::kill(orvane.pid(), SIGTERM);
        // The result is empty on a timeout and otherwise the raw wait status. The assertion must
        // come before the dereference below; it leaves only this helper, and the calling test goes
        // on.
        const auto status = orvane.wait_for_exit(30s);
        ASSERT_TRUE(status) << "Orvane did not end after SIGTERM";
        // WIFEXITED comes first because WEXITSTATUS means something only for a normal exit: a
        // process killed by a signal fails here however its status bits read.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << *status << "\n"
            << read_file(rig.root() / "orvane.out") << ov::test::sanitizer_report(orvane.pid());
        // The quit line names its cause, which tells this path from a quit asked for by the page,
        // logged as "Quitting (menu)".
        EXPECT_TRUE(log_holds("[INFO] [app] Quitting (system request)"));
    }

    // GoogleTest builds a new fixture object for each test, so each one gets its own rig and
    // starts from its own product folder. Being a member, the rig outlives the processes held as
    // locals in the test body.
    DesktopRig rig{{.display = true}};
};

// Follows one plain run from start to end: the marker exists while the program runs, and an
// orderly quit takes it away again.
TEST_F(RunningOrvane, StartsWithItsLogAndRunMarkerAndQuitsInOrderOnSigterm)
{
    auto orvane = start();
    ASSERT_TRUE(wait_for_log("[INFO] [startup] Orvane 1.6.5 started {\"channel\":\"stable\",\"os\":\"linux\""))
        << read_file(log_file()) << read_file(rig.root() / "orvane.out");

    // Read only after the started line has been seen; parsing earlier could meet a marker that is
    // not there yet.
    const auto marker = nlohmann::json::parse(read_file(product_folder() / "running.json"));
    EXPECT_EQ(marker["pid"], orvane.pid());
    EXPECT_EQ(marker["version"], "1.6.5");
    EXPECT_TRUE(fs::exists(product_folder() / "device-id"));
    // The mask drops the set-id and sticky bits, leaving the nine permission bits. They must be
    // exactly 0700: the owner may do everything, group and others nothing.
    EXPECT_EQ(fs::status(product_folder()).permissions() & fs::perms::all, fs::perms::owner_all);

    quits_in_order_on_sigterm(orvane);
    // The marker's absence is what tells the next start that this run ended well; a marker still
    // present is reported as E-START-08.
    EXPECT_FALSE(fs::exists(product_folder() / "running.json"));
    EXPECT_FALSE(log_holds("[E-START-08]"));
}

TEST_F(RunningOrvane, LosingTheSessionBusAsItStartsLeavesItRunningAndItStillQuitsInOrder)
{
    // A session bus of its own, taken away as soon as the application is registered on it.
    const ov::test::TempDir bus_folder{"orvane-lost-bus"};
    // Held in an optional so the daemon can be ended in the middle of the test with reset, while
    // the rig's own session bus stays up.
    std::optional<ov::test::DbusDaemon> bus(std::in_place, bus_folder.path(), ov::test::DbusDaemon::Role::Session);
    // Started by hand rather than with start(), because this bus's variables have to be merged
    // over the rig's to make the program connect here.
    ChildProcess orvane({.argv = {ORVANE_EXECUTABLE},
                         .env = ov::test::merged(env(), bus->environment()),
                         .log_file = rig.root() / "orvane.out"});
    // Owning the name proves the program is connected. Taking the bus away any earlier would test
    // a missing bus instead of a lost one.
    ASSERT_TRUE(bus->wait_for_name("com.orvane.app", 60s)) << read_file(rig.root() / "orvane.out");
    bus.reset();

    EXPECT_TRUE(wait_for_log("[WARN] [app] The session bus went away; desktop services are out of reach"))
        << read_file(log_file()) << read_file(rig.root() / "orvane.out");
    // The loss may fall before or after this line is written; the test asks only that start-up
    // reaches its end in either case.
    EXPECT_TRUE(wait_for_log("Orvane 1.6.5 started"));
    EXPECT_TRUE(orvane.running());
    // Has to be checked before the SIGTERM below, since the orderly quit writes a "Quitting" line
    // of its own.
    EXPECT_FALSE(log_holds("Quitting")) << "the lost bus ended the program";

    quits_in_order_on_sigterm(orvane);
}

// Plants a marker as a crashed run would leave it, then expects the next start to report it.
TEST_F(RunningOrvane, RunMarkerLeftByACrashIsReportedAtTheNextStart)
{
    fs::create_directories(product_folder());
    // The extra "other" field is there to be dropped: the expected line carries version, started
    // and pid in that order, and nothing else from the file.
    ov::test::write_file(product_folder() / "running.json", R"({"version":"0.0.9","started":"x","pid":1,"other":2})");
    auto orvane = start();
    ASSERT_TRUE(wait_for_log("Orvane 1.6.5 started"));
    EXPECT_TRUE(log_holds(R"(The previous run ended without a clean exit [E-START-08] {"version":"0.0.9","started":"x","pid":1})"));
}

TEST_F(RunningOrvane, SettingsFileNestedFiftyThousandDeepStartsWithDefaultsAndABackup)
{
    fs::create_directories(product_folder());
    // Opens 50,000 arrays and closes them again, so the text is balanced and only its depth is out
    // of the ordinary. A parser that recursed once per level could run out of stack here instead
    // of returning an error.
    const std::string deep = R"({"version":5,"user":{"x":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}}";
    ov::test::write_file(product_folder() / "config.json", deep);
    auto orvane = start();
    ASSERT_TRUE(wait_for_log("Orvane 1.6.5 started")) << read_file(rig.root() / "orvane.out");
    EXPECT_TRUE(log_holds("Settings file unreadable (nested too deeply); backed up and reset to defaults [E-CFG-05]"));
    // Compared with the whole original text, so the backup must be a faithful copy and not a
    // shortened or rewritten one.
    EXPECT_EQ(read_file(product_folder() / "config.corrupted.json"), deep);
    EXPECT_TRUE(orvane.running());
}

// Three launches share one session. The first stays; the other two hand over their request and end
// with status 0.
TEST_F(RunningOrvane, LaterLaunchesShowTheWindowOrToggleAndExit)
{
    auto first = start();
    // The first instance must be fully up before the next launch, or the test could not tell which
    // of the two processes became the running one.
    ASSERT_TRUE(wait_for_log("Orvane 1.6.5 started"));
    // run_program returns once the launch has ended, so an exit code of 0 within the minute shows
    // that it did not stay as a second instance.
    auto plain = ov::test::run_program({ORVANE_EXECUTABLE, "--autostart"}, env(), 60s);
    EXPECT_EQ(plain.exit_code, 0) << plain.output;
    EXPECT_TRUE(wait_for_log("Showing the main window (second-instance)"));

    // The hotkeys are watched on this X11 desktop; a later launch's press starts a take as the hotkey would.
    ASSERT_TRUE(wait_for_log("Hotkey monitoring started (X11)"));
    // Both switches are given together: --toggle decides what happens, and the check below makes
    // sure no window is shown along with it.
    auto toggle = ov::test::run_program({ORVANE_EXECUTABLE, "--minimized", "--toggle"}, env(), 60s);
    EXPECT_EQ(toggle.exit_code, 0) << toggle.output;
    EXPECT_TRUE(wait_for_log("Toggle press from a later launch"));
    EXPECT_TRUE(wait_for_log("hotkey pressed; starting recording"));
    // The first and the last occurrence are at the same place exactly when the line appears once.
    // Two missing lines would compare equal too, which the wait after the plain launch rules out.
    EXPECT_EQ(read_file(log_file()).find("Showing the main window (second-instance)"),
              read_file(log_file()).rfind("Showing the main window (second-instance)"))
        << "a toggle launch must not show the window";

    EXPECT_TRUE(first.running());
    const auto marker = nlohmann::json::parse(read_file(product_folder() / "running.json"));
    // The marker must keep the first pid, since it is the first process whose end it records.
    EXPECT_EQ(marker["pid"], first.pid()) << "a later launch must not replace the marker";
}

// With a plain file in the folder's place there can be no log or marker, so this test looks at the
// X window tree and the program's own output instead.
TEST_F(RunningOrvane, AProductFolderThatCannotBeCreatedIsReportedInADialogNamingIt)
{
    // A file where the product folder belongs.
    fs::create_directories(rig.config_home());
    // Only the parent is created as a folder; the product folder's path itself becomes a file, so
    // creating the folder fails whatever the user's permissions are.
    ov::test::write_file(product_folder(), "not a folder");
    auto orvane = start();
    std::string windows;
    ASSERT_TRUE(ov::test::wait_until([&] {
        // xwininfo prints window titles in quotes, so the quoted name matches a title that is
        // exactly that word. The last listing is kept outside the lambda for the failure message.
        windows = ov::test::run_program({"xwininfo", "-root", "-tree"}, env(), 10s).output;
        return windows.find("\"Orvane\"") != std::string::npos;
    }, 60s)) << windows << read_file(rig.root() / "orvane.out");
    EXPECT_TRUE(orvane.running()) << "the dialog waits for the user";
    // The message must hold the full path, so the user can see which file is in the way.
    const std::string line =
        "error while running Orvane: the product folder " + product_folder().string() + " could not be created";
    EXPECT_TRUE(ov::test::wait_until(
        [&] { return read_file(rig.root() / "orvane.out").find(line) != std::string::npos; }, 30s))
        << read_file(rig.root() / "orvane.out");
    ::kill(orvane.pid(), SIGKILL);
    // The dialog would wait for ever, hence the SIGKILL; collecting the exit here makes sure the
    // process is gone before the rig is taken down. The status is not checked, as it can only
    // report the kill.
    orvane.wait_for_exit(30s);
}

// Owns a bus name on a connection of its own, as a desktop's tray host owns its watcher's name.
class BusNameOwner {
public:
    // Connects, then requests the name, and throws when either step fails, so an object that
    // exists has had its request answered. The connection is private and not GLib's shared one:
    // the bus drops a name when its owner disconnects, so the name lives as long as this object.
    BusNameOwner(const std::string& address, const char* name)
    {
        GError* error = nullptr;
        // Both flags are needed: the first makes this side the authenticating client, the second
        // makes GLib send the Hello call that a message bus demands before any other message.
        connection_.reset(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        if (!connection_)
            throw std::runtime_error(error ? error->message : "no connection");
        // The name is requested from the bus daemon itself with no flags (0u). The call waits at
        // most 5 seconds; a null reply means that it failed or timed out.
        ov::Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
        if (!reply)
            throw std::runtime_error("the name could not be requested");
    }

private:
    // Unreferenced on destruction, which closes the last hold on the connection and with it gives
    // up the name.
    ov::Owned<GDBusConnection, g_object_unref> connection_;
};

// One row of the start table: three conditions going in, and the reason the log must give for
// showing the window.
struct StartShowCase {
    const char* name;
    bool tray_host;
    bool at_login;
    // Null and text are different cases: null takes the variable out of the environment, while
    // text is passed on unchanged, spaces included.
    const char* force_show;   // ORVANE_FORCE_SHOW, or null for unset
    const char* shown_for;    // the show reason, or null when the window stays hidden
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const StartShowCase& c, std::ostream* out)
{
    *out << c.name;
}

class StartShow : public RunningOrvane, public ::testing::WithParamInterface<StartShowCase> {};

TEST_P(StartShow, TheWindowIsShownAtStartOnlyWhenNothingElseCouldReachIt)
{
    const auto& c = GetParam();
    // Claimed before the program starts, so the tray host is already there when start-up looks for
    // one. Declared ahead of the process, it is also destroyed after it, so the host cannot vanish
    // while the program runs.
    std::optional<BusNameOwner> host;
    if (c.tray_host)
        host.emplace(rig.session_bus().address(), "org.kde.StatusNotifierWatcher");
    auto environment = env();
    // The nullopt entry removes the variable, so a value set on the machine running the tests
    // cannot leak into the unforced cases.
    environment["ORVANE_FORCE_SHOW"] = c.force_show ? std::optional<std::string>(c.force_show) : std::nullopt;
    std::vector<std::string> args{ORVANE_EXECUTABLE};
    if (c.at_login)
        args.push_back("--autostart");
    // The environment differs from case to case, so the process is built here and not through
    // start(), which takes env() as it is.
    ChildProcess orvane({.argv = args, .env = environment, .log_file = rig.root() / "orvane.out"});

    // Launch at login is brought in line after the show decision.
    ASSERT_TRUE(wait_for_log("Launch at login: ")) << read_file(log_file()) << read_file(rig.root() / "orvane.out");
    // One snapshot serves the checks below. Because the awaited line comes after the show
    // decision, a missing "Showing" line here means the window stayed hidden, not that it is still
    // to come.
    const std::string log = read_file(log_file());
    EXPECT_NE(log.find(c.tray_host ? "\"tray\":\"available\"" : "\"tray\":\"unavailable\""), std::string::npos) << log;
    // Both sides are booleans: the warning must be present without a tray host and absent with
    // one, so one comparison covers both directions.
    EXPECT_EQ(log.find("[E-WIN-20]") != std::string::npos, !c.tray_host) << log;
    EXPECT_TRUE(fs::exists(rig.runtime_dir() / "orvane" / "tray-idle.png")) << "the tray icon shows the idle image";
    if (c.shown_for)
        EXPECT_NE(log.find(std::string("Showing the main window (") + c.shown_for + ")"), std::string::npos) << log;
    else
        EXPECT_EQ(log.find("Showing the main window"), std::string::npos) << log;
}

// Without a tray host a normal start shows the window, but a start at login keeps it hidden. With
// a host it stays hidden unless forced, and forcing wins even at login. The last row passes a
// space before the 1 and stays hidden, so the value has to be exactly "1".
INSTANTIATE_TEST_SUITE_P(
    Cases, StartShow,
    ::testing::Values(StartShowCase{"NoTrayHost", false, false, nullptr, "init-tray-unavailable"},
                      StartShowCase{"NoTrayHostAtLogin", false, true, nullptr, nullptr},
                      StartShowCase{"TrayHost", true, false, nullptr, nullptr},
                      StartShowCase{"TrayHostForced", true, true, "1", "init-force-show"},
                      StartShowCase{"ForcedWithOtherText", true, false, " 1", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds the body of an asynchronous WebDriver script that calls one page command. WebDriver
// passes its completion callback as the last argument, and the script ends when that is called.
// Both outcomes go through it, as {"value": ...} or {"error": "..."}, so a refused command comes
// back as data and does not hang the script.
std::string call_script(const std::string& name, const nlohmann::json& args)
{
    // Name and arguments are written as JSON, which is also valid JavaScript, so quotes inside
    // them are escaped. For "stop_recording" and an empty object the call reads
    // callCommand("stop_recording", {}).
    return "const done = arguments[arguments.length - 1];"
           "window.__orvane.callCommand(" + nlohmann::json(name).dump() + ", " + args.dump() +
           ").then((value) => done({value}), (error) => done({error: String(error)}));";
}

// The indicator window as the X server shows it: absent, or mapped and how opaque.
struct IndicatorOnScreen {
    // True only for a window the server calls viewable, which means it and its ancestors are
    // mapped.
    bool mapped = false;
    // True for full opacity and also when the window has no opacity property at all.
    bool opaque = false;
};

// Asks the X server directly, so the answer does not depend on what the program believes about its
// window. Only direct children of the root are looked at; a window manager that reparents windows
// into frames would hide the indicator from this search. An empty result means no connection, no
// window list or no window of that title. Each call opens and closes its own connection.
std::optional<IndicatorOnScreen> indicator_on_screen(const std::string& display)
{
    // xcb_connect gives back an object even when it fails, so the error has to be asked for
    // separately before anything else uses the connection.
    ov::Owned<xcb_connection_t, xcb_disconnect> conn(xcb_connect(display.c_str(), nullptr));
    if (xcb_connection_has_error(conn.get()))
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
    ov::Owned<xcb_query_tree_reply_t, free> tree(
        xcb_query_tree_reply(conn.get(), xcb_query_tree(conn.get(), screen->root), nullptr));
    if (!tree)
        return std::nullopt;
    // X takes names by length without a terminating zero, hence the array and the minus one:
    // sizeof counts the zero.
    const char opacity_name[] = "_NET_WM_WINDOW_OPACITY";
    ov::Owned<xcb_intern_atom_reply_t, free> opacity(xcb_intern_atom_reply(
        conn.get(), xcb_intern_atom(conn.get(), 0, sizeof opacity_name - 1, opacity_name), nullptr));
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        // The length is counted in 4-byte units, so 64 asks for up to 256 bytes, plenty for the
        // title compared here. Any type is accepted because toolkits store titles under different
        // text types. A window closed since the list was fetched gives a null reply and is passed
        // over.
        ov::Owned<xcb_get_property_reply_t, free> name(xcb_get_property_reply(
            conn.get(),
            xcb_get_property(conn.get(), 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
        if (!name ||
            std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                        static_cast<std::size_t>(xcb_get_property_value_length(name.get()))) != "Recording Indicator")
            continue;
        ov::Owned<xcb_get_window_attributes_reply_t, free> attributes(
            xcb_get_window_attributes_reply(conn.get(), xcb_get_window_attributes(conn.get(), children[i]), nullptr));
        // Asks for one 4-byte unit. Without the atom there is nothing to ask for, and the null
        // reply falls through to the default below.
        ov::Owned<xcb_get_property_reply_t, free> alpha(
            opacity ? xcb_get_property_reply(
                          conn.get(),
                          xcb_get_property(conn.get(), 0, children[i], opacity->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr)
                    : nullptr);
        // Starts at full opacity, because a window without the property is drawn opaque.
        std::uint32_t value = 0xffffffffu;
        // One 32-bit item is 4 bytes long; an absent property has length 0. Checking for exactly 4
        // keeps the copy within the reply and leaves the default in place otherwise.
        if (alpha && xcb_get_property_value_length(alpha.get()) == 4)
            std::memcpy(&value, xcb_get_property_value(alpha.get()), 4);
        // The first window with the title decides. If its attributes could not be read, it counts
        // as not mapped.
        return IndicatorOnScreen{.mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE,
                                 .opaque = value == 0xffffffffu};
    }
    return std::nullopt;
}

// The real program's main page under WebDriver, with the loopback web service.
class PageCommands : public ::testing::Test {
protected:
    // Brings the program to the point where commands and events both work. The waits run in the
    // order of start-up: started, page address, page ready.
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies may use the driver
        // without checking that it was set.
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        // WebDriver launches the program itself, so the tests here have no ChildProcess and cannot
        // read its exit status.
        driver.emplace(rig, ORVANE_EXECUTABLE);
        // Scripts wait until start-up has shown the window: a script running across that change is lost.
        ASSERT_TRUE(ov::test::wait_until([&] { return read_file(log).find("Orvane 1.6.5 started") != std::string::npos; }, 60s));
        // The address is compared in full, so scripts begin only once the window has left whatever
        // it held before the main page.
        ASSERT_TRUE(ov::test::wait_until([&] { return driver->command("GET", "/url") == "orvane://localhost/index.html"; }, 60s));
        EXPECT_EQ(driver->command("GET", "/title"), "Orvane");
        // The page reported ready, so its events now go straight to it.
        ASSERT_TRUE(ov::test::wait_until(
            [&] { return read_file(log).find("[INFO] [config] Main window loaded") != std::string::npos; }, 30s))
            << read_file(log);
    }

    // The order of these members matters. The account and transcription services attach to the
    // rig's server and the log path comes from its config home, so the rig is first; the driver is
    // last and therefore destroyed first, while the services it talks to still exist.
    DesktopRig rig{{.display = true, .audio = true, .stand_in = true}};
    ov::test::StandInAccount account{rig.stand_in()};
    ov::test::StandInTranscription transcription{rig.stand_in()};
    fs::path log = rig.config_home() / "orvane" / "diagnostics.log";
    // Empty until SetUp fills it, because starting the program must wait until the services above
    // are in place.
    std::optional<ov::test::WebDriver> driver;
};

// Walks one session through sign-in, microphones, unknown commands and the quit. The quit comes
// last because no script can run after it.
TEST_F(PageCommands, MainPageReachesAccountAndMicrophoneCommandsAndQuitsThroughTheDispatcher)
{

    const auto sent = driver->run_async(call_script("request_otp", {{"email", "  Someone@Example.COM "}}));
    ASSERT_TRUE(sent.contains("value")) << sent.dump();
    const auto otp = rig.stand_in().requests_to("/auth/v1/otp");
    // Exactly one request; the assertion also guards the access to the first element below.
    ASSERT_EQ(otp.size(), 1u);
    EXPECT_NE(otp[0].body.find("\"someone@example.com\""), std::string::npos) << otp[0].body;

    // The code the stand-in accepts signs the page in, and the page hears of it.
    driver->run_async("const done = arguments[arguments.length - 1]; window.__authEvents = [];"
                     "window.__orvane.subscribeEvent('auth-state-changed', (p) => window.__authEvents.push(p)).then(() => done(1));");
    // Sent after the subscription has been confirmed, so the event this causes cannot come before
    // its listener.
    const auto verified = driver->run_async(call_script("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}));
    ASSERT_TRUE(verified.contains("value")) << verified.dump();
    nlohmann::json events;
    // The command's answer and the event travel separately, so the list may still be empty when
    // the answer is in; it is fetched again until it holds something.
    ASSERT_TRUE(ov::test::wait_until([&] {
        events = driver->run_async("const done = arguments[arguments.length - 1]; done(window.__authEvents);");
        return !events.empty();
    }, 30s));
    EXPECT_EQ(events[0]["event"], "auth-state-changed") << events.dump();
    EXPECT_EQ(events[0]["payload"]["authenticated"], true) << events.dump();
    EXPECT_EQ(events[0]["payload"]["user"]["email"], "someone@example.com") << events.dump();

    // The microphone commands reach the session's sound server.
    const auto microphones = driver->run_async(call_script("list_microphones", nlohmann::json::object()));
    ASSERT_TRUE(microphones.contains("value")) << microphones.dump();
    // Searches the whole answer as text, which keeps the check independent of where in the list,
    // or in which field, the id stands.
    EXPECT_NE(microphones["value"].dump().find("pulseaudio:virtual_mic"), std::string::npos) << microphones.dump();

    // An unknown name is rejected with its own text, and the page sees that as the error branch of
    // call_script.
    EXPECT_EQ(driver->run_async(call_script("no_such_command", nlohmann::json::object())),
              nlohmann::json({{"error", "Command no_such_command not found"}}));

    // Command names are matched with their case. If this one were accepted, the program would
    // already be quitting before the real quit below is tested.
    EXPECT_EQ(driver->run_async(call_script("Quit_app", nlohmann::json::object())),
              nlohmann::json({{"error", "Command Quit_app not found"}}));

    // Two quit requests at once; the application may be gone before the driver has read the answers.
    try {
        // Both calls leave the page together, to see that the second one does not start the exit
        // steps again. The first passes a reason of "x", yet the log must still say "menu".
        driver->run_async("const done = arguments[arguments.length - 1];"
                         "Promise.all([window.__orvane.callCommand('quit_app', {reason: 'x'}),"
                         "             window.__orvane.callCommand('quit_app', {})]).then(done, done);");
    } catch (const std::runtime_error&) {
    }
    const auto marker = rig.config_home() / "orvane" / "running.json";
    // Removing the marker is part of the orderly exit, so its absence is the sign to read the log;
    // the process status is not available here.
    EXPECT_TRUE(ov::test::wait_until([&] { return !fs::exists(marker); }, 30s)) << read_file(log);
    const std::string text = read_file(log);
    const auto quitting = text.find("Quitting (menu)");
    ASSERT_NE(quitting, std::string::npos) << text;
    // The search goes on one character after the first hit, so any second quit line is found,
    // whatever reason it gives.
    EXPECT_EQ(text.find("Quitting (", quitting + 1), std::string::npos) << "one quit line: " << text;
    EXPECT_EQ(text.find("[E-SYS-04]"), std::string::npos) << "the orderly exit must not need the watchdog: " << text;
}

// On X11 the Wayland commands have to answer at once with neutral results: null where there is
// nothing to report, and granted where no permission is needed.
TEST_F(PageCommands, WaylandCommandsAnswerAnX11SessionWithoutAskingAnything)
{
    const auto empty = nlohmann::json::object();
    EXPECT_EQ(driver->run_async(call_script("get_wayland_dependency_status", empty)),
              nlohmann::json({{"value", nullptr}}));
    EXPECT_EQ(driver->run_async(call_script("request_keyboard_control", empty)),
              nlohmann::json({{"value", {{"granted", true}}}}));
    EXPECT_EQ(driver->run_async(call_script("test_wayland_paste", empty)),
              nlohmann::json({{"value", {{"success", false}, {"error", "Not running in a Wayland session."}}}}));
    EXPECT_EQ(driver->run_async(call_script("run_wayland_setup", empty)), nlohmann::json({{"value", nullptr}}));
    const auto info = driver->run_async(call_script("get_platform_info", empty));
    EXPECT_EQ(info["value"]["isWayland"], false) << info.dump();
    EXPECT_EQ(info["value"]["needsKeyboardGrant"], false) << info.dump();
    const std::string text = read_file(log);
    // The prefix stands for the whole family of Wayland codes, so none of them may appear, not
    // just a certain one.
    EXPECT_EQ(text.find("[E-WL-"), std::string::npos) << text;
    EXPECT_EQ(text.find("Wayland setup"), std::string::npos) << text;
}

// A Wayland session whose windows go through the rig's X server. pkexec is the
// stand-in, which runs the setup unprivileged against a computer in a folder.
TEST(WaylandSession, TheSetupReportsItsProgressToTheMainPageInOrderAndWritesTheRules)
{
    if (!ov::test::find_program("WebKitWebDriver"))
        GTEST_SKIP() << "WebKitWebDriver is not installed";
    DesktopRig rig({.display = true, .stand_in = true});
    // The folder the setup writes to in place of the real system directories; its environment
    // carries that location to the program and on to the setup.
    const ov::test::FakeSystemRoot system;
    auto extra = system.environment();
    extra["XDG_SESSION_TYPE"] = "wayland";
    extra["ORVANE_FORCE_UI_BACKEND"] = "x11";
    // The extra variables go to the driver together with the rig's, since the driver is what
    // starts the program.
    ov::test::WebDriver driver(rig, ORVANE_EXECUTABLE, extra);
    const auto log = rig.config_home() / "orvane" / "diagnostics.log";
    ASSERT_TRUE(
        ov::test::wait_until([&] { return read_file(log).find("Orvane 1.6.5 started") != std::string::npos; }, 60s));
    ASSERT_TRUE(
        ov::test::wait_until([&] { return driver.command("GET", "/url") == "orvane://localhost/index.html"; }, 60s));
    ASSERT_TRUE(ov::test::wait_until(
        [&] { return read_file(log).find("[INFO] [config] Main window loaded") != std::string::npos; }, 30s));

    // The program's own account decides, on this machine's real devices.
    const bool devices_usable = ov::platform::system::check_input_device_access();
    const auto empty = nlohmann::json::object();
    EXPECT_EQ(driver.run_async(call_script("get_wayland_dependency_status", empty)),
              nlohmann::json({{"value", devices_usable}}));
    const auto info = driver.run_async(call_script("get_platform_info", empty));
    EXPECT_EQ(info["value"]["isWayland"], true) << info.dump();
    EXPECT_EQ(info["value"]["needsKeyboardGrant"], false) << "no portal on the bus: " << info.dump();

    // The list and the subscription must be in place before the setup runs, or its first step
    // would be missed.
    driver.run_async("const done = arguments[arguments.length - 1]; window.__progress = [];"
                     "window.__orvane.subscribeEvent('wayland-setup-progress', (p) => window.__progress.push(p))"
                     ".then(() => done(1));");
    // The command answers null whether or not the check afterwards succeeds; the outcome reaches
    // the page only through the progress events.
    EXPECT_EQ(driver.run_async(call_script("run_wayland_setup", empty)), nlohmann::json({{"value", nullptr}}));
    nlohmann::json events;
    ASSERT_TRUE(ov::test::wait_until(
        [&] {
            events = driver.run_async("const done = arguments[arguments.length - 1]; done(window.__progress);");
            // Waits for at least two and then asserts exactly two, so a surplus event shows up as
            // a failure with its contents and not as a timeout.
            return events.size() >= 2;
        },
        30s));
    ASSERT_EQ(events.size(), 2u) << events.dump();
    EXPECT_EQ(
        events[0]["payload"],
        nlohmann::json({{"step", "password"}, {"message", "Authenticate to continue (this may take a moment)..."}}));
    // The rules land in the folder and do not change the machine's real devices, so the final
    // check sees what it saw before the setup: usable devices end in "complete", others in
    // "error".
    const nlohmann::json verified = {{"step", "complete"}, {"message", "Wayland support is configured."}};
    const nlohmann::json unverified = {
        {"step", "error"}, {"message", "Setup completed but verification failed. Please restart your computer."}};
    EXPECT_EQ(events[1]["payload"], devices_usable ? verified : unverified) << events.dump();
    // Compared byte for byte, since udev reads this file as it stands.
    EXPECT_EQ(read_file(system.path() / "etc/udev/rules.d/60-orvane-input.rules"),
              "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\"\n"
              "KERNEL==\"event*\", SUBSYSTEM==\"input\", TAG+=\"uaccess\"\n");
    const std::string text = read_file(log);
    EXPECT_NE(text.find("Wayland text input not set up (keyboard device permission missing) [E-WL-03]"),
              std::string::npos)
        << text;
    // The failure line must appear exactly when the devices are not usable, so presence and
    // absence are tested by one comparison.
    EXPECT_EQ(text.find("Wayland setup failed (could not verify) [E-WL-04]") != std::string::npos, !devices_usable)
        << text;
}

// A desktop portal on the session bus that offers keyboard devices: the user
// declines its dialog once, then allows it, and the saved grant settles it.
TEST(WaylandSession, APortalWithAKeyboardAsksForAGrantUntilOneIsSaved)
{
    if (!ov::test::find_program("WebKitWebDriver"))
        GTEST_SKIP() << "WebKitWebDriver is not installed";
    // Usable input devices make the grant unnecessary, and the dialog this test is about would not
    // come up.
    if (ov::platform::system::check_input_device_access())
        GTEST_SKIP() << "this machine's input devices are usable: no grant is ever needed";
    DesktopRig rig({.display = true, .stand_in = true});
    // An optional lets the portal be replaced half way through, so the user can first refuse and
    // then allow.
    std::optional<ov::test::StubPortal> portal;
    // In the portal protocol a response of 1 means the user cancelled and 0 means success. The
    // portal is up before the program starts, so the first request already finds it.
    portal.emplace(rig.session_bus().address(), ov::test::StubPortalScript{.start_response = 1});
    ov::test::WebDriver driver(rig, ORVANE_EXECUTABLE,
                               {{"XDG_SESSION_TYPE", "wayland"}, {"ORVANE_FORCE_UI_BACKEND", "x11"}});
    const auto log = rig.config_home() / "orvane" / "diagnostics.log";
    ASSERT_TRUE(
        ov::test::wait_until([&] { return read_file(log).find("Orvane 1.6.5 started") != std::string::npos; }, 60s));
    ASSERT_TRUE(
        ov::test::wait_until([&] { return driver.command("GET", "/url") == "orvane://localhost/index.html"; }, 60s));

    // A returning user's start asks for keyboard control by itself; the user declines.
    ASSERT_TRUE(ov::test::wait_until(
        [&] { return read_file(log).find("Keyboard control not allowed in the desktop dialog") != std::string::npos; },
        30s))
        << read_file(log);
    // The refused session has to be closed again. Waiting for that call here settles the count
    // checked further down.
    ASSERT_TRUE(portal->wait_for_call("Close"));
    const auto empty = nlohmann::json::object();
    EXPECT_EQ(driver.run_async(call_script("get_wayland_dependency_status", empty)), nlohmann::json({{"value", true}}));
    EXPECT_EQ(driver.run_async(call_script("get_platform_info", empty))["value"]["needsKeyboardGrant"], true);
    // Asking again from the page opens the dialog a second time, as a refusal is not remembered as
    // a final answer.
    EXPECT_EQ(driver.run_async(call_script("request_keyboard_control", empty)),
              nlohmann::json({{"value", {{"granted", false}}}}));
    // One Close belongs to the request made at start-up and one to the request just above: two in
    // all.
    EXPECT_EQ(portal->calls_of("Close").size(), 2u);

    portal.reset();
    // The default script lets the user allow the request. The new portal also starts its own
    // record of calls, so later counts leave out the two refused attempts.
    portal.emplace(rig.session_bus().address(), ov::test::StubPortalScript{});
    EXPECT_EQ(driver.run_async(call_script("request_keyboard_control", empty)),
              nlohmann::json({{"value", {{"granted", true}}}}));
    const auto token = rig.config_home() / "orvane" / "remote-desktop-token";
    // The saved grant is the token handed out by the portal, stored as plain text with no newline
    // after it.
    EXPECT_EQ(read_file(token), "grant-1");
    EXPECT_EQ(driver.run_async(call_script("get_platform_info", empty))["value"]["needsKeyboardGrant"], false);
    // With the grant saved nothing is asked any more.
    EXPECT_EQ(driver.run_async(call_script("request_keyboard_control", empty)),
              nlohmann::json({{"value", {{"granted", true}}}}));
    // Two requests reached this point but only the first opened a session; the second was answered
    // from the saved grant.
    EXPECT_EQ(portal->calls_of("CreateSession").size(), 1u);
}

// Follows settings along three routes: to the file on disk, to the account's stored copy and to a
// page that becomes ready late. The upload counts build on each other, so the steps cannot be
// reordered freely.
TEST(SettingsPage, ChangesReachTheSettingsFileTheSignedInAccountAndALatePage)
{
    if (!ov::test::find_program("WebKitWebDriver"))
        GTEST_SKIP() << "WebKitWebDriver is not installed";
    DesktopRig rig({.display = true, .stand_in = true});
    // Both services are attached before the driver starts the program, so no early request can
    // find them missing.
    ov::test::StandInAccount account(rig.stand_in());
    ov::test::StandInPreferences preferences(rig.stand_in());
    ov::test::WebDriver driver(rig, ORVANE_EXECUTABLE);
    const auto log = rig.config_home() / "orvane" / "diagnostics.log";
    ASSERT_TRUE(ov::test::wait_until([&] { return read_file(log).find("Orvane 1.6.5 started") != std::string::npos; }, 60s));
    ASSERT_TRUE(ov::test::wait_until([&] { return driver.command("GET", "/url") == "orvane://localhost/index.html"; }, 60s));
    ASSERT_TRUE(ov::test::wait_until(
        [&] { return read_file(log).find("[INFO] [config] Main window loaded") != std::string::npos; }, 30s))
        << read_file(log);

    const auto before = driver.run_async(call_script("get_config", nlohmann::json::object()));
    ASSERT_TRUE(before.contains("value")) << before.dump();
    EXPECT_EQ(before["value"]["user"]["language"], "auto") << before.dump();
    // The page's copy of the settings comes without the "sync" part.
    EXPECT_FALSE(before["value"].contains("sync"));

    // Signing in fetches the account's copy; with none stored, the local one goes up.
    const auto verified = driver.run_async(call_script("verify_otp", {{"email", "ada@example.com"}, {"token", "123456"}}));
    ASSERT_TRUE(verified.contains("value")) << verified.dump();
    ASSERT_TRUE(ov::test::wait_until([&] { return preferences.uploads().size() == 1; }, 30s));

    // A partial update: fields not named here stay as they are. The 9 is out of range on purpose
    // and must be kept as 5.
    const nlohmann::json partial = {{"user", {{"userName", "Ada"}, {"pauseSensitivity", 9}}}};
    EXPECT_EQ(driver.run_async(call_script("update_config", {{"partial", partial}})), nlohmann::json({{"value", true}}));
    const auto after = driver.run_async(call_script("get_config", nlohmann::json::object()));
    EXPECT_EQ(after["value"]["user"]["userName"], "Ada") << after.dump();
    EXPECT_EQ(after["value"]["user"]["pauseSensitivity"], 5) << after.dump();
    // Read without waiting, which holds the program to a rule: the file is written before the
    // command answers.
    const auto written = nlohmann::json::parse(read_file(rig.config_home() / "orvane" / "config.json"));
    EXPECT_EQ(written["user"]["userName"], "Ada");
    // The upload does run behind the answer, so it is waited for. It is the second one; the first
    // came from signing in.
    ASSERT_TRUE(ov::test::wait_until([&] { return preferences.uploads().size() == 2; }, 30s));
    EXPECT_EQ(preferences.uploads()[1]["preferences"]["data"]["userName"], "Ada");

    // A page that has not reported ready yet: its commands are answered, their events wait for it.
    driver.run_async("const done = arguments[arguments.length - 1]; sessionStorage.setItem('orvane.holdReady', '1'); done(1);");
    // The reload clears the page's variables, but sessionStorage survives it, so the flag set just
    // above is still there when the new page starts.
    driver.command("POST", "/refresh");
    // Scripts sent during the reload could run in a page about to disappear. Both conditions are
    // needed: the document has loaded and the bridge object exists.
    ASSERT_TRUE(ov::test::wait_until([&] {
        return driver.run_async("const done = arguments[arguments.length - 1];"
                                "done(document.readyState === 'complete' && !!window.__orvane);") == true;
    }, 30s));
    // One handler serves three subscriptions and stores name and payload as a pair, so the order
    // across different events can be checked later.
    driver.run_async("const done = arguments[arguments.length - 1]; window.__heard = [];"
                     "const hear = ({event, payload}) => window.__heard.push([event, payload]);"
                     "Promise.all(['language-changed', 'favorites-changed', 'auth-state-changed']"
                     "  .map((name) => window.__orvane.subscribeEvent(name, hear))).then(() => done(1));");
    const auto heard = [&] { return driver.run_async("const done = arguments[arguments.length - 1]; done(window.__heard);"); };
    EXPECT_EQ(driver.run_async(call_script("set_language_mode", {{"mode", "keyboard"}})), nlohmann::json({{"value", true}}));
    EXPECT_EQ(driver.run_async(call_script("set_favorite_languages", {{"languages", {"de", "fr"}}})),
              nlohmann::json({{"value", true}}));
    // Looked at once, after both commands have answered: their events must be held back, not
    // merely slow, as the next step shows by releasing them.
    EXPECT_EQ(heard(), nlohmann::json::array()) << "nothing goes out before the page reports ready";

    // This report opens the way for the held events; up to here the page is treated as not
    // listening.
    EXPECT_EQ(driver.run_async(call_script("renderer_ready", nlohmann::json::object())), nlohmann::json({{"value", nullptr}}));
    nlohmann::json events;
    // The assignment inside the condition keeps the last list read, for the failure message and
    // the checks that follow.
    ASSERT_TRUE(ov::test::wait_until([&] { return (events = heard()).size() >= 4; }, 30s)) << events.dump();
    ASSERT_EQ(events.size(), 4u) << events.dump();
    // Two plain strings in braces make a JSON array, the same [event, payload] pair the page
    // stores. The held events arrive first, in their order and with the repeat kept; the sign-in
    // state follows as the fourth.
    EXPECT_EQ(events[0], nlohmann::json({"language-changed", "keyboard"}));
    EXPECT_EQ(events[1], nlohmann::json({"language-changed", "keyboard"}));
    EXPECT_EQ(events[2], nlohmann::json({"favorites-changed", {"de", "fr"}}));
    EXPECT_EQ(events[3][0], "auth-state-changed");
    EXPECT_EQ(events[3][1]["authenticated"], true);

    // A second ready report replays nothing: only its own sign-in state goes out.
    EXPECT_EQ(driver.run_async(call_script("renderer_ready", nlohmann::json::object())), nlohmann::json({{"value", nullptr}}));
    // Four events from before plus one sign-in state make five. If the held events were sent
    // again, the count would be higher.
    ASSERT_TRUE(ov::test::wait_until([&] { return (events = heard()).size() >= 5; }, 30s)) << events.dump();
    EXPECT_EQ(events.size(), 5u) << events.dump();
    EXPECT_EQ(events[4][0], "auth-state-changed");
}

// Takes one dictation through its whole course, from a refused start to the text pasted into the
// program's own window.
TEST_F(PageCommands, ASignedInPageDictatesATakeThatIsTranscribedAndLands)
{
    // Signed out, the start is refused.
    EXPECT_EQ(driver->run_async(call_script("start_recording", nlohmann::json::object())),
              nlohmann::json({{"value", false}}));
    driver->run_async(call_script("request_otp", {{"email", "someone@example.com"}}));
    ASSERT_TRUE(driver->run_async(call_script("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}))
                    .contains("value"));

    // All four subscriptions are confirmed before the take begins. They share one list, so the
    // order of different events can be compared.
    driver->run_async("const done = arguments[arguments.length - 1]; window.__takeEvents = [];"
                      "Promise.all(['recording-started', 'recording-stopped', 'transcription-final',"
                      "  'transcription-complete'].map((name) =>"
                      "  window.__orvane.subscribeEvent(name, (p) => window.__takeEvents.push(p)))).then(() => done(1));");
    // The speech file is made before the recording starts, so the time needed to make it does not
    // end up as silence in the take.
    const auto speech = rig.root() / "speech.wav";
    ov::test::make_speech_wav("one two three four five six seven eight", speech);
    EXPECT_EQ(driver->run_async(call_script("start_recording", nlohmann::json::object())),
              nlohmann::json({{"value", true}}));
    // Playing runs as a process of its own. The take is stopped only after it has ended, so all of
    // the speech has been played.
    auto playing = rig.audio().play_into_microphone(speech);
    ASSERT_TRUE(ov::test::wait_until([&] { return !playing.running(); }, 30s));
    EXPECT_EQ(driver->run_async(call_script("stop_recording", nlohmann::json::object())),
              nlohmann::json({{"value", true}}));
    nlohmann::json events;
    ASSERT_TRUE(ov::test::wait_until([&] {
        events = driver->run_async("const done = arguments[arguments.length - 1]; done(window.__takeEvents);");
        return events.size() >= 4;
    }, 60s)) << events.dump();
    std::vector<std::string> names;
    for (const auto& e : events)
        names.push_back(e["event"]);
    // The stop event comes last although the page asked for the stop before the text existed: it
    // closes the take and carries its outcome, which is known only after the insertion.
    EXPECT_EQ(names, (std::vector<std::string>{"recording-started", "transcription-final", "transcription-complete",
                                               "recording-stopped"}))
        << events.dump();
    const auto& final_payload = events[1]["payload"];
    // The text comes from the transcription service set up for the test and has nothing to do with
    // the words spoken, so it proves the path and not the recognition.
    EXPECT_EQ(final_payload["text"], "The quick brown fox jumps over the lazy dog.") << events.dump();
    EXPECT_TRUE(final_payload["takeId"].is_number_unsigned()) << events.dump();
    // The shared id ties the completion to the same take as the text.
    EXPECT_EQ(events[2]["payload"]["takeId"], final_payload["takeId"]);
    EXPECT_EQ(events[3]["payload"]["outcome"], "landed") << events.dump();
    EXPECT_TRUE(events[3]["payload"]["totalTime"].is_number()) << events.dump();

    // The live upload carried the take as it was spoken.
    const auto uploads = rig.stand_in().requests_to("/api/ai/transcribe");
    ASSERT_EQ(uploads.size(), 1u);
    // rfind with position 0 can match only at the very beginning, so a result of 0 means the
    // header starts with "Bearer ".
    EXPECT_EQ(uploads[0].header("authorization").rfind("Bearer ", 0), 0u);
    EXPECT_EQ(uploads[0].header("x-app-version"), "desktop/1.6.5");
    EXPECT_GT(uploads[0].body.size(), 32000u) << "more than a second of audio";
    // The text was pasted back into the window that had the focus at the start: our own main window.
    EXPECT_TRUE(ov::test::wait_until([&] { return read_file(log).find("chars, total ") != std::string::npos; }))
        << read_file(log);
    // Says how the text was delivered and where: by paste, into a window of the program itself.
    EXPECT_NE(read_file(log).find(", insert paste, focus own, "), std::string::npos) << read_file(log);
    EXPECT_EQ(read_file(log).find("Insert failed in "), std::string::npos) << read_file(log);

    // The hook must see its variable set to "test". printf adds no newline, so the output can be
    // compared exactly.
    EXPECT_EQ(driver->run_async(call_script("test_hook", {{"command", "printf %s \"$ORVANE_HOOK\""}}))["value"]["stdout"],
              "test");
}

// Watches the indicator through the X server over two takes, one ended by a stop and one by a
// cancel.
TEST_F(PageCommands, ATakeShowsTheIndicatorAndItsEndPutsItAway)
{
    const auto& display = rig.display().display();
    // The window is made and shown once at start-up, and put away two seconds later.
    ASSERT_TRUE(ov::test::wait_until(
        [&] {
            // The window must exist and be unmapped. An empty result does not count, since that
            // would also be true before the window is made.
            const auto indicator = indicator_on_screen(display);
            return indicator && !indicator->mapped;
        },
        30s))
        << read_file(log);
    driver->run_async(call_script("request_otp", {{"email", "someone@example.com"}}));
    ASSERT_TRUE(driver->run_async(call_script("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}))
                    .contains("value"));

    // Each round ends by waiting for the window to go away, so the next one starts from a hidden
    // indicator and cannot mistake the old display for a new one.
    for (const char* end : {"stop_recording", "cancel_recording"}) {
        ASSERT_EQ(driver->run_async(call_script("start_recording", nlohmann::json::object())),
                  nlohmann::json({{"value", true}}));
        // Shown nearly transparent, then made opaque once the page painted or the failsafe passed.
        EXPECT_TRUE(ov::test::wait_until(
            [&] {
                // Mapped alone is not enough, because the window is first mapped nearly
                // transparent.
                const auto indicator = indicator_on_screen(display);
                return indicator && indicator->mapped && indicator->opaque;
            },
            30s))
            << end << read_file(log);
        driver->run_async(call_script(end, nlohmann::json::object()));
        EXPECT_TRUE(ov::test::wait_until(
            [&] {
                const auto indicator = indicator_on_screen(display);
                return indicator && !indicator->mapped;
            },
            60s))
            << end << read_file(log);
    }
    // Only the second round can have written this line, which shows that the cancel took its own
    // path and was not handled as a stop.
    EXPECT_NE(read_file(log).find("Recording cancelled by the indicator's cancel button"), std::string::npos)
        << read_file(log);
}

// Ends one take by cancelling and another by quitting, so the second start also shows that a
// cancel leaves the recorder ready for use.
TEST_F(PageCommands, TheMainPageCancelsATakeAndAQuitDuringATakeEndsInOrder)
{
    EXPECT_EQ(driver->run_async(call_script("get_app_version", nlohmann::json::object())),
              nlohmann::json({{"value", "1.6.5"}}));
    // The main page's toolbar offers its five pages.
    EXPECT_EQ(driver->run_async("arguments[arguments.length - 1]("
                                "[...document.querySelectorAll('.toolbar-tab')].map((t) => t.dataset.page));"),
              nlohmann::json({"usage", "transcription", "dictionary", "settings", "help"}));
    driver->run_async(call_script("request_otp", {{"email", "someone@example.com"}}));
    ASSERT_TRUE(driver->run_async(call_script("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}))
                    .contains("value"));

    // The indicator's cancel command serves the main page as well.
    ASSERT_EQ(driver->run_async(call_script("start_recording", nlohmann::json::object())),
              nlohmann::json({{"value", true}}));
    EXPECT_EQ(driver->run_async(call_script("cancel_recording", nlohmann::json::object())),
              nlohmann::json({{"value", nullptr}}));
    // Read once without waiting, so the line has to be written before the cancel command answers.
    // The ending "during recording" names the stage the take was in.
    EXPECT_NE(read_file(log).find("Recording cancelled by the indicator's cancel button during recording"),
              std::string::npos)
        << read_file(log);

    // A quit while a take runs stops it on the way out; the exit steps run to the end.
    ASSERT_EQ(driver->run_async(call_script("start_recording", nlohmann::json::object())),
              nlohmann::json({{"value", true}}));
    const auto marker = rig.config_home() / "orvane" / "running.json";
    // The pid has to be taken now: the orderly exit deletes the marker, and the driver does not
    // tell it.
    const pid_t pid = nlohmann::json::parse(read_file(marker))["pid"];
    try {
        driver->run_async("const done = arguments[arguments.length - 1];"
                          "window.__orvane.callCommand('quit_app', {}).then(done, done);");
    } catch (const std::runtime_error&) {
    }
    // The marker goes while the process is still finishing, so this shows that the exit steps ran,
    // not that the process has ended; that is waited for further down.
    EXPECT_TRUE(ov::test::wait_until([&] { return !fs::exists(marker); }, 30s)) << read_file(log);
    const std::string text = read_file(log);
    EXPECT_NE(text.find("Quitting (menu)"), std::string::npos) << text;
    EXPECT_EQ(text.find("[E-SYS-04]"), std::string::npos) << "the orderly exit must not need the watchdog: " << text;
    // The driver started the process, so its exit status is not ours to read: under a
    // sanitizer, its report says whether the way out touched freed or leaked memory.
    const auto stat = "/proc/" + std::to_string(pid) + "/stat";
    EXPECT_TRUE(ov::test::wait_until(
        [&] {
            const auto state = read_file(stat);
            // Finished means either that the entry under /proc is gone or that the process is a
            // zombie its parent has not collected. The state letter follows the name in
            // parentheses, as in "4321 (name) Z 4300", hence the search for ") Z ".
            return state.empty() || state.find(") Z ") != std::string::npos;
        },
        30s));
    // Read only after the process has ended, since a sanitizer writes its leak report at the very
    // end.
    EXPECT_EQ(ov::test::sanitizer_report(pid), "");
}

TEST(StartEnvironment, AppImageExitSwitchEndsTheProgramBeforeAnythingElse)
{
    ov::test::TempDir home;
    // Both display variables are removed, so getting as far as opening a window would fail. HOME
    // and the config home point into an empty folder where any file written would show.
    const ov::test::Environment env{{"HOME", home.path().string()},
                                    {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                    {"APPIMAGE_EXIT_AFTER_INSTALL", "true"},
                                    {"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt}};
    const auto result = ov::test::run_program({ORVANE_EXECUTABLE}, env, 30s);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // No output and no config folder together show that the program ended before it logged, stored
    // or displayed anything.
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fs::exists(home.path() / "config"));
}

TEST(StartEnvironment, ThemeAndDisplayBackendArePreparedForTheToolkit)
{
    // Variables to set or remove, and the first two lines the program must then print.
    struct Case {
        ov::test::Environment env;
        std::string expected;
    };
    // These lines are the same in all cases. "(unset)" is printed for a missing variable, which
    // keeps it apart from one set to empty text.
    const std::string unset_webkit = "WEBKIT_DMABUF_RENDERER_FORCE_SHM=(unset)\nWEBKIT_FORCE_DMABUF_RENDERER=(unset)\n";
    // A Wayland session that also offers an X display; most rows below start from it and override
    // single variables.
    const ov::test::Environment wayland_gnome{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"},
                                              {"DISPLAY", ":5"}, {"XDG_CURRENT_DESKTOP", "GNOME"}};
    // An unset backend becomes x11, while one that is set stays, even when empty. A ":dark" ending
    // is cut from the theme, so "Adwaita:dark" gives "Adwaita" and ":dark" gives empty text, but
    // "Adwaita:Dark" stays because the case differs. An X11 session or a forced wayland backend
    // leaves the backend unset.
    const Case cases[] = {
        {ov::test::merged(wayland_gnome, {{"GDK_BACKEND", std::nullopt}, {"GTK_THEME", "Adwaita:dark"}}),
         "GDK_BACKEND=x11\nGTK_THEME=Adwaita\n"},
        {ov::test::merged(wayland_gnome, {{"GDK_BACKEND", ""}, {"GTK_THEME", ":dark"}}), "GDK_BACKEND=\nGTK_THEME=\n"},
        {ov::test::merged(wayland_gnome, {{"GDK_BACKEND", "wayland"}, {"GTK_THEME", "Adwaita:Dark"}}),
         "GDK_BACKEND=wayland\nGTK_THEME=Adwaita:Dark\n"},
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":5"}, {"GDK_BACKEND", std::nullopt}, {"GTK_THEME", std::nullopt}},
         "GDK_BACKEND=(unset)\nGTK_THEME=(unset)\n"},
        {ov::test::merged(wayland_gnome, {{"GDK_BACKEND", std::nullopt}, {"GTK_THEME", std::nullopt},
                                          {"ORVANE_FORCE_UI_BACKEND", "wayland"}}),
         "GDK_BACKEND=(unset)\nGTK_THEME=(unset)\n"},
    };
    for (const auto& c : cases) {
        auto env = c.env;
        // Cleared so that values from the machine running the tests cannot appear in the printed
        // lines.
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
        env["WEBKIT_DMABUF_RENDERER_FORCE_SHM"] = std::nullopt;
        env["WEBKIT_FORCE_DMABUF_RENDERER"] = std::nullopt;
        const auto result = ov::test::run_program({ORVANE_EXECUTABLE, "--print-start-environment"}, env, 30s);
        EXPECT_EQ(result.exit_code, 0);
        // Without the NVIDIA driver (this machine) the renderer switches stay untouched.
        EXPECT_EQ(result.output, c.expected + unset_webkit);
    }
}

// The sign-in of an earlier run lives only in the keyring, which is locked when
// Orvane starts and unlocked by the user a little later.
class LockedKeyringAtStart : public ::testing::Test {
protected:
    // The name the sign-in is filed under. Storing and looking up must use the same text, or the
    // program and the test would look at different entries.
    static constexpr const char* kStorageKey = "orvane.supabase.auth.token.prod";
    // The neighbouring literals join into one line without a break, and the text is compared
    // exactly at the end. Read as Unix seconds, expires_at lies in the year 2096, so the saved
    // sign-in does not count as expired.
    static constexpr const char* kSaved =
        R"({"access_token":"at","refresh_token":"rt","expires_at":4000000000,)"
        R"("user":{"id":"u1","email":"ada@example.com","created_at":"c","updated_at":"u"}})";

    // The order is the point here: store the sign-in while the keyring is open, lock it, and only
    // then start the program.
    void SetUp() override
    {
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        // The secret goes in through standard input, where secret-tool reads it when no terminal
        // is attached.
        ov::test::ChildProcess store({.argv = {"secret-tool", "store", "--label=Orvane sign-in", "service", "Orvane",
                                               "account", kStorageKey},
                                      .env = rig.environment(),
                                      .stdin_data = std::string(kSaved)});
        // The raw wait status is 0 only for a normal exit with code 0, so a failed store stops the
        // set-up here.
        ASSERT_EQ(store.wait_for_exit(30s), 0);
        keyring.lock();
        driver.emplace(rig, ORVANE_EXECUTABLE);
        ASSERT_TRUE(ov::test::wait_until([&] { return driver->command("GET", "/url") == "orvane://localhost/index.html"; }, 60s));
        ASSERT_TRUE(ov::test::wait_until(
            [&] { return read_file(log).find("[INFO] [config] Main window loaded") != std::string::npos; }, 30s))
            << read_file(log);
    }

    // Looks up the entry by the same two attributes it was stored with. It needs an unlocked
    // keyring, so the test calls it only after unlocking.
    std::string saved_in_keyring() const
    {
        return ov::test::run_program({"secret-tool", "lookup", "service", "Orvane", "account", kStorageKey},
                                     rig.environment())
            .output;
    }

    // Counts occurrences that do not overlap, going on after the end of each hit. The text must
    // not be empty: the search would then find the same place again and never move forward.
    std::size_t count_in_log(std::string_view text) const
    {
        const std::string all = read_file(log);
        std::size_t count = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++count;
        return count;
    }

    // The keyring is built from the rig's folder, bus and environment and must follow it; the
    // driver is last, so it is destroyed before the keyring and the bus.
    DesktopRig rig{{.display = true, .stand_in = true}};
    ov::test::Keyring keyring{rig.root(), rig.session_bus(), rig.environment()};
    fs::path log = rig.config_home() / "orvane" / "diagnostics.log";
    std::optional<ov::test::WebDriver> driver;
};

TEST_F(LockedKeyringAtStart, UnlockingTheKeyringWhileOrvaneRunsRestoresTheSavedSignIn)
{
    // Waits until start-up has met the locked keyring. Unlocking sooner could let the program read
    // the sign-in directly, and the later recovery would go untested.
    ASSERT_TRUE(ov::test::wait_until([&] { return count_in_log("Linux keyring: locked") > 0; }, 30s)) << read_file(log);
    driver->run_async("const done = arguments[arguments.length - 1]; window.__authEvents = [];"
                      "window.__orvane.subscribeEvent('auth-state-changed', (p) => window.__authEvents.push(p)).then(() => done(1));");
    // Null shows that nobody is signed in yet, so the event seen after the unlock can only come
    // from the keyring.
    EXPECT_EQ(driver->run_async(call_script("auth_get_current_user", nlohmann::json::object())),
              nlohmann::json({{"value", nullptr}}));
    // A sign-out with nobody signed in must not reach the locked keyring's sign-in.
    EXPECT_EQ(driver->run_async(call_script("auth_sign_out", nlohmann::json::object())),
              nlohmann::json({{"value", {{"success", true}}}}));

    keyring.unlock();
    nlohmann::json events;
    // The program has to notice the unlocking by itself, as nothing tells it from here; the limit
    // is therefore longer than for the other events.
    ASSERT_TRUE(ov::test::wait_until([&] {
        events = driver->run_async("const done = arguments[arguments.length - 1]; done(window.__authEvents);");
        return !events.empty();
    }, 90s)) << read_file(log);
    EXPECT_EQ(events[0]["payload"]["authenticated"], true) << events.dump();
    EXPECT_EQ(events[0]["payload"]["user"]["email"], "ada@example.com") << events.dump();
    const auto user = driver->run_async(call_script("auth_get_current_user", nlohmann::json::object()));
    EXPECT_EQ(user["value"]["id"], "u1") << user.dump();
    ASSERT_TRUE(ov::test::wait_until([&] { return count_in_log("Linux keyring is usable now; using the saved sign-in") > 0; }));
    // Waiting for the first line and then counting shows that the sign-in was taken up once and
    // not again for the same unlock.
    EXPECT_EQ(count_in_log("Linux keyring is usable now; using the saved sign-in"), 1u);
    // The entry must be unchanged to the last character: the earlier sign-out did not delete it,
    // and taking it up did not rewrite it.
    EXPECT_EQ(saved_in_keyring(), kSaved);
}

} // namespace
} // namespace ov::app
