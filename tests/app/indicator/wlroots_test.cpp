// What the indicator tells Hyprland and sway, and how it reads their answers.

#include "app/indicator/wlroots.hpp"

#include "indicator_rig.hpp"

#include "app/indicator/operations.hpp"
#include "app/indicator/showing.hpp"
#include "platform/compositor/i3_ipc.hpp"
#include "support/deep_json.hpp"
#include "support/socket_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace ov::app::indicator {
namespace {

using namespace std::chrono_literals;

ov::env::EnvLookup lookup(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(CompositorRules, HyprlandGetsEachRuleByTitleThenByInitialTitleAndSwayOneCommand)
{
    const auto requests = hyprland_rule_requests();
    ASSERT_EQ(requests.size(), 16u);
    EXPECT_EQ(requests[0], "/keyword windowrule float on, match:class ^orvane$, match:title ^Recording Indicator$");
    EXPECT_EQ(requests[1],
              "/keyword windowrule float on, match:class ^orvane$, match:initial_title ^Recording Indicator$");
    EXPECT_EQ(requests[2], "/keyword windowrule pin on, match:class ^orvane$, match:title ^Recording Indicator$");
    EXPECT_EQ(requests[15],
              "/keyword windowrule border_size 0, match:class ^orvane$, match:initial_title ^Recording Indicator$");
    EXPECT_EQ(sway_rule_command(), "for_window [app_id=\"orvane\" title=\"Recording Indicator\"] floating enable; "
                                   "for_window [app_id=\"orvane\" title=\"Recording Indicator\"] sticky enable; "
                                   "no_focus [app_id=\"orvane\" title=\"Recording Indicator\"]");
}

TEST(CompositorRules, OnlyTheValueOneTurnsTheRulesOff)
{
    const char* on[] = {"0", "true", " 1", "yes", ""};
    for (const char* value : on)
        EXPECT_FALSE(window_rules_disabled(lookup({{"ORVANE_DISABLE_WLROOTS_INDICATOR_RULES", value}}))) << value;
    EXPECT_FALSE(window_rules_disabled(lookup({})));
    EXPECT_TRUE(window_rules_disabled(lookup({{"ORVANE_DISABLE_WLROOTS_INDICATOR_RULES", "1"}})));
}

TEST(CompositorRules, ReloadNewsIsRecognisedByItsExactForm)
{
    EXPECT_TRUE(is_hyprland_reload_event("configreloaded>>"));
    EXPECT_TRUE(is_hyprland_reload_event("configreloaded>>anything"));
    EXPECT_FALSE(is_hyprland_reload_event("configreloaded"));
    EXPECT_FALSE(is_hyprland_reload_event("workspace>>2"));
    EXPECT_TRUE(is_sway_reload_event(R"({"change":"reload"})"));
    EXPECT_FALSE(is_sway_reload_event(R"({"change":"focus","current":{}})"));
    EXPECT_FALSE(is_sway_reload_event(R"(["reload"])"));
    EXPECT_FALSE(is_sway_reload_event("not json"));
}

TEST(CompositorRequests, MovesAndTheFocusSwitchNameTheWindowByItsTitle)
{
    EXPECT_EQ(hyprland_move_request(790, -3), "/dispatch movewindowpixel exact 790 -3,title:^(Recording Indicator)$");
    EXPECT_EQ(sway_move_command(790, 872),
              "[app_id=\"orvane\" title=\"Recording Indicator\"] move absolute position 790 872");
    EXPECT_EQ(hyprland_no_focus_request(false), "/dispatch setprop title:^(Recording\\sIndicator)$ no_focus 0");
    EXPECT_EQ(hyprland_no_focus_request(true), "/dispatch setprop title:^(Recording\\sIndicator)$ no_focus 1");
}

TEST(CompositorRequests, RepliesAreReadOnlyInTheirExpectedShape)
{
    EXPECT_EQ(focused_monitor_position(R"([{"x":0,"y":0,"focused":false},{"x":1920.5,"y":10,"focused":true}])")
                  .value_or(Point{-1, -1})
                  .x,
              1920.5);
    EXPECT_FALSE(focused_monitor_position(R"([{"x":0,"y":0,"focused":false}])"));
    EXPECT_FALSE(focused_monitor_position(R"([{"x":"0","y":0,"focused":true}])"));
    EXPECT_FALSE(focused_monitor_position(R"({"x":0,"y":0,"focused":true})"));
    EXPECT_FALSE(focused_monitor_position("garbage"));

    const auto cursor = cursor_position(R"({"x":12,"y":34.5})");
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->y, 34.5);
    EXPECT_FALSE(cursor_position(R"({"x":12})"));
    EXPECT_FALSE(cursor_position(R"([12,34])"));
}

// Copying a value recurses once per level; the sockets allow 16 MiB, room
// for millions of levels.
TEST(CompositorRequests, RepliesNestedPastTheLimitAreRefusedWhereTheirValueIsRead)
{
    const auto deep = ov::test::nested_arrays(100'000);
    EXPECT_FALSE(focused_monitor_position(R"([{"x":0,"y":0,"focused":)" + deep + "}]"));
    EXPECT_FALSE(is_sway_reload_event(R"({"change":)" + deep + "}"));
    EXPECT_FALSE(cursor_position(R"({"x":)" + deep + R"(,"y":0})"));
}

TEST(CompositorRequests, ThePointerIsInsideARegionFromItsTopLeftEdgeUpToItsFarEdge)
{
    const std::vector<Rect> rects{{100, 200, 50, 20}, {300, 300, 10, 10}};
    EXPECT_TRUE(pointer_inside(rects, {100, 200}));
    EXPECT_TRUE(pointer_inside(rects, {149.9, 219.9}));
    EXPECT_FALSE(pointer_inside(rects, {150, 210}));
    EXPECT_FALSE(pointer_inside(rects, {120, 220}));
    EXPECT_TRUE(pointer_inside(rects, {305, 305}));
    EXPECT_FALSE(pointer_inside({}, {0, 0}));
}

TEST(CompositorRequests, TheHyprlandSocketIsFoundOnlyWithASignatureARuntimeFolderAndTheFile)
{
    ov::test::TempDir runtime;
    const auto folder = runtime.path() / "hypr" / "abc";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ".socket.sock").put('x');
    const std::string dir = runtime.path().string();
    EXPECT_EQ(find_hyprland_request_socket(lookup({{"XDG_RUNTIME_DIR", dir}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}})),
              folder / ".socket.sock");
    EXPECT_FALSE(find_hyprland_request_socket(lookup({{"XDG_RUNTIME_DIR", dir}, {"HYPRLAND_INSTANCE_SIGNATURE", ""}})));
    EXPECT_FALSE(find_hyprland_request_socket(lookup({{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}})));
    EXPECT_FALSE(
        find_hyprland_request_socket(lookup({{"XDG_RUNTIME_DIR", dir}, {"HYPRLAND_INSTANCE_SIGNATURE", "other"}})));
}

