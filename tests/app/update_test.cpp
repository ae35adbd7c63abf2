// Self-update of the real program: a release feed on a loopback HTTPS server
// whose test certificate authority, like the signing key, only the test build
// is told about; the program runs "from an AppImage" that is a file of the test.

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/release_server.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::test::Delivery;
using ov::test::read_file;
using ov::test::write_file;

// Newer than any version this program is built as.
constexpr const char* kRemote = "99.0.0";

class SelfUpdate : public ::testing::Test {
protected:
    SelfUpdate()
    {
        fs::create_directories(installed().parent_path());
        write_file(installed(), "old image");
        fs::permissions(installed(), fs::perms(0755));
        write_file(package_file(), package);
    }

    fs::path product_folder() const { return rig.config_home() / "orvane"; }
    fs::path log_file() const { return product_folder() / "diagnostics.log"; }
    fs::path installed() const { return rig.root() / "apps" / "Orvane.AppImage"; }
    fs::path package_file() const { return rig.root() / "Orvane-99.0.0.AppImage"; }

    // Run from an AppImage, unless `appimage` is false: then from the folder the product ships in.
    ov::test::Environment update_environment(bool appimage = true) const
    {
        ov::test::Environment env{{"ORVANE_UPDATE_FEED_URL", server.url("/feed.json")},
                                  {"ORVANE_TEST_UPDATE_PUBKEY", ours.public_key_base64()},
                                  {"ORVANE_TEST_UPDATE_CA_FILE", server.ca_file().string()}};
        if (appimage) {
            env["APPIMAGE"] = installed().string();
            // The image's runtime names its mount, which holds the program.
            env["APPDIR"] = fs::path(ORVANE_EXECUTABLE).parent_path().string();
        }
        return env;
    }

    void publish(const std::string& signature, std::string served, Delivery delivery = Delivery::WithLength)
    {
        server.serve("/feed.json", ov::test::release_feed(kRemote, "linux-x86_64", server.url("/package"), signature),
                     Delivery::WithLength, "application/json");
        server.serve("/package", std::move(served), delivery);
    }

    ov::test::ChildProcess start(std::optional<ov::test::Environment> installation = std::nullopt)
    {
        return ov::test::ChildProcess(
            {.argv = {ORVANE_EXECUTABLE},
             .env = ov::test::merged(ov::test::merged(rig.environment(), ov::test::web_engine_environment()),
                                     installation.value_or(update_environment())),
             .log_file = rig.root() / "orvane.out"});
    }

    // How many log lines hold every one of `parts`.
    std::size_t log_lines_with(std::initializer_list<std::string_view> parts) const
    {
        std::size_t count = 0;
        std::istringstream lines(read_file(log_file()));
        for (std::string line; std::getline(lines, line);)
            count +=
                std::ranges::all_of(parts, [&](std::string_view part) { return line.find(part) != std::string::npos; });
        return count;
    }
    bool log_line_with(std::initializer_list<std::string_view> parts) const { return log_lines_with(parts) > 0; }
    bool wait_for_line(std::initializer_list<std::string_view> parts) const
    {
        return ov::test::wait_until([&] { return log_line_with(parts); }, 60s, 50ms);
    }

