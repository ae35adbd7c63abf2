/*
 * Checks sessions for keyboard control through the desktop portal, and the saved grant that a
 * later session sends back. The fixture gives a private bus and a stub portal that a test starts
 * with a script: answer, decline or stay silent. remote_desktop_session goes through
 * CreateSession, SelectDevices and Start, sending the token read from a file and saving the one
 * that Start returns. The tests then read the portal's recorded calls, the token file and the log
 * to see what was sent, kept and closed.
 */
#include "platform/wayland/remote_desktop.hpp"

#include "core/log/log.hpp"
#include "support/bus_connection.hpp"
#include "core/base/fd.hpp"
#include "support/dbus_daemon.hpp"
#include "support/env_map.hpp"
#include "support/files.hpp"
#include "support/stub_portal.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::platform::wayland::remote_desktop_session;
using ov::platform::wayland::RemoteDesktopError;
using ov::platform::wayland::RemoteDesktopOptions;

class RemoteDesktop : public ::testing::Test {
protected:
    // Puts a new stub with its own record of calls on the bus; a test that leaves this out has no
    // portal there.
    void start_portal(ov::test::StubPortalScript script = {}) { portal_.emplace(bus_.address(), std::move(script)); }

    RemoteDesktopOptions options() const { return {.token_file = token_, .bus_address = bus_.address()}; }

    ov::test::TempDir dir_;
    ov::test::DbusDaemon bus_{dir_.path(), ov::test::DbusDaemon::Role::Session};
    // The folder is not created beforehand, so a first save has to make it.
    fs::path token_ = dir_.path() / "config/orvane/remote-desktop-token";
    std::optional<ov::test::StubPortal> portal_;
};

TEST_F(RemoteDesktop, TheFirstSessionSavesTheGrantPrivatelyAndTheNextSendsIt)
{
    start_portal();
    {
        auto session = remote_desktop_session(options());
        ASSERT_TRUE(session) << session.error().text();
    }
    ASSERT_EQ(ov::test::read_file(token_), "grant-1");
    struct stat info {};
    ASSERT_EQ(::stat(token_.c_str(), &info), 0);
    // The mask drops the file type bits: the owner may read and write, group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto again = remote_desktop_session(options());
    ASSERT_TRUE(again) << again.error().text();
    const auto selections = portal_->calls_of("SelectDevices");
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[0].options, (std::map<std::string, std::string>{{"types", "1"}, {"persist_mode", "2"}}));
    EXPECT_EQ(selections[1].options, (std::map<std::string, std::string>{
                                         {"types", "1"}, {"persist_mode", "2"}, {"restore_token", "grant-1"}}));
    // Every request names the session it made, and each comes from one connection of its own.
    const auto created = portal_->calls_of("CreateSession");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_NE(created[0].sender, created[1].sender);
    EXPECT_EQ(portal_->calls_of("Start").back().session, again->session_path());
    EXPECT_EQ(portal_->calls_of("Register").size(), 2u);
}

TEST_F(RemoteDesktop, ATokenIsSentTrimmedAndAFileOfOnlySpaceOrNoFileSendsNone)
{
    start_portal();
    fs::create_directories(token_.parent_path());
    ov::test::write_file(token_, "  grant-0\n");
    ASSERT_TRUE(remote_desktop_session(options()));
    // Overwrites the grant the first session has just saved; a file of blanks then counts as no
    // token.
    ov::test::write_file(token_, " \n\t");
    ASSERT_TRUE(remote_desktop_session(options()));
    auto nowhere = options();
    nowhere.token_file.reset();
    ASSERT_TRUE(remote_desktop_session(nowhere));

    const auto selections = portal_->calls_of("SelectDevices");
    ASSERT_EQ(selections.size(), 3u);
    EXPECT_EQ(selections[0].options.at("restore_token"), "grant-0");
    EXPECT_FALSE(selections[1].options.contains("restore_token"));
    EXPECT_FALSE(selections[2].options.contains("restore_token"));
    // Saved by the second session, since the third had no file to write to.
    EXPECT_EQ(ov::test::read_file(token_), "grant-1");
}