// A stand-in Hyprland (this machine has none): the request socket answers
// from a script and keeps what it was asked; the event socket, when given
// lines, sends them and closes.
class FakeHyprland {
public:
    explicit FakeHyprland(std::optional<std::string> events = std::nullopt)
    {
        const auto folder = runtime_.path() / "hypr" / "sig";
        std::filesystem::create_directories(folder);
        requests_.emplace(folder / ".socket.sock", [this](ov::Fd connection) {
            const std::string request = ov::test::read_once(connection.get());
            std::string answer = "ok";
            {
                std::lock_guard lock(mutex_);
                received_.push_back(request);
                if (request == "j/cursorpos" && !pointer_.empty()) {
                    answer = pointer_.front();
                    if (pointer_.size() > 1)
                        pointer_.pop_front();
                } else if (request.starts_with("/dispatch movewindowpixel") && refusals_ > 0) {
                    --refusals_;
                    answer = "error: no such window";
                }
            }
            ov::test::write_bytes(connection.get(), answer);
        });
        if (events)
            events_.emplace(folder / ".socket2.sock",
                            [text = *events](ov::Fd connection) { ov::test::write_bytes(connection.get(), text); });
    }

    ov::env::EnvLookup env() const
    {
        return lookup({{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"HYPRLAND_INSTANCE_SIGNATURE", "sig"}});
    }
    std::filesystem::path socket() const { return requests_->path(); }
    // The pointer positions "j/cursorpos" answers, one per request, the last repeated.
    void pointer_at(std::vector<std::string> replies)
    {
        std::lock_guard lock(mutex_);
        pointer_.assign(replies.begin(), replies.end());
    }
    void refuse_moves(int count)
    {
        std::lock_guard lock(mutex_);
        refusals_ = count;
    }
    std::vector<std::string> received(std::string_view prefix = "") const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> matching;
        for (const auto& r : received_)
            if (r.starts_with(prefix))
                matching.push_back(r);
        return matching;
    }
    std::size_t cursor_polls() const { return received("j/cursorpos").size(); }

