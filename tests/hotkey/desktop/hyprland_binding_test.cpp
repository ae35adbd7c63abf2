// Hyprland bindings against a stand-in of its sockets: the exact requests,
// the "taken" check, the guards' unbind commands and the reload watcher.

#include "hotkey/desktop/compositor.hpp"
#include "hotkey/desktop/probe.hpp"
#include "hotkey/desktop/routes.hpp"

#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"
#include "fake_hyprland.hpp"
#include "support/peak_resident.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ov::hotkey::desktop {
namespace {

using ov::hotkey::test::FakeHyprland;
using ov::test::wait_until;

constexpr std::string_view kBindRequest = "/keyword bind CTRL SHIFT,space,global,com.orvane.app:hotkey";

Accelerator control_shift_space()
{
    return *parse_accelerator("Control+Shift+Space");
}

class HyprlandBindingTest : public testing::Test {
protected:
    std::unique_ptr<CompositorBinder> binder()
    {
        auto made = std::make_unique<CompositorBinder>(
            HyprlandTarget{hyprland.instance() / ".socket.sock", hyprland.instance() / ".socket2.sock"});
        EXPECT_TRUE(wait_until([&] { return hyprland.events_connected(); }));
        return made;
    }
    bool logged(ov::log::Level level, std::string_view text) const { return capture.contains(level, text); }

    ov::log::Capture capture;
    FakeHyprland hyprland;
};

TEST_F(HyprlandBindingTest, ABindAsksForTheBindsThenBindsAndItsReleaseRunsTheUnbindOnce)
{
    auto routes = binder();
    ASSERT_TRUE(routes->bind(1, control_shift_space()));
    EXPECT_EQ(hyprland.requests(), (std::vector<std::string>{"j/binds", std::string(kBindRequest)}));
    EXPECT_EQ(hyprland.unbinds(), "");

    routes->release(1);
    EXPECT_EQ(hyprland.unbinds(), "keyword unbind CTRL SHIFT,space\n");
    routes->release(1);
    EXPECT_EQ(hyprland.unbinds(), "keyword unbind CTRL SHIFT,space\n");
}

TEST_F(HyprlandBindingTest, BindingAnIdAgainFinishesTheOldUnbindBeforeTheNewBind)
{
    auto routes = binder();
    ASSERT_TRUE(routes->bind(1, control_shift_space()));
    ASSERT_TRUE(routes->bind(1, *parse_accelerator("F8")));
    EXPECT_EQ(hyprland.unbinds(), "keyword unbind CTRL SHIFT,space\n");
    EXPECT_EQ(hyprland.requests().back(), "/keyword bind ,F8,global,com.orvane.app:hotkey");
}

TEST_F(HyprlandBindingTest, AnotherBindOnTheSameKeysInAnyCaseIsTakenButOurOwnGlobalIdIsNot)
{
    auto routes = binder();
    hyprland.set_binds(R"([{"modmask":5,"key":"SPACE","dispatcher":"exec","arg":"kitty"}])");
    EXPECT_FALSE(routes->bind(1, control_shift_space()));
    EXPECT_TRUE(logged(ov::log::Level::Warn,
                       "CTRL SHIFT,space is taken by another Hyprland bind; the hotkey also reaches the focused app"));
    EXPECT_EQ(hyprland.count(kBindRequest), 0);

    hyprland.set_binds(R"([{"modmask":5,"key":"space","dispatcher":"global","arg":"com.orvane.app:hotkey"},
                           {"modmask":4,"key":"space","dispatcher":"exec","arg":"kitty"},
                           {"modmask":-5,"key":"space"}])");
    EXPECT_TRUE(routes->bind(1, control_shift_space()));
}

TEST(HyprlandBindsList, AnAnswerThatCannotBeReadCountsAsNotTaken)
{
    using ov::json::kMaxDepth;
    const std::string other = R"({"modmask":5,"key":"space","dispatcher":"exec","arg":"kitty"})";
    const std::pair<std::string, bool> answers[] = {
        {"[" + other + "]", true},
        {"[" + other, false},
        {R"({"binds":[)" + other + "]}", false},
        // Nested to the limit and one past it, the bind beside the nesting.
        {"[" + std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']') + "," + other + "]", true},
        {"[" + std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']') + "," + other + "]", false},
    };
    for (const auto& [answer, taken] : answers)
        EXPECT_EQ(hyprland_binds_hold(answer, "CTRL SHIFT,space"), taken) << answer.substr(0, 80);
    EXPECT_FALSE(hyprland_binds_hold("[" + other + "]", "no comma"));

    // As much as the socket hands over, nothing but opening brackets.
    const std::string brackets(std::size_t{16} << 20, '[');
    const long before = ov::test::peak_resident_kib();
    EXPECT_FALSE(hyprland_binds_hold(brackets, "CTRL SHIFT,space"));
    // Read without the nesting limit, this took 2 GB.
    EXPECT_LT(ov::test::peak_resident_kib() - before, 64 * 1024);
}

TEST_F(HyprlandBindingTest, ARefusedBindKillsItsGuardBeforeItCanUnbind)
{
    auto routes = binder();
    hyprland.set_bind_reply("invalid key");
    EXPECT_FALSE(routes->bind(1, control_shift_space()));
    EXPECT_TRUE(logged(ov::log::Level::Warn, "Hotkey not bound in Hyprland (invalid key)"));
    routes.reset();
    EXPECT_EQ(hyprland.unbinds(), "");
}

