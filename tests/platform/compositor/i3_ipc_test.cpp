#include "platform/compositor/i3_ipc.hpp"

#include "support/env_map.hpp"
#include "support/socket_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace ov::platform::compositor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Waits no case here is meant to run into, long enough for a loaded machine.
constexpr SocketLimits kPatient{.send = 30s, .receive = 30s};

std::string header(std::string_view magic, std::uint32_t length, std::uint32_t type)
{
    std::string bytes(magic);
    for (const std::uint32_t value : {length, type})
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((value >> shift) & 0xffu));
    return bytes;
}

// A stand-in sway: reads one framed message, keeps it, and answers with the given bytes.
class FakeSway {
public:
    explicit FakeSway(std::string answer)
        : server_(dir_.path() / "sway-ipc.sock", [this, answer = std::move(answer)](Fd connection) {
              auto head = ov::test::read_bytes(connection.get(), kI3HeaderBytes);
              if (!head)
                  return;
              std::uint32_t length = 0;
              std::uint32_t type = 0;
              for (int i = 3; i >= 0; --i) {
                  length = (length << 8) | static_cast<unsigned char>((*head)[6 + i]);
                  type = (type << 8) | static_cast<unsigned char>((*head)[10 + i]);
              }
              auto payload = ov::test::read_bytes(connection.get(), length);
              {
                  std::lock_guard lock(mutex_);
                  received_.push_back(I3Message{type, payload.value_or("")});
              }
              ov::test::write_bytes(connection.get(), answer);
          })
    {
    }

    const fs::path& path() const { return server_.path(); }
    std::vector<I3Message> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    ov::test::TempDir dir_;
    mutable std::mutex mutex_;
    std::vector<I3Message> received_;
    ov::test::SocketServer server_;
};

std::string reply(std::string_view payload, std::uint32_t type = 0)
{
    return encode_i3_ipc_message(type, payload);
}

TEST(I3Ipc, FramesTheMagicTheLengthAndTheTypeLittleEndian)
{
    EXPECT_EQ(encode_i3_ipc_message(4, ""), header("i3-ipc", 0, 4));
    const std::string subscribe = encode_i3_ipc_message(2, R"(["input"])");
    EXPECT_EQ(subscribe.size(), 23u);
    EXPECT_EQ(subscribe, header("i3-ipc", 9, 2) + R"(["input"])");
    EXPECT_EQ(encode_i3_ipc_message(0x01020304, "x").substr(10, 4), std::string("\x04\x03\x02\x01", 4));
}

TEST(I3Ipc, ReadsOneReplyAndRefusesWhatIsNotOne)
{
    struct Case {
        const char* what;
        std::string answer;
        std::optional<IpcErrorKind> failure; // none: the reply parses
    };
    const Case cases[] = {
        {"a reply followed by a newline", reply("[{\"success\":true}]\n"), std::nullopt},
        {"a reply followed by a second value", reply("[] []"), IpcErrorKind::NotJson},
        {"a payload that is not JSON", reply("{\"nodes\":"), IpcErrorKind::NotJson},
        {"a header without the magic", header("i4-ipc", 2, 0) + "[]", IpcErrorKind::NotIpcMessage},
        {"a header cut short", std::string("i3-ipc\x02\x00", 8), IpcErrorKind::EndOfStream},
        {"a payload cut short", header("i3-ipc", 10, 0) + "[]", IpcErrorKind::EndOfStream},
        {"a length over 16 MiB", header("i3-ipc", 16u * 1024u * 1024u + 1u, 0), IpcErrorKind::TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSway sway(c.answer);
        const auto got = sway_request(sway.path(), I3MessageType::GetInputs, "", kPatient);
        if (!c.failure) {
            ASSERT_TRUE(got.has_value()) << got.error().text;
            continue;
        }
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, *c.failure) << got.error().text;
    }
}

TEST(I3Ipc, TheMissingMagicHasItsOwnText)
{
    FakeSway sway(header("nope!!", 0, 0));
    const auto got = sway_get_tree(sway.path(), kPatient);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "not an i3-ipc message");
}

TEST(I3Ipc, GetTreeSendsTypeFourWithAnEmptyPayload)
{
    FakeSway sway(reply(R"({"id":1,"nodes":[]})", 4));
    const auto tree = sway_get_tree(sway.path(), kPatient);
    ASSERT_TRUE(tree.has_value()) << tree.error().text;
    EXPECT_EQ((*tree)["id"], 1);
    ASSERT_EQ(sway.received().size(), 1u);
    EXPECT_EQ(sway.received()[0].type, 4u);
    EXPECT_EQ(sway.received()[0].payload, "");
}