private:
    ov::test::TempDir runtime_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::deque<std::string> pointer_;
    int refusals_ = 0;
    std::optional<ov::test::SocketServer> requests_;
    std::optional<ov::test::SocketServer> events_;
};

// A stand-in sway: commands answered with success (or refused while
// `refusals` last), a subscription answered and followed by `events`, then closed.
class FakeSway {
public:
    explicit FakeSway(std::vector<std::string> events = {})
        : server_(dir_.path() / "sway.sock", [this, events = std::move(events)](ov::Fd connection) {
              namespace c = ov::platform::compositor;
              auto message = c::read_i3_ipc_message(connection.get());
              if (!message)
                  return;
              if (message->type == static_cast<std::uint32_t>(c::I3MessageType::Subscribe)) {
                  ov::test::write_bytes(connection.get(), c::encode_i3_ipc_message(2, R"({"success":true})"));
                  for (const auto& event : events)
                      ov::test::write_bytes(connection.get(), c::encode_i3_ipc_message(0x80000000u, event));
                  return;
              }
              bool refuse = false;
              {
                  std::lock_guard lock(mutex_);
                  commands_.push_back(message->payload);
                  refuse = refusals_ > 0 && refusals_-- > 0;
              }
              ov::test::write_bytes(connection.get(), c::encode_i3_ipc_message(0, refuse ? R"([{"success":false}])"
                                                                                         : R"([{"success":true}])"));
          })
    {
    }
    std::filesystem::path socket() const { return server_.path(); }
    std::vector<std::string> commands() const
    {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    void refuse(int count)
    {
        std::lock_guard lock(mutex_);
        refusals_ = count;
    }

private:
    ov::test::TempDir dir_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    int refusals_ = 0;
    ov::test::SocketServer server_;
};

TEST(PointerGate, FocusIsSwitchedOnlyWhenThePointerCrossesARegionEdge)
{
    FakeHyprland hyprland;
    hyprland.pointer_at({R"({"x":10,"y":10})", R"({"x":800,"y":900})", R"({"x":810,"y":905})", R"({"x":810,"y":905})",
                         "not json", R"({"x":10,"y":10})"});
    auto rects = std::make_shared<GateRects>();
    rects->rects = {{790, 880, 100, 40}};
    {
        std::stop_source stop;
        std::jthread gate([&] { run_hyprland_pointer_gate(hyprland.socket(), rects, stop.get_token()); });
        ASSERT_TRUE(ov::test::wait_until([&] { return hyprland.cursor_polls() >= 8; }));
        stop.request_stop();
    }
    EXPECT_EQ(hyprland.received("/dispatch"),
              (std::vector<std::string>{hyprland_no_focus_request(false), hyprland_no_focus_request(true)}));
}

TEST(CompositorRules, HyprlandGetsTheRulesOnceAndAgainAfterEachReload)
{
    FakeHyprland hyprland("workspace>>2\nconfigreloaded\nconfigreloaded>>\n");
    std::jthread worker([&](std::stop_token stop) { run_window_rules(Compositor::Hyprland, hyprland.env(), stop); });
    worker.join(); // the stream's end ends the worker
    const auto rules = hyprland.received("/keyword");
    ASSERT_EQ(rules.size(), 32u) << "the reload line with >> counts, the one without does not";
    EXPECT_EQ(std::vector(rules.begin(), rules.begin() + 16), hyprland_rule_requests());
    EXPECT_EQ(std::vector(rules.begin() + 16, rules.end()), hyprland_rule_requests());
}

TEST(CompositorRules, WithoutHyprlandsEventSocketTheRulesAreStillSentOnce)
{
    FakeHyprland hyprland;
    run_window_rules(Compositor::Hyprland, hyprland.env(), {});
    EXPECT_EQ(hyprland.received("/keyword"), hyprland_rule_requests());
}

TEST(CompositorRules, SwayGetsTheRulesAgainOnlyAfterAReloadEvent)
{
    FakeSway sway({R"({"change":"focus"})", "{bad", R"({"change":"reload"})"});
    run_window_rules(Compositor::Sway, lookup({{"SWAYSOCK", sway.socket().string()}}), {});
    EXPECT_EQ(sway.commands(), (std::vector<std::string>{sway_rule_command(), sway_rule_command()}));

    FakeSway unset;
    run_window_rules(Compositor::Sway, lookup({{"I3SOCK", unset.socket().string()}}), {});
    EXPECT_TRUE(unset.commands().empty()) << "I3SOCK alone sends nothing";
}

TEST(CompositorRules, AStopEndsAWorkerThatWaitsForEvents)
{
    FakeHyprland hyprland;
    // An event socket that never writes and never closes.
    ov::test::SocketServer silent(hyprland.socket().parent_path() / ".socket2.sock",
                                  [](ov::Fd connection) { ov::test::read_once(connection.get()); });
    std::jthread worker([&](std::stop_token stop) { run_window_rules(Compositor::Hyprland, hyprland.env(), stop); });
    ASSERT_TRUE(ov::test::wait_until([&] { return hyprland.received("/keyword").size() == 16; }));
    worker.request_stop();
    worker.join();
}

TEST(CompositorMoves, ARefusedMoveIsTriedAgainUpToSixTimesInAll)
{
    FakeSway sway;
    test::Rig rig({.wayland_session = true, .native_wayland_ui = true, .compositor = Compositor::Sway});
    rig.env = {{"SWAYSOCK", sway.socket().string()}, {"ORVANE_DISABLE_WLROOTS_INDICATOR_RULES", "1"}};
    sway.refuse(2);
    rig.run([](IndicatorState& s) { begin_indicator_session(s, "indicator-session-1", 100); });
    rig.advance(1s);
    EXPECT_EQ(sway.commands(), std::vector<std::string>(3, sway_move_command(790, 872)));

    FakeSway stubborn;
    test::Rig refused({.wayland_session = true, .native_wayland_ui = true, .compositor = Compositor::Sway});
    refused.env = {{"SWAYSOCK", stubborn.socket().string()}, {"ORVANE_DISABLE_WLROOTS_INDICATOR_RULES", "1"}};
    stubborn.refuse(100);
    refused.run([](IndicatorState& s) { begin_indicator_session(s, "indicator-session-1", 100); });
    refused.advance(1s);
    EXPECT_EQ(stubborn.commands().size(), 6u);
}

TEST(CompositorMoves, OnHyprlandTheFocusedMonitorIsMeasuredAndTheWindowMovedThere)
{
    FakeHyprland hyprland;
    test::Rig rig({.wayland_session = true, .native_wayland_ui = true, .compositor = Compositor::Hyprland});
    rig.state.env = hyprland.env();
    rig.run([](IndicatorState& s) { begin_indicator_session(s, "indicator-session-1", 100); });
    EXPECT_EQ(rig.surface->picked_at, std::nullopt) << "the stand-in answers no monitor as focused";
    ASSERT_TRUE(rig.state.gate.has_value()) << "the pointer gate runs while the window is on screen";
    rig.advance(1s);
    EXPECT_FALSE(hyprland.received("/dispatch movewindowpixel").empty());
    rig.run([](IndicatorState& s) { hide_indicator_if_current(s, "indicator-session-1", "test"); });
    EXPECT_FALSE(rig.state.gate.has_value());
}

} // namespace
} // namespace ov::app::indicator