TEST_F(HyprlandBindingTest, AnUnreachableRequestSocketFailsTheBindAndItsGuardNeverUnbinds)
{
    {
        CompositorBinder routes(HyprlandTarget{hyprland.instance() / "gone.sock", hyprland.instance() / "gone2.sock"});
        EXPECT_FALSE(routes.bind(1, control_shift_space()));
    }
    EXPECT_TRUE(logged(ov::log::Level::Warn, "Hotkey not bound in Hyprland ("));
    EXPECT_EQ(hyprland.unbinds(), "");
}

TEST_F(HyprlandBindingTest, AnAcceleratorNoDesktopBindsReleasesTheIdsBinding)
{
    auto routes = binder();
    ASSERT_TRUE(routes->bind(1, control_shift_space()));
    EXPECT_FALSE(routes->bind(1, *parse_accelerator("LeftControl+Space")));
    EXPECT_EQ(hyprland.unbinds(), "keyword unbind CTRL SHIFT,space\n");
    EXPECT_EQ(hyprland.count(kBindRequest), 1);
}

TEST_F(HyprlandBindingTest, OnlyAConfigReloadedLineSendsTheBindingsAgain)
{
    auto routes = binder();
    ASSERT_TRUE(routes->bind(1, control_shift_space()));
    hyprland.push_event("configreloaded");
    hyprland.push_event("workspace>>2");
    hyprland.push_event("configreloaded>>");
    ASSERT_TRUE(wait_until(
        [&] { return logged(ov::log::Level::Info, "CTRL SHIFT,space bound again after a Hyprland config reload"); }));
    EXPECT_EQ(hyprland.count(kBindRequest), 2);
}

TEST_F(HyprlandBindingTest, AReloadThatBindsTheKeysItselfEndsOursForGoodWithoutAnUnbind)
{
    auto routes = binder();
    ASSERT_TRUE(routes->bind(1, control_shift_space()));
    hyprland.set_binds(R"([{"modmask":5,"key":"space","dispatcher":"exec","arg":"kitty"}])");
    hyprland.push_event("configreloaded>>");
    ASSERT_TRUE(
        wait_until([&] { return logged(ov::log::Level::Warn, "CTRL SHIFT,space is taken by another Hyprland bind"); }));
    // A later reload sends only what is still held.
    hyprland.set_binds("[]");
    ASSERT_TRUE(routes->bind(2, *parse_accelerator("F8")));
    hyprland.push_event("configreloaded>>");
    ASSERT_TRUE(
        wait_until([&] { return logged(ov::log::Level::Info, ",F8 bound again after a Hyprland config reload"); }));
    routes->release(1);
    EXPECT_EQ(hyprland.count(kBindRequest), 1);
    EXPECT_EQ(hyprland.unbinds(), "");
}

TEST_F(HyprlandBindingTest, AFailedResendKeepsTheBindingForTheNextReloadAndItsUnbind)
{
    auto routes = binder();
    ASSERT_TRUE(routes->bind(1, control_shift_space()));
    hyprland.set_bind_reply("busy");
    hyprland.push_event("configreloaded>>");
    ASSERT_TRUE(wait_until([&] {
        return logged(ov::log::Level::Warn, "CTRL SHIFT,space not bound again after a Hyprland config reload (busy)");
    }));
    hyprland.set_bind_reply("ok\n");
    hyprland.push_event("configreloaded>>");
    ASSERT_TRUE(wait_until(
        [&] { return logged(ov::log::Level::Info, "CTRL SHIFT,space bound again after a Hyprland config reload"); }));
    routes->release(1);
    EXPECT_EQ(hyprland.unbinds(), "keyword unbind CTRL SHIFT,space\n");
}

TEST_F(HyprlandBindingTest, TheEndOfTheEventStreamEndsTheWatcherWithOneWarning)
{
    auto routes = binder();
    hyprland.close_events();
    ASSERT_TRUE(
        wait_until([&] { return logged(ov::log::Level::Warn, "Stopped watching for Hyprland config reloads"); }));
}

TEST_F(HyprlandBindingTest, TheProbeFindsTheInstanceAndPrefersHyprlandToSway)
{
    const std::map<std::string, std::string, std::less<>> env{
        {"HYPRLAND_INSTANCE_SIGNATURE", FakeHyprland::kSignature},
        {"XDG_RUNTIME_DIR", hyprland.runtime_dir()},
        {"SWAYSOCK", (hyprland.instance() / ".socket.sock").string()}};
    const ProbeParts parts{.env = [&env](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional(found->second);
    }};
    auto found = probe_wayland_shortcuts(HotkeyBackendKind::Evdev, parts);
    ASSERT_TRUE(found);
    const auto* compositor = dynamic_cast<CompositorBinder*>(found.get());
    ASSERT_NE(compositor, nullptr);
    EXPECT_TRUE(std::holds_alternative<HyprlandTarget>(compositor->target()));
    EXPECT_TRUE(logged(ov::log::Level::Info, "Hotkeys kept from the focused app through Hyprland binds"));
}

} // namespace
} // namespace ov::hotkey::desktop