TEST(I3Ipc, RunCommandSucceedsOnlyWhenEveryElementSaysSuccessTrue)
{
    struct Case {
        std::string answer;
        bool succeeds;
    };
    const Case cases[] = {
        {"[]", true},
        {R"([{"success":true}])", true},
        {R"([{"success":true},{"success":false,"error":"Unknown command"}])", false},
        {R"([{"success":"true"}])", false},
        {R"([{"parse_error":true}])", false},
        {R"({"success":true})", false},
        {R"([1])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeSway sway(reply(c.answer));
        const auto ran = sway_run_command(sway.path(), "bindsym --no-warn Ctrl+space nop", kPatient);
        ASSERT_EQ(sway.received().size(), 1u);
        EXPECT_EQ(sway.received()[0].type, 0u);
        EXPECT_EQ(sway.received()[0].payload, "bindsym --no-warn Ctrl+space nop");
        EXPECT_EQ(ran.has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(ran.error().kind, IpcErrorKind::Refused);
            EXPECT_EQ(ran.error().text, c.answer); // written back compact, keys in their order
        }
    }
}

TEST(I3Ipc, TheSocketComesFromSwaysockEvenEmptyThenFromI3sockWhenTheCallerAllows)
{
    ov::test::EnvMap env{{"I3SOCK", "/run/i3.sock"}};
    const auto lookup = ov::test::env_lookup(env);
    EXPECT_EQ(sway_socket_path(SwaySockets::SwaysockThenI3sock, lookup), fs::path("/run/i3.sock"));
    EXPECT_EQ(sway_socket_path(SwaySockets::SwaysockOnly, lookup), std::nullopt);
    env["SWAYSOCK"] = "";
    EXPECT_EQ(sway_socket_path(SwaySockets::SwaysockThenI3sock, lookup), fs::path(""));
    env["SWAYSOCK"] = "/run/sway.sock";
    EXPECT_EQ(sway_socket_path(SwaySockets::SwaysockOnly, lookup), fs::path("/run/sway.sock"));
}

TEST(I3Ipc, ADeadSwaysockDoesNotFallBackToALiveI3sock)
{
    FakeSway live(reply("[]"));
    ov::test::TempDir dir;
    ov::test::EnvMap env{{"SWAYSOCK", (dir.path() / "dead.sock").string()}, {"I3SOCK", live.path().string()}};
    const auto path = sway_socket_path(SwaySockets::SwaysockThenI3sock, ov::test::env_lookup(env));
    ASSERT_TRUE(path.has_value());
    const auto got = sway_get_tree(*path, kPatient);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, IpcErrorKind::Connect);
    EXPECT_TRUE(live.received().empty());
}

TEST(SwayFocusedNode, SearchesTiledChildrenBeforeFloatingOnesAndOnlyTakesJsonTrue)
{
    const auto tree = ordered_json::parse(R"({
        "id": 1, "focused": false,
        "nodes": [
            {"id": 2, "focused": "true", "nodes": [{"id": 3, "focused": 1}]},
            {"id": 4, "nodes": [], "floating_nodes": [{"id": 5, "focused": true}]},
            {"id": 6, "focused": true}
        ],
        "floating_nodes": [{"id": 7, "focused": true}]
    })");
    const auto* found = find_sway_focused_node(tree);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["id"], 5); // pre-order: 4's floating child comes before its sibling 6

    const auto only_floating = ordered_json::parse(R"({
        "id": 1, "nodes": [{"id": 2, "nodes": [{"id": 3}]}], "floating_nodes": [{"id": 9, "focused": true}]
    })");
    found = find_sway_focused_node(only_floating);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["id"], 9);

    EXPECT_EQ(find_sway_focused_node(ordered_json::parse(R"({"id":1,"focused":"yes","nodes":{"focused":true}})")),
              nullptr);
}

TEST(SwayEventStream, SubscribesThenReadsEventsUntilTheCompositorCloses)
{
    ov::test::TempDir dir;
    std::promise<I3Message> subscribed;
    ov::test::SocketServer server(dir.path() / "sway-ipc.sock", [&](Fd connection) {
        auto head = ov::test::read_bytes(connection.get(), kI3HeaderBytes);
        auto payload = ov::test::read_bytes(connection.get(), 13);
        subscribed.set_value(I3Message{static_cast<std::uint32_t>((*head)[10]), payload.value_or("")});
        ov::test::write_bytes(connection.get(), reply(R"({"success":true})", 2));
        ov::test::write_bytes(connection.get(), reply(R"({"change":"focus"})", 0x80000000u));
        ov::test::write_bytes(connection.get(), reply(R"({"change":"reload"})", 0x80000000u));
    });
    auto events = SwayEvents::subscribe(server.path(), R"(["workspace"])", kPatient);
    ASSERT_TRUE(events.has_value()) << events.error().text;
    const auto sent = subscribed.get_future().get();
    EXPECT_EQ(sent.type, 2u);
    EXPECT_EQ(sent.payload, R"(["workspace"])");
    EXPECT_EQ(events->reply().payload, R"({"success":true})");

    std::vector<std::string> changes;
    for (;;) {
        auto event = events->next();
        if (!event) {
            EXPECT_EQ(event.error().kind, IpcErrorKind::EndOfStream);
            break;
        }
        EXPECT_EQ(event->type, 0x80000000u);
        changes.push_back(parse_i3_ipc_payload(event->payload).value()["change"]);
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"focus", "reload"}));
}

TEST(SwayEventStream, InterruptEndsABlockedRead)
{
    ov::test::TempDir dir;
    std::promise<void> release;
    auto released = release.get_future().share();
    ov::test::SocketServer server(dir.path() / "sway-ipc.sock", [&, released](Fd connection) {
        ov::test::read_bytes(connection.get(), kI3HeaderBytes + 9);
        ov::test::write_bytes(connection.get(), reply(R"({"success":true})", 2));
        released.wait();
    });
    auto events = SwayEvents::subscribe(server.path(), R"(["input"])", kPatient);
    ASSERT_TRUE(events.has_value());
    auto reader = std::async(std::launch::async, [&] { return events->next(); });
    events->interrupt();
    const auto event = reader.get();
    release.set_value();
    EXPECT_FALSE(event.has_value());
}

} // namespace
} // namespace ov::platform::compositor
