// The GNOME Shell helper extension's side of a hotkey, with a stand-in of the
// extension's service on a private session bus (this machine has no GNOME Shell).

#include "hotkey/desktop/probe.hpp"
#include "hotkey/desktop/routes.hpp"

#include "core/log/log.hpp"
#include "support/dbus_daemon.hpp"
#include "support/environment.hpp"
#include "support/fake_bus_service.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

namespace ov::hotkey::desktop {
namespace {

constexpr const char* kHelperXml = R"(<node>
  <interface name="com.orvane.DuvozEvirir">
    <method name="GrabHotkey">
      <arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="b" direction="out"/>
    </method>
    <method name="ReleaseHotkey"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

using Env = std::map<std::string, std::string, std::less<>>;

ov::env::EnvLookup lookup(Env env)
{
    return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional(found->second);
    };
}

// The extension's service: records each call, answers GrabHotkey as told.
class StubHelper {
public:
    explicit StubHelper(const std::string& address)
        : service_({.bus_address = address,
                    .name = kHelperBusName,
                    .object_path = kHelperObjectPath,
                    .introspection = kHelperXml},
                   [this](const std::string& method, GVariant* parameters) { return answer(method, parameters); })
    {
    }
    void answer_grab(std::expected<bool, std::string> answer)
    {
        std::lock_guard lock(mutex_);
        grab_answer_ = std::move(answer);
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::expected<GVariant*, std::string> answer(const std::string& method, GVariant* parameters)
    {
        std::lock_guard lock(mutex_);
        if (method == "GrabHotkey") {
            guint32 id = 0;
            const char* accelerator = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &accelerator);
            calls_.push_back("GrabHotkey " + std::to_string(id) + " " + accelerator);
            if (!grab_answer_)
                return std::unexpected(grab_answer_.error());
            return g_variant_new("(b)", *grab_answer_);
        }
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        calls_.push_back("ReleaseHotkey " + std::to_string(id));
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::expected<bool, std::string> grab_answer_ = true;
    ov::test::FakeBusService service_;
};

class GnomeShellBindingTest : public testing::Test {
protected:
    std::shared_ptr<DesktopBinder> probe(const std::string& desktops)
    {
        return probe_wayland_shortcuts(
            HotkeyBackendKind::Evdev,
            {.env = lookup({{"XDG_CURRENT_DESKTOP", desktops}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}})});
    }
    bool logged(ov::log::Level level, std::string_view text) const { return capture.contains(level, text); }

    ov::log::Capture capture;
    const ov::test::TempDir dir;
    const ov::test::DbusDaemon bus{dir.path(), ov::test::DbusDaemon::Role::Session};
};

TEST_F(GnomeShellBindingTest, WithoutTheExtensionBothReasonsAreLoggedAndNothingIsBound)
{
    EXPECT_EQ(probe("ubuntu:GNOME"), nullptr);
    EXPECT_TRUE(logged(ov::log::Level::Warn,
                       "Hotkeys also reach the focused app (hotkey backend failed: GlobalShortcuts portal: no route "
                       "to open; GNOME Shell extension not running) [E-HK-01]"));
}

TEST_F(GnomeShellBindingTest, GrabbedNotGrabbedAndAKeyWithoutAKeysymName)
{
    StubHelper helper(bus.address());
    auto binder = probe("ubuntu:GNOME");
    ASSERT_NE(dynamic_cast<GnomeShellBinder*>(binder.get()), nullptr);
    EXPECT_TRUE(logged(ov::log::Level::Info, "Hotkeys kept from the focused app through the GNOME Shell extension"));

    EXPECT_TRUE(binder->bind(1, *parse_accelerator("Control+Shift+Space")));

    helper.answer_grab(false);
    EXPECT_FALSE(binder->bind(2, *parse_accelerator("Super+F8")));
    EXPECT_TRUE(
        logged(ov::log::Level::Warn,
               "Super+F8 is taken by another GNOME shortcut; the hotkey also reaches the focused app [E-HK-01]"));

    helper.answer_grab(std::unexpected(std::string("org.freedesktop.DBus.Error.Failed")));
    EXPECT_FALSE(binder->bind(2, *parse_accelerator("F9")));
    EXPECT_TRUE(logged(ov::log::Level::Warn, "Hotkey not grabbed through the GNOME Shell extension ("));

    // No keysym name for Fn: its id is released, nothing grabbed.
    EXPECT_FALSE(binder->bind(1, Accelerator{{{ModifierKind::Control, ModifierSide::Either}}, KeyCode{464}}));
    // One side of a modifier is never grabbed either.
    EXPECT_FALSE(binder->bind(2, *parse_accelerator("LeftControl+K")));
    binder->release(2);

    EXPECT_EQ(helper.calls(),
              (std::vector<std::string>{"GrabHotkey 1 <Control><Shift>space", "GrabHotkey 2 <Super>F8",
                                        "GrabHotkey 2 F9", "ReleaseHotkey 1", "ReleaseHotkey 2", "ReleaseHotkey 2"}));
}

TEST_F(GnomeShellBindingTest, KdeHasNoExtensionFallbackAndOtherKindsAreNotProbed)
{
    StubHelper helper(bus.address());
    EXPECT_EQ(probe("KDE:GNOME"), nullptr);
    EXPECT_TRUE(logged(ov::log::Level::Warn, "(hotkey backend failed: GlobalShortcuts portal: no route to open)"));
    EXPECT_EQ(probe_wayland_shortcuts(HotkeyBackendKind::X11, {.env = lookup({{"XDG_CURRENT_DESKTOP", "GNOME"}})}),
              nullptr);
    EXPECT_EQ(probe_wayland_shortcuts(HotkeyBackendKind::Portal, {.env = lookup({{"XDG_CURRENT_DESKTOP", "GNOME"}})}),
              nullptr);
    EXPECT_TRUE(helper.calls().empty());
}

TEST_F(GnomeShellBindingTest, APortalThatOpensIsChosenAndTheExtensionNeverAsked)
{
    StubHelper helper(bus.address());
    struct PortalRoute final : DesktopBinder {
        bool bind(std::uint32_t, Accelerator) override { return true; }
        void release(std::uint32_t) override {}
    };
    std::vector<bool> opened_for_kde;
    const auto portal = std::make_shared<PortalRoute>();
    auto chosen = probe_wayland_shortcuts(
        HotkeyBackendKind::Evdev,
        {.env = lookup({{"XDG_CURRENT_DESKTOP", "GNOME"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}}),
         .portal = [&](bool kde) -> std::expected<std::shared_ptr<DesktopBinder>, std::string> {
             opened_for_kde.push_back(kde);
             return portal;
         }});
    EXPECT_EQ(chosen, portal);
    EXPECT_EQ(opened_for_kde, std::vector<bool>{false});
    EXPECT_TRUE(helper.calls().empty());
}

} // namespace
} // namespace ov::hotkey::desktop
