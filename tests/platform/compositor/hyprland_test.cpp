/*
 * Checks how Hyprland's sockets are found, how one request is exchanged for one reply, and how the
 * event stream is split into lines. Small local socket servers play the compositor, so each
 * failure can be produced at will. A request uses a connection of its own and reads until the
 * server closes it, while events keep one connection open and are taken line by line. Both paths
 * check which user owns the other end.
 */
#include "platform/compositor/hyprland.hpp"

#include "support/env_map.hpp"
#include "support/socket_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

namespace ov::platform::compositor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits no case here is meant to run into, long enough for a loaded machine.
constexpr SocketLimits kPatientHyprland{.send = 30s, .receive = 30s};

// A plain file is enough here, since these cases only look the path up and never connect to it.
void touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('x');
}

TEST(HyprlandSocket, IsFoundUnderTheRuntimeFolderFirstAndUnderTmpOnlyWhenTheCallerAllowsIt)
{
    ov::test::TempDir runtime;
    // /tmp/hypr is shared by the whole machine, so the process id keeps test runs at the same time
    // out of each other's folders.
    const std::string signature = "orvane-test-" + std::to_string(::getpid());
    const fs::path in_runtime = runtime.path() / "hypr" / signature / ".socket.sock";
    const fs::path in_tmp = fs::path("/tmp/hypr") / signature / ".socket.sock";
    // Removes only the folder of this signature when the test ends, also after a failed
    // expectation, and leaves /tmp/hypr itself in place.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{in_tmp.parent_path()};

    ov::test::EnvMap env{{"HYPRLAND_INSTANCE_SIGNATURE", signature}, {"XDG_RUNTIME_DIR", runtime.path()}};
    const auto lookup = ov::test::env_lookup(env);
    EXPECT_EQ(find_hyprland_socket(kHyprlandRequestSocket, HyprlandFolders::RuntimeThenTmp, lookup), std::nullopt);

    touch(in_tmp);
    EXPECT_EQ(find_hyprland_socket(kHyprlandRequestSocket, HyprlandFolders::RuntimeThenTmp, lookup), in_tmp);
    EXPECT_EQ(find_hyprland_socket(kHyprlandRequestSocket, HyprlandFolders::RuntimeOnly, lookup), std::nullopt);

    // Both files exist from here on, so the order of preference decides and the runtime folder
    // wins.
    touch(in_runtime);
    EXPECT_EQ(find_hyprland_socket(kHyprlandRequestSocket, HyprlandFolders::RuntimeThenTmp, lookup), in_runtime);
    EXPECT_EQ(find_hyprland_socket(kHyprlandRequestSocket, HyprlandFolders::RuntimeOnly, lookup), in_runtime);
    // Only the request socket was created, and it must not be returned for the event socket.
    EXPECT_EQ(find_hyprland_socket(kHyprlandEventSocket, HyprlandFolders::RuntimeOnly, lookup), std::nullopt);

    // Without a runtime folder the search can still fall back to /tmp, but only for a caller that
    // allows it.
    env.erase("XDG_RUNTIME_DIR");
    EXPECT_EQ(find_hyprland_socket(kHyprlandRequestSocket, HyprlandFolders::RuntimeThenTmp, lookup), in_tmp);
    EXPECT_EQ(find_hyprland_socket(kHyprlandRequestSocket, HyprlandFolders::RuntimeOnly, lookup), std::nullopt);

    env["XDG_RUNTIME_DIR"] = runtime.path();
    // Both socket files still exist, so the empty signature alone makes the lookup fail.
    env["HYPRLAND_INSTANCE_SIGNATURE"] = "";
    EXPECT_EQ(find_hyprland_socket(kHyprlandRequestSocket, HyprlandFolders::RuntimeThenTmp, lookup), std::nullopt);
}

// Holds the socket folder and the promise through which the server's thread passes the request
// back to the test. The promise takes one value, so each server is meant for a single connection.
class HyprlandRequest : public ::testing::Test {
protected:
    fs::path socket() const { return dir_.path() / ".socket.sock"; }

    // A server that reads the request in one read, as Hyprland does, and answers with `reply`.
    std::unique_ptr<ov::test::SocketServer> answer(std::string reply, bool close_after = true)
    {
        // The handler uses this fixture's promise, so the server must be gone before the fixture
        // is. The tests keep it in a local variable, which ensures that.
        return std::make_unique<ov::test::SocketServer>(socket(), [this, reply, close_after](Fd connection) {
            received_.set_value(ov::test::read_once(connection.get()));
            ov::test::write_bytes(connection.get(), reply);
            if (!close_after)
                ov::test::read_once(connection.get()); // held open until the client gives up
        });
    }

    // Blocks until the server has done its read. A promise gives out its future only once, so call
    // this at most once per promise.
    std::string received() { return received_.get_future().get(); }

    ov::test::TempDir dir_;
    std::promise<std::string> received_;
};

TEST_F(HyprlandRequest, SendsTheRequestAsGivenAndReturnsTheWholeReply)
{
    const std::string reply = R"({"class":"firefox","title":"Mozilla Firefox","pid":4242})";
    auto server = answer(reply);
    const auto got = hyprland_request(socket(), "j/activewindow", kPatientHyprland);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, reply);
    EXPECT_EQ(received(), "j/activewindow"); // no newline, no terminator
}

TEST_F(HyprlandRequest, AnEmptyReplyIsAnEmptyText)
{
    // The server closes without writing a byte; that is a valid empty reply and not an error.
    auto server = answer("");
    const auto got = hyprland_request(socket(), "j/activewindow", kPatientHyprland);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "");
}