TEST_F(RemoteDesktop, ATokenPathThatIsNoRegularFileGivesNoTokenWithoutBlocking)
{
    fs::create_directories(token_.parent_path());
    // A plain open for reading on a FIFO waits until a writer appears, which is the hang this test
    // watches for.
    ASSERT_EQ(::mkfifo(token_.c_str(), 0600), 0);
    // Should the read wait for a writer, one comes after a while and the test fails rather than hangs.
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool writer_needed = false;
    std::jthread writer([&] {
        std::unique_lock lock(mutex);
        if (answered.wait_for(lock, 30s, [&] { return done; }))
            return;
        writer_needed = true;
        lock.unlock();
        // With O_NONBLOCK the open fails at once if no reader is there, so this thread cannot get
        // stuck itself.
        ov::Fd end(::open(token_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        const std::string_view token = "grant-from-a-pipe";
        [[maybe_unused]] auto written = ::write(end.get(), token.data(), token.size());
    });
    const auto token = ov::platform::wayland::read_restore_token(token_);
    {
        // Set under the lock so the writer cannot miss it between testing done and going to sleep.
        std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_all();
    // Joined before writer_needed is read, as the thread could still set it until then.
    writer.join();
    EXPECT_FALSE(writer_needed) << "the read waited for a writer";
    EXPECT_EQ(token, std::nullopt);

    fs::remove(token_);
    fs::create_directories(token_);
    EXPECT_EQ(ov::platform::wayland::read_restore_token(token_), std::nullopt);
}

TEST_F(RemoteDesktop, KeysGoOutAsKeycodeNotificationsAndDroppingClosesTheSession)
{
    start_portal();
    std::string path;
    {
        auto session = remote_desktop_session(options());
        ASSERT_TRUE(session);
        path = session->session_path();
        // tap_key gives two notifications, state 1 then 0, and send_key gives one, hence the three
        // counted below. Key 42 is still down when the session is dropped, and no release for it
        // is expected.
        ASSERT_TRUE(session->tap_key(30, std::chrono::milliseconds(0)));
        ASSERT_TRUE(session->send_key(42, 1));
        EXPECT_TRUE(portal_->calls_of("Close").empty());
    }
    const auto keys = portal_->calls_of("NotifyKeyboardKeycode");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(std::pair(keys[0].keycode, keys[0].state), std::pair(30, 1u));
    EXPECT_EQ(std::pair(keys[1].keycode, keys[1].state), std::pair(30, 0u));
    EXPECT_EQ(std::pair(keys[2].keycode, keys[2].state), std::pair(42, 1u));
    for (const auto& key : keys)
        EXPECT_EQ(key.session, path);
    const auto closed = portal_->calls_of("Close");
    ASSERT_EQ(closed.size(), 1u);
    // Close is called on the session's own object, so the session path appears as the object path.
    EXPECT_EQ(closed[0].object_path, path);
}

TEST_F(RemoteDesktop, ADeclinedDialogIsDeniedClosesTheSessionAndKeepsTheSavedGrant)
{
    fs::create_directories(token_.parent_path());
    ov::test::write_file(token_, "grant-0");
    struct Case {
        const char* name;
        ov::test::StubPortalScript script;
        RemoteDesktopError::Kind kind;
    };
    // Response 1 means the dialog was declined and maps to Denied at either step; 2 is another
    // ending and maps to PortalError.
    const Case cases[] = {
        {"start declined", {.start_response = 1}, RemoteDesktopError::Kind::Denied},
        {"selection declined", {.select_response = 1}, RemoteDesktopError::Kind::Denied},
        {"start ended otherwise", {.start_response = 2}, RemoteDesktopError::Kind::PortalError},
    };
    for (const auto& c : cases) {
        // The old stub goes first, giving up its place on the bus, and the new one's record starts
        // empty, so one Close is counted for each case.
        portal_.reset();
        start_portal(c.script);
        auto session = remote_desktop_session(options());
        ASSERT_FALSE(session) << c.name;
        EXPECT_EQ(session.error().kind, c.kind) << c.name;
        EXPECT_EQ(portal_->calls_of("Close").size(), 1u) << c.name;
        EXPECT_EQ(ov::test::read_file(token_), "grant-0") << c.name;
    }
    EXPECT_EQ(ov::platform::wayland::classify_portal_error({.response = 1}).text(), "keyboard control was not allowed");
}

TEST_F(RemoteDesktop, AnUnansweredDialogTimesOutAndClosesTheSession)
{
    start_portal({.answer_start = false});
    auto limited = options();
    // Shortened to keep the test quick; the 60 s in the error text is fixed and does not follow
    // it.
    limited.start_limit = std::chrono::milliseconds(300);
    auto session = remote_desktop_session(limited);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, RemoteDesktopError::Kind::TimedOut);
    EXPECT_EQ(session.error().text(), "the keyboard control dialog got no answer within 60 s");
    EXPECT_EQ(portal_->calls_of("Close").size(), 1u);
    EXPECT_FALSE(fs::exists(token_));
}

TEST_F(RemoteDesktop, ASilentCreateSessionIsAPortalErrorWithNothingToClose)
{
    start_portal({.answer_create = false});
    auto limited = options();
    // Without an answer to CreateSession no session is known, so there is nothing to close.
    // Silence at this step is a PortalError, where silence at Start is TimedOut.
    limited.create_limit = std::chrono::milliseconds(300);
    auto session = remote_desktop_session(limited);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, RemoteDesktopError::Kind::PortalError);
    EXPECT_TRUE(portal_->calls_of("SelectDevices").empty());
    EXPECT_TRUE(portal_->calls_of("Close").empty());
}

// Another client on the bus answers the open dialog in the portal's place.
TEST_F(RemoteDesktop, AResponseFromAnotherConnectionIsIgnored)
{
    start_portal({.answer_start = false});
    auto limited = options();
    // Leaves time for the other client's signal to arrive before the deadline, so a timeout shows
    // that it was ignored.
    limited.start_limit = std::chrono::seconds(3);
    auto pending = std::async(std::launch::async, [&] { return remote_desktop_session(limited); });

    ASSERT_TRUE(portal_->wait_for_call("Start"));
    const auto start = portal_->calls_of("Start").front();
    GError* error = nullptr;
    const auto forger = ov::test::connect_bus(bus_.address(), &error);
    ASSERT_TRUE(forger);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string("forged"));
    // Path, interface, member and success code are those of a real answer to this request; the
    // sending connection is the difference. The signal is addressed directly to the connection
    // that made the request.
    ASSERT_TRUE(g_dbus_connection_emit_signal(
        forger.get(), start.sender.c_str(),
        ov::test::StubPortal::request_path(start.sender, start.handle_token).c_str(), "org.freedesktop.portal.Request",
        "Response", g_variant_new("(ua{sv})", 0u, &results), nullptr));
    // Emitting only queues the signal; the flush makes sure it has been written out before the
    // wait.
    g_dbus_connection_flush_sync(forger.get(), nullptr, nullptr);

    auto session = pending.get();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, RemoteDesktopError::Kind::TimedOut);
    EXPECT_FALSE(fs::exists(token_));
}

