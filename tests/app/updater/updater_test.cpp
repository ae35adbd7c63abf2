// The update checks over a stand-in of the application above them: a release
// feed on a loopback HTTPS server with a key made at test time, and an
// AppImage that is a file of the test.

#include "app/updater/updater.hpp"
#include "core/config/settings_load.hpp"

#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ov::app::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::test::read_file;
using ov::test::write_file;

constexpr const char* kRunning = "1.0.0";
constexpr const char* kRemote = "99.0.0";
// Button positions as show_dialog returns them; they must follow the order of the buttons in the
// restart dialog.
constexpr std::size_t kRestartNow = 0;
constexpr std::size_t kLater = 1;

// Answers every dialog with one button and keeps what reached it.
class StandInPort final : public UpdaterPort {
public:
    explicit StandInPort(std::size_t answer) : answer_(answer) {}

    void emit_to_main_page(std::string_view name, nlohmann::ordered_json payload) override
    {
        std::lock_guard lock(mutex_);
        // Other events are dropped, so statuses_ holds only the download's steps in the order they
        // came.
        if (name == "update-download-progress")
            statuses_.push_back(payload.at("status").get<std::string>());
    }
    std::size_t show_dialog(const ov::webview::DialogRequest& request) override
    {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(request.title);
        return answer_;
    }
    bool dictation_busy() override { return false; }
    // Only counts the request, so the test process lives on and can look at the installed file.
    void quit_for_restart() override
    {
        std::lock_guard lock(mutex_);
        ++restarts_;
    }

    std::vector<std::string> statuses() const
    {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> dialogs() const
    {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }
    int restarts() const
    {
        std::lock_guard lock(mutex_);
        return restarts_;
    }

private:
    const std::size_t answer_;
    // Guards the two lists and the counter, as the test polls them while the updater may still be
    // calling in. It is mutable so the const getters can lock it; they return copies, which the
    // test reads without the lock.
    mutable std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::vector<std::string> dialogs_;
    int restarts_ = 0;
};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest()
    {
        // The package must be on disk before it is signed for the feed below. The signature is
        // made with the text "version:99.0.0", the same version the feed names.
        write_file(package_file(), package);
        server.serve("/feed.json",
                     ov::test::release_feed(kRemote, std::string(ov::webview::updater::current_platform()),
                                            server.url("/package"),
                                            ours.sign(package_file(), std::string("version:") + kRemote)),
                     ov::test::Delivery::WithLength, "application/json");
        server.serve("/package", package);
    }

    fs::path installed() const { return dir.path() / "apps" / "Orvane.AppImage"; }
    // The running program's AppImage before the update.
    void put_old_image() const
    {
        fs::create_directories(installed().parent_path());
        write_file(installed(), "old image");
        fs::permissions(installed(), fs::perms(0755));
    }
    fs::path package_file() const { return dir.path() / "Orvane-99.0.0.AppImage"; }
    // What the AppImage holds, short enough for a failure message.
    std::string image() const
    {
        // The package is 64 * 1024 + 3 = 65539 bytes, so a match is told by a short name and
        // anything else is cut to 40 bytes.
        const auto bytes = read_file(installed());
        return bytes == package ? std::string("the package") : bytes.substr(0, 40);
    }

    std::shared_ptr<Updater> make(const std::shared_ptr<StandInPort>& port)
    {
        // The endpoint list stays empty, as the feed address is given by the environment variable
        // the feed member sets. The server's CA file lets its HTTPS certificate be verified.
        auto plugin = std::make_shared<ov::webview::updater::UpdaterPlugin>(ov::webview::updater::PluginOptions{
            .config = {{"pubkey", ours.public_key_base64()}, {"endpoints", nlohmann::ordered_json::array()}},
            .current_version = kRunning,
            .install_target = installed(),
            .ca_file = server.ca_file(),
        });
        return std::make_shared<Updater>(Updater::Dependencies{
            .runtime = runtime,
            .settings = ov::core::load_settings(dir.path() / "product", kRunning),
            .plugin = std::move(plugin),
            .product_folder = dir.path() / "product",
            .version = kRunning,
            .public_key = ours.public_key_base64(),
            .port = port,
        });
    }

    // The order of the members matters: the keys live under dir, feed needs the server's address,
    // and the runtime, declared last, is destroyed first, while the server and the folder still
    // exist.
    ov::test::TempDir dir{"orvane-app-updater"};
    std::string package = ov::test::package_bytes(64 * 1024 + 3);
    ov::test::SigningKey ours{dir.path() / "keys"};
    ov::test::ReleaseServer server;
    ov::test::ScopedEnv feed{{{"ORVANE_UPDATE_FEED_URL", server.url("/feed.json")}}};
    ov::core::async::Runtime runtime;
};

// Once the download is verified the user is offered the restart: "Restart now"
// installs at once and asks the application to restart; "Later" keeps the
// package for the quit, which installs it once.
TEST_F(UpdaterTest, TheRestartOfferInstallsNowOrLeavesTheUpdateToTheQuit)
{
    struct Case {
        const char* name;
        std::size_t answer;
    };
    for (const Case c : {Case{"restart now", kRestartNow}, Case{"later", kLater}}) {
        // Both passes share one fixture and the first replaces the image, so the old one is put
        // back each time.
        put_old_image();
        const auto port = std::make_shared<StandInPort>(c.answer);
        const auto updater = make(port);
        updater->check(UpdateTrigger::Manual);

        ASSERT_TRUE(ov::test::wait_until([&] { return !port->dialogs().empty(); }, 60s)) << c.name;
        EXPECT_EQ(port->dialogs(), std::vector<std::string>{"Update ready"}) << c.name;
        const auto statuses = port->statuses();
        // Downloading may be reported more than once as it advances, so only the first two
        // statuses and the last are fixed.
        ASSERT_GE(statuses.size(), 3u) << c.name;
        EXPECT_EQ(statuses.front(), "checking") << c.name;
        EXPECT_EQ(statuses[1], "downloading") << c.name;
        EXPECT_EQ(statuses.back(), "done") << c.name;

        if (c.answer == kRestartNow) {
            // The port records the title before it returns the answer, so the install may still be
            // ahead here; the restart request marks its end.
            ASSERT_TRUE(ov::test::wait_until([&] { return port->restarts() == 1; }, 60s)) << c.name;
            EXPECT_EQ(image(), "the package") << c.name;
            EXPECT_FALSE(updater->install_pending()) << c.name << ": the restart took the update";
        } else {
            // Must be read before install_pending, which does more than ask: it installs the kept
            // package and returns true, and the next call finds nothing left and returns false.
            EXPECT_EQ(image(), "old image") << c.name;
            EXPECT_TRUE(updater->install_pending()) << c.name;
            EXPECT_EQ(image(), "the package") << c.name;
            EXPECT_FALSE(updater->install_pending()) << c.name << ": only the first caller finds the update";
            EXPECT_EQ(port->restarts(), 0) << c.name;
        }
        // Either way the replaced file must be executable, or the program could not be started
        // again.
        EXPECT_EQ(::access(installed().c_str(), X_OK), 0) << c.name;
    }
}

} // namespace
} // namespace ov::app::updater