TEST_F(HyprlandRequest, FailuresCarryTheirKind)
{
    struct Case {
        const char* what;
        std::string reply;
        bool close_after;
        IpcErrorKind kind;
    };
    const Case cases[] = {
        {"a reply that is not UTF-8", std::string("ok\xff\xfe"), true, IpcErrorKind::NotUtf8},
        {"a server that answers nothing and keeps the connection", "", false, IpcErrorKind::TimedOut},
        {"a reply over 16 MiB", std::string(kMaxReplyBytes + 1, 'a'), true, IpcErrorKind::TooLong},
    };
    // Only the silent server is meant to run into the wait; a loaded machine can
    // pause a server's 16 MiB for longer than that.
    const auto receive_limit = [](const Case& c) { return c.kind == IpcErrorKind::TimedOut ? 50ms : 10'000ms; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The promise of the previous round already has its value, and setting it again would
        // throw. The previous server was destroyed at the end of its round, so nothing uses the
        // old promise any more and the socket path can be taken again.
        received_ = {};
        auto server = answer(c.reply, c.close_after);
        const auto got = hyprland_request(socket(), "j/monitors", {.send = 200ms, .receive = receive_limit(c)});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, c.kind) << got.error().text;
    }
    // Nothing listens at this path, so the failure comes from connecting and not from the
    // exchange.
    const auto none = hyprland_request(dir_.path() / "absent.sock", "j/monitors", kPatientHyprland);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, IpcErrorKind::Connect);
}

TEST_F(HyprlandRequest, ASocketOfAnotherUserIsRefusedBeforeAnythingIsSent)
{
    auto server = answer("ok");
    // The test cannot run a server as another user, so it expects a different user id instead,
    // which makes its own server the wrong peer.
    const auto got = hyprland_request(socket(), "/dispatch exit", kPatientHyprland, ::geteuid() + 1);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, IpcErrorKind::WrongPeer);
    EXPECT_EQ(received(), ""); // the server saw the connection close with nothing in it
}

TEST(HyprlandReply, OkIsSuccessWithWhiteSpaceAroundIt)
{
    EXPECT_TRUE(hyprland_reply_ok("ok"));
    EXPECT_TRUE(hyprland_reply_ok("ok\n"));
    EXPECT_TRUE(hyprland_reply_ok("  ok\t"));
    // Only white space is trimmed; other text next to the word means failure, and so does an empty
    // reply.
    EXPECT_FALSE(hyprland_reply_ok("ok."));
    EXPECT_FALSE(hyprland_reply_ok("invalid dispatcher"));
    EXPECT_FALSE(hyprland_reply_ok(""));
}

TEST(HyprlandEventSocket, GivesLinesAcrossReadsAndTheLastLineWithoutANewline)
{
    ov::test::TempDir dir;
    // One line longer than a read, split over several writes.
    const std::string long_line = "activewindow>>" + std::string(20000, 'w');
    // The first write stops inside "configreloaded", so the reader has to keep the partial line
    // until the rest arrives. The line break that opens the last write follows a finished line and
    // yields the empty fourth line.
    ov::test::SocketServer server(dir.path() / ".socket2.sock", [&](Fd connection) {
        ov::test::write_bytes(connection.get(), "workspace>>2\nconfigrel");
        ov::test::write_bytes(connection.get(), "oaded>>\n" + long_line + "\n");
        ov::test::write_bytes(connection.get(), "\nclosed>>1");
    });
    auto events = HyprlandEvents::connect(server.path());
    ASSERT_TRUE(events.has_value()) << events.error().text;
    std::vector<std::string> lines;
    // The unfinished "closed>>1" must be delivered before the end of the stream is reported, and
    // the error kind shows that the loop ended for that reason alone.
    for (;;) {
        auto line = events->next_line();
        if (!line) {
            EXPECT_EQ(line.error().kind, IpcErrorKind::EndOfStream);
            break;
        }
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"workspace>>2", "configreloaded>>", long_line, "", "closed>>1"}));
}

TEST(HyprlandEventSocket, InterruptEndsABlockedRead)
{
    ov::test::TempDir dir;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The server sends nothing and holds the connection open until released, so neither data nor a
    // close can end the read.
    ov::test::SocketServer server(dir.path() / ".socket2.sock", [released](Fd) { released.wait(); });
    auto events = HyprlandEvents::connect(server.path());
    ASSERT_TRUE(events.has_value());
    auto reader = std::async(std::launch::async, [&] { return events->next_line(); });
    // This may run before the reader thread has started to read, so an interrupt must also end a
    // read that begins after it.
    events->interrupt();
    const auto line = reader.get();
    // Released only after the reader has returned; doing it earlier would let the closing
    // connection end the read in place of the interrupt.
    release.set_value();
    EXPECT_FALSE(line.has_value());
}

TEST(HyprlandEventSocket, ASocketOfAnotherUserIsRefused)
{
    ov::test::TempDir dir;
    ov::test::SocketServer server(dir.path() / ".socket2.sock", [](Fd) {});
    // For events the owner is checked while connecting, so the caller never gets an object to read
    // from.
    const auto events = HyprlandEvents::connect(server.path(), ::geteuid() + 1);
    ASSERT_FALSE(events.has_value());
    EXPECT_EQ(events.error().kind, IpcErrorKind::WrongPeer);
}

} // namespace
} // namespace ov::platform::compositor