TEST_F(RemoteDesktop, AStartWithoutATokenRemovesTheSavedOne)
{
    start_portal({.restore_token = std::nullopt});
    fs::create_directories(token_.parent_path());
    ov::test::write_file(token_, "grant-0");
    const ov::log::Capture log;
    // Start succeeds but returns no restore token, so the old grant is deleted. The second session
    // then finds no file to delete, and that must not be logged as a failed save.
    ASSERT_TRUE(remote_desktop_session(options()));
    EXPECT_FALSE(fs::exists(token_));
    ASSERT_TRUE(remote_desktop_session(options()));
    EXPECT_FALSE(log.contains(ov::log::Level::Warn, "E-PLT-18"));
}

TEST_F(RemoteDesktop, AnUnsavableGrantStillGivesTheSessionAndOneWarning)
{
    start_portal();
    struct Case {
        const char* name;
        fs::path token;
        const char* kind;
    };
    std::vector<Case> cases;
    // A regular file in a folder's place defeats root too, so this case can run under either kind
    // of user.
    ov::test::write_file(dir_.path() / "a-file", "");
    cases.push_back(
        {"a file where the folder should be", dir_.path() / "a-file/remote-desktop-token", "not a directory"});
    if (::geteuid() != 0) // root may write anywhere
        cases.push_back(
            {"a folder without write access",
             dir_.make_dir("locked", fs::perms::owner_read | fs::perms::owner_exec) / "remote-desktop-token",
             "permission denied"});
    for (const auto& c : cases) {
        auto unsavable = options();
        unsavable.token_file = c.token;
        // Created inside the loop, so each case has to give its own single warning and cannot
        // count the other's.
        const ov::log::Capture log;
        EXPECT_TRUE(remote_desktop_session(unsavable)) << c.name;
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].message,
                  std::string("[Wayland] Could not save the keyboard control grant (") + c.kind + ") [E-PLT-18]")
            << c.name;
        EXPECT_EQ(records[0].target, "ov_platform::linux::remote_desktop");
    }
}