    void quit(ov::test::ChildProcess& orvane)
    {
        ::kill(orvane.pid(), SIGTERM);
        const auto status = orvane.wait_for_exit(30s);
        ASSERT_TRUE(status) << "Orvane did not end after SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }

    // The main page keeps every progress event from now on.
    static void record_progress(ov::test::WebDriver& driver)
    {
        driver.run_async("const done = arguments[arguments.length - 1]; window.__updates = [];"
                         "window.__orvane.subscribeEvent('update-download-progress', (p) => window.__updates.push(p))"
                         ".then(() => done(1));");
    }
    static nlohmann::json recorded_progress(ov::test::WebDriver& driver)
    {
        return driver.run_async("const done = arguments[arguments.length - 1]; done(window.__updates);");
    }

    // The page's quit ends the program, and the driver's session may end with it.
    void quit_from_page(ov::test::WebDriver& driver) const
    {
        try {
            driver.run_async("const done = arguments[arguments.length - 1];"
                             "window.__orvane.callCommand('quit_app', {}).then(done, done);");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(ov::test::wait_until([&] { return !fs::exists(product_folder() / "running.json"); }, 30s))
            << read_file(log_file());
    }

    ov::test::DesktopRig rig{{.display = true}};
    std::string package = ov::test::package_bytes(300 * 1024 + 5);
    ov::test::SigningKey ours{rig.root() / "keys"};
    ov::test::ReleaseServer server;
};

TEST_F(SelfUpdate, ScheduledCheckAtStartUpLeavesTheUpdatePendingAndTheQuitInstallsIt)
{
    publish(ours.sign(package_file(), std::string("version:") + kRemote), package);
    auto orvane = start();
    ASSERT_TRUE(wait_for_line({"[INFO] [updater] Update downloaded; will install on quit (99.0.0)"}))
        << read_file(log_file()) << read_file(rig.root() / "orvane.out");
    EXPECT_TRUE(log_line_with({"[INFO] [updater] Checking for updates (channel: stable, scheduled)"}));
    EXPECT_TRUE(log_line_with({"[INFO] [updater] Update available; downloading in background (99.0.0)"}));
    EXPECT_EQ(read_file(installed()), "old image") << "a pending update waits for the quit";

    quit(orvane);
    EXPECT_EQ(read_file(installed()), package);
    EXPECT_EQ(::access(installed().c_str(), X_OK), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside the AppImage";
    EXPECT_FALSE(log_line_with({"[E-UPD-"})) << read_file(log_file());
    EXPECT_FALSE(log_line_with({"[E-SYS-04]"})) << "the orderly exit must not need the watchdog: " << read_file(log_file());
}

struct Rejection {
    const char* name;
    const char* reason;
};

class RejectedUpdate : public SelfUpdate, public ::testing::WithParamInterface<Rejection> {};

TEST_P(RejectedUpdate, LeavesNothingPendingAndLogsTheDownloadFailure)
{
    const std::string name = GetParam().name;
    const std::string signed_version = std::string("version:") + kRemote;
    if (name == "Tampered") {
        std::string tampered = package;
        tampered[1000] ^= 0x40;
        publish(ours.sign(package_file(), signed_version), tampered);
    } else if (name == "OtherKey") {
        ov::test::SigningKey other(rig.root() / "other-keys");
        publish(other.sign(package_file(), signed_version), package);
    } else if (name == "OlderVersionSigned") {
        publish(ours.sign(package_file(), "version:0.0.1"), package);
    } else if (name == "Truncated") {
        publish(ours.sign(package_file(), signed_version), package, Delivery::Truncated);
    }
    auto orvane = start();
    const std::string reason = std::string("(") + GetParam().reason + ") [E-UPD-02]";
    ASSERT_TRUE(wait_for_line({"[ERROR] [updater] Update download failed on ", reason}))
        << read_file(log_file()) << read_file(rig.root() / "orvane.out");

    quit(orvane);
    EXPECT_EQ(read_file(installed()), "old image");
    EXPECT_FALSE(log_line_with({"Update downloaded"})) << read_file(log_file());
    EXPECT_FALSE(log_line_with({"[E-UPD-03]"})) << read_file(log_file());
    EXPECT_FALSE(log_line_with({"[E-SYS-04]"})) << "an open failure dialog does not hold up the exit: "
                                               << read_file(log_file());
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedUpdate,
                         ::testing::Values(Rejection{"Tampered", "signature invalid"},
                                           Rejection{"OtherKey", "signature invalid"},
                                           Rejection{"OlderVersionSigned", "signature invalid"},
                                           Rejection{"Truncated", "body"}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string call_script(const std::string& name, const nlohmann::json& args)
{
    return "const done = arguments[arguments.length - 1];"
           "window.__orvane.callCommand(" + nlohmann::json(name).dump() + ", " + args.dump() +
           ").then((value) => done({value}), (error) => done({error: String(error)}));";
}

TEST_F(SelfUpdate, ChannelChangeChecksAndReportsTheDownloadToTheMainPage)
{
    if (!ov::test::find_program("WebKitWebDriver"))
        GTEST_SKIP() << "WebKitWebDriver is not installed";
    publish(ours.sign(package_file(), std::string("version:") + kRemote), package);
    fs::create_directories(product_folder());
    write_file(product_folder() / "config.json", R"({"version":5,"user":{"automaticUpdatesEnabled":false}})");

    ov::test::WebDriver driver(rig, ORVANE_EXECUTABLE, update_environment());
    ASSERT_TRUE(wait_for_line({"[INFO] [config] Main window loaded"})) << read_file(log_file());
    EXPECT_FALSE(log_line_with({"Checking for updates"})) << "automatic updates are off";

    record_progress(driver);
    const nlohmann::json partial = {{"user", {{"automaticUpdatesEnabled", true}, {"releaseChannel", "beta"}}}};
    EXPECT_EQ(driver.run_async(call_script("update_config", {{"partial", partial}})), nlohmann::json({{"value", true}}));

    nlohmann::json events;
    ASSERT_TRUE(ov::test::wait_until(
        [&] {
            events = recorded_progress(driver);
            return !events.empty() && events.back()["payload"]["status"] != "checking" &&
                   events.back()["payload"]["status"] != "downloading";
        },
        60s))
        << events.dump() << read_file(log_file());

    std::vector<nlohmann::json> statuses;
    for (const auto& event : events)
        statuses.push_back(event["payload"]);
    ASSERT_GE(statuses.size(), 4u) << events.dump();
    EXPECT_EQ(statuses.front(), nlohmann::json({{"status", "checking"}}));
    EXPECT_EQ(statuses[1], nlohmann::json({{"status", "downloading"}, {"percent", 0}}));
    EXPECT_EQ(statuses.back(), nlohmann::json({{"status", "done"}}));
    // Whole percentages, each reported once, rising to 100.
    unsigned last = 0;
    for (std::size_t i = 2; i + 1 < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i]["status"], "downloading") << events.dump();
        const unsigned percent = statuses[i]["percent"].get<unsigned>();
        EXPECT_GT(percent, last) << events.dump();
        last = percent;
    }
    EXPECT_EQ(last, 100u) << events.dump();
    EXPECT_TRUE(log_line_with({"[INFO] [updater] Checking for updates (channel: beta, manual)"}));

    // The quit from the page installs the update.
    quit_from_page(driver);
    EXPECT_EQ(read_file(installed()), package);
    EXPECT_EQ(::access(installed().c_str(), X_OK), 0);
}

// Windows of the rig's display named `title`.
std::size_t windows_titled(const ov::test::DesktopRig& rig, const std::string& title)
{
    const auto tree = ov::test::run_program({"xwininfo", "-root", "-tree"}, rig.environment(), 10s).output;
    std::size_t count = 0;
    for (auto at = tree.find("\"" + title + "\""); at != std::string::npos; at = tree.find("\"" + title + "\"", at + 1))
        ++count;
    return count;
}

TEST_F(SelfUpdate, AFolderInstallDownloadsNothingAndTellsOnceWhereToGetTheUpdate)
{
    if (!ov::test::find_program("WebKitWebDriver"))
        GTEST_SKIP() << "WebKitWebDriver is not installed";
    publish(ours.sign(package_file(), std::string("version:") + kRemote), package);
    ov::test::WebDriver driver(rig, ORVANE_EXECUTABLE, update_environment(false));

    // The check at start-up finds the update and tells where to get it.
    ASSERT_TRUE(wait_for_line({"[INFO] [updater] Update available (99.0.0), but this installation cannot update itself",
                               "; telling the user where to get it"}))
        << read_file(log_file());
    EXPECT_TRUE(ov::test::wait_until([&] { return windows_titled(rig, "Update available") == 1; }, 60s))
        << "the notice is a dialog";

    // A second check, from a change of the release channel, finds it again and tells nothing more.
    record_progress(driver);
    const nlohmann::json partial = {{"user", {{"releaseChannel", "beta"}}}};
    EXPECT_EQ(driver.run_async(call_script("update_config", {{"partial", partial}})),
              nlohmann::json({{"value", true}}));
    nlohmann::json events;
    ASSERT_TRUE(ov::test::wait_until(
        [&] {
            events = recorded_progress(driver);
            return !events.empty() && events.back()["payload"]["status"] != "checking";
        },
        60s))
        << events.dump() << read_file(log_file());
    EXPECT_EQ(events.back()["payload"], nlohmann::json({{"status", "idle"}})) << events.dump();
    EXPECT_EQ(log_lines_with({"Update available (99.0.0), but this installation cannot update itself"}), 2u)
        << read_file(log_file());
    EXPECT_EQ(log_lines_with({"telling the user where to get it"}), 1u) << read_file(log_file());
    EXPECT_EQ(windows_titled(rig, "Update available"), 1u);

    EXPECT_EQ(server.requests("/feed.json"), 2u);
    EXPECT_EQ(server.requests("/package"), 0u) << "nothing is downloaded";
    EXPECT_FALSE(log_line_with({"Update downloaded"})) << read_file(log_file());
    quit_from_page(driver);
    EXPECT_FALSE(log_line_with({"[E-UPD-"})) << read_file(log_file());
}

// Started from a terminal that is itself an AppImage, a folder install
// inherits the terminal's APPIMAGE and APPDIR: that file is not ours to replace.
TEST_F(SelfUpdate, AFolderInstallStartedFromAnotherAppImageLeavesThatProgramAlone)
{
    publish(ours.sign(package_file(), std::string("version:") + kRemote), package);
    const fs::path terminal = rig.root() / "apps" / "Terminal.AppImage";
    write_file(terminal, "terminal image");
    fs::permissions(terminal, fs::perms(0755));
    fs::create_directories(rig.root() / ".mount_terminal");
    auto environment = update_environment(false);
    environment["APPIMAGE"] = terminal.string();
    environment["APPDIR"] = (rig.root() / ".mount_terminal").string();

    auto orvane = start(environment);
    ASSERT_TRUE(
        wait_for_line({"[INFO] [updater] Update available (99.0.0), but this installation cannot update itself"}))
        << read_file(log_file());
    quit(orvane);
    EXPECT_EQ(read_file(terminal), "terminal image");
    EXPECT_EQ(server.requests("/package"), 0u) << "nothing is downloaded";
    EXPECT_FALSE(log_line_with({"Update downloaded"})) << read_file(log_file());
}

// The notice of a version this copy cannot install comes once, not at every start.
TEST_F(SelfUpdate, AFolderInstallTellsOfAVersionInOneRunOnly)
{
    publish(ours.sign(package_file(), std::string("version:") + kRemote), package);
    const std::string found = "Update available (99.0.0), but this installation cannot update itself";
    {
        auto orvane = start(update_environment(false));
        ASSERT_TRUE(wait_for_line({found, "; telling the user where to get it"})) << read_file(log_file());
        EXPECT_TRUE(ov::test::wait_until([&] { return windows_titled(rig, "Update available") == 1; }, 60s))
            << "the notice is a dialog";
        quit(orvane);
    }
    auto orvane = start(update_environment(false));
    ASSERT_TRUE(ov::test::wait_until([&] { return log_lines_with({found}) == 2; }, 60s, 50ms)) << read_file(log_file());
    EXPECT_EQ(log_lines_with({"telling the user where to get it"}), 1u) << read_file(log_file());
    EXPECT_EQ(windows_titled(rig, "Update available"), 0u);
    quit(orvane);
    EXPECT_EQ(server.requests("/package"), 0u);
}

} // namespace
} // namespace ov::app