TEST_F(RemoteDesktop, NoPortalOnTheBusIsAPortalError)
{
    // No stub was started, so nobody on the private bus answers for the portal.
    auto session = remote_desktop_session(options());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, RemoteDesktopError::Kind::PortalError);
    EXPECT_TRUE(session.error().text().starts_with("RemoteDesktop portal: ")) << session.error().text();
}

// The second request waits for the first and sends the token it saved.
TEST_F(RemoteDesktop, TwoRequestsAtOnceRunOneAfterTheOther)
{
    start_portal();
    auto first = std::async(std::launch::async, [&] { return remote_desktop_session(options()).has_value(); });
    auto second = std::async(std::launch::async, [&] { return remote_desktop_session(options()).has_value(); });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Either thread may go first, so the checks follow the order the portal saw and not the names
    // first and second. If the two overlapped, the later one could find no token file yet.
    const auto selections = portal_->calls_of("SelectDevices");
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_FALSE(selections[0].options.contains("restore_token"));
    EXPECT_EQ(selections[1].options.at("restore_token"), "grant-1");
}

// The home folder from the account database and not from HOME; an empty path if the account has no
// entry.
fs::path account_home()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? fs::path(entry->pw_dir) : fs::path();
}

TEST(RemoteDesktopTokenPath, ConfigFolderMustBeAbsoluteElseTheHomeFolder)
{
    struct Case {
        const char* name;
        ov::test::EnvMap env;
        std::optional<fs::path> path;
    };
    // A relative XDG_CONFIG_HOME is passed over just like an empty one: cfg with HOME at /home/u
    // gives a path under /home/u/.config. The last expected path is computed at run time because
    // it depends on who runs the test.
    const Case cases[] = {
        {"absolute", {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, fs::path("/cfg/orvane/remote-desktop-token")},
        {"relative",
         {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
         fs::path("/home/u/.config/orvane/remote-desktop-token")},
        {"empty",
         {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
         fs::path("/home/u/.config/orvane/remote-desktop-token")},
        // The account's home folder, as the rest of the product's files use.
        {"no home", {{"XDG_CONFIG_HOME", "cfg"}}, account_home() / ".config/orvane/remote-desktop-token"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ov::platform::wayland::remote_desktop_token_path(ov::test::env_lookup(c.env)), c.path) << c.name;
}

} // namespace
