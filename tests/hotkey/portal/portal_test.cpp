// The GlobalShortcuts route against a stand-in portal and a stand-in of KDE's
// global-shortcut service on a private session bus (this machine has neither).

#include "hotkey/portal/backend.hpp"
#include "hotkey/portal/binder.hpp"
#include "hotkey/portal/kglobalaccel.hpp"

#include "core/log/log.hpp"
#include "hotkey/service.hpp"
#include "stub_portal.hpp"
#include "support/dbus_daemon.hpp"
#include "support/environment.hpp"
#include "support/fake_bus_service.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "../fake_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace ov::hotkey::portal {
namespace {

using test::StubPortal;
using Calls = std::vector<std::string>;

ov::platform::dbus::SessionBus open_bus(const std::string& address)
{
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    return ov::platform::dbus::SessionBus(bus, g_object_unref);
}

Accelerator accelerator(std::string_view text)
{
    return *parse_accelerator(text);
}

class PortalRoute : public ::testing::Test {
protected:
    std::shared_ptr<PortalBinder> open()
    {
        auto binder = open_global_shortcuts(bus_);
        EXPECT_TRUE(binder) << (binder ? "" : to_string(binder.error()));
        return binder ? *binder : nullptr;
    }
    // The calls' names alone, with the sessions numbered in order of creation.
    Calls call_names() const
    {
        Calls names;
        std::map<std::string, int> sessions;
        for (const auto& call : portal_.calls()) {
            const auto space = call.find(' ');
            const auto name = call.substr(0, space);
            const auto what = call.substr(space + 1);
            if (name == "Register") {
                names.push_back(call);
                continue;
            }
            auto [entry, added] = sessions.try_emplace(what, static_cast<int>(sessions.size()) + 1);
            names.push_back(name + " " + std::to_string(entry->second));
        }
        return names;
    }

    ov::test::TempDir dir_;
    ov::test::DbusDaemon daemon_{dir_.path(), ov::test::DbusDaemon::Role::Session};
    StubPortal portal_{daemon_.address()};
    ov::platform::dbus::SessionBus bus_ = open_bus(daemon_.address());
};

TEST_F(PortalRoute, BindsTheSetInOneSessionAndReportsTheShortcutsLeftWithoutAKey)
{
    auto binder = open();
    ASSERT_TRUE(binder);
    EXPECT_EQ(binder->proxy().version, 1U);
    binder->set_shortcut(2, accelerator("F8"));
    binder->set_shortcut(1, accelerator("Control+Shift+K"));
    portal_.trigger_for("orvane-2-F8", "");

    const auto keyless = binder->bind_registered_shortcuts();

    ASSERT_TRUE(keyless) << to_string(keyless.error());
    EXPECT_EQ(*keyless, Calls{"orvane-2-F8"});
    EXPECT_EQ(call_names(), (Calls{"CreateSession 1", "BindShortcuts 1"}));
    auto options = portal_.create_options();
    std::ranges::sort(options);
    EXPECT_EQ(options, (Calls{"handle_token", "session_handle_token"}));
    EXPECT_EQ(portal_.bound(), (std::vector<test::BoundShortcut>{
                                   {"orvane-1-Control+Shift+K", "Orvane: Control+Shift+K", "CTRL+SHIFT+k"},
                                   {"orvane-2-F8", "Orvane: F8", "F8"},
                               }));
    EXPECT_EQ(portal_.parent_window(), "");
    EXPECT_EQ(binder->bound_session(), portal_.last_session());
}

TEST_F(PortalRoute, EveryBindClosesTheOldSessionFirstAndAnEmptySetCreatesNone)
{
    auto binder = open();
    ASSERT_TRUE(binder);
    // Nothing held and nothing to bind: no call at all.
    EXPECT_TRUE(binder->bind_registered_shortcuts());
    EXPECT_EQ(call_names(), Calls{});

    binder->set_shortcut(1, accelerator("Control+Shift+K"));
    ASSERT_TRUE(binder->bind_registered_shortcuts());
    binder->set_shortcut(2, accelerator("F8"));
    ASSERT_TRUE(binder->bind_registered_shortcuts());
    binder->remove_shortcut(1);
    binder->remove_shortcut(2);
    const auto emptied = binder->bind_registered_shortcuts();

    ASSERT_TRUE(emptied);
    EXPECT_TRUE(emptied->empty());
    EXPECT_EQ(call_names(), (Calls{"CreateSession 1", "BindShortcuts 1", "Close 1", "CreateSession 2",
                                   "BindShortcuts 2", "Close 2"}));
    EXPECT_EQ(binder->bound_session(), std::nullopt);
}

TEST_F(PortalRoute, AFailedBindClosesTheSessionItMadeAndHoldsNone)
{
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {1, "hotkey backend failed: GlobalShortcuts portal: Portal request was cancelled"},
        {2, "hotkey backend failed: GlobalShortcuts portal: Portal request didn't succeed with no information"},
    };
    auto binder = open();
    ASSERT_TRUE(binder);
    binder->set_shortcut(1, accelerator("Control+Shift+K"));
    for (const auto& c : cases) {
        portal_.answer_bind_with(c.code);
        const auto bound = binder->bind_registered_shortcuts();
        ASSERT_FALSE(bound) << c.code;
        EXPECT_EQ(to_string(bound.error()), c.text);
        EXPECT_EQ(binder->bound_session(), std::nullopt);
    }
    EXPECT_EQ(call_names(), (Calls{"CreateSession 1", "BindShortcuts 1", "Close 1", "CreateSession 2",
                                   "BindShortcuts 2", "Close 2"}));
}

TEST(PortalMissing, OpeningFailsWithThePortalClientsText)
{
    ov::test::TempDir dir;
    ov::test::DbusDaemon daemon{dir.path(), ov::test::DbusDaemon::Role::Session};
    const auto opened = open_global_shortcuts(open_bus(daemon.address()));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, HotkeyError::Kind::Backend);
    EXPECT_TRUE(opened.error().detail.starts_with("GlobalShortcuts portal: ")) << opened.error().detail;

    StubPortal registry_only(daemon.address(), false);
    auto [events, received] = DispatchChannel::channel();
    const auto started = start_portal_backend(std::move(events), {.bus = open_bus(daemon.address())});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().detail.starts_with("GlobalShortcuts portal: ")) << started.error().detail;
}

// The portal backend: its listener turns the portal's signals into presses and releases.
class PortalBackend : public PortalRoute {
protected:
    void SetUp() override
    {
        auto [sender, receiver] = DispatchChannel::channel();
        receiver_.emplace(std::move(receiver));
        auto started = start_portal_backend(std::move(sender), {.bus = bus_, .identity = identity()});
        ASSERT_TRUE(started) << to_string(started.error());
        session_ = std::move(*started);
        session_->allow_prompts();
        ASSERT_TRUE(session_->bind(1, accelerator("Control+Shift+K")));
    }
    ov::platform::dbus::AppIdSurroundings identity() const
    {
        return {.env = [dir = dir_.path()](std::string_view name) -> std::optional<std::string> {
                    if (name == "XDG_DATA_HOME")
                        return (dir / "data").string();
                    return std::nullopt;
                },
                .executable = std::filesystem::path("/opt/orvane/orvane"),
                .flatpak_info = dir_.path() / "flatpak-info",
                .cgroup = dir_.path() / "cgroup"};
    }
    using Event = std::pair<std::uint32_t, HotkeyEventKind>;
    std::optional<Event> next()
    {
        auto message = receiver_->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        if (!message)
            return std::nullopt;
        const auto activation = std::get<ActivationMessage>(*message);
        return Event{activation.id, activation.kind};
    }

    std::optional<DispatchChannel::Receiver> receiver_;
    std::unique_ptr<PortalBackendSession> session_;
};

TEST_F(PortalBackend, ActivatedAndDeactivatedArriveInBusOrderAndOthersAreIgnored)
{
    const auto session = portal_.last_session();
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(call_names().front(), "Register com.orvane.app");

    // A forger on the same bus, aimed straight at us and broadcast, with our session handle.
    const auto forger = open_bus(daemon_.address());
    for (const char* to : {g_dbus_connection_get_unique_name(bus_.get()), static_cast<const char*>(nullptr)})
        g_dbus_connection_emit_signal(forger.get(), to, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                      g_variant_new("(ost@a{sv})", session.c_str(), "orvane-4-F8", guint64{1},
                                                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                      nullptr);
    g_dbus_connection_flush_sync(forger.get(), nullptr, nullptr);
    // The portal's own signals for another session, another application and a bad body.
    portal_.emit("Activated", "/org/freedesktop/portal/desktop/session/other/s", "orvane-2-F8");
    portal_.emit("Activated", session, "other-3-F8");
    portal_.emit("Activated", session, "orvane-1-Control+Shift+K");
    portal_.emit("Deactivated", session, "orvane-1-Control+Shift+K");
    portal_.emit("Activated", session, "orvane-+2-F8");

    EXPECT_EQ(next(), Event(1, HotkeyEventKind::Pressed));
    EXPECT_EQ(next(), Event(1, HotkeyEventKind::Released));
    EXPECT_EQ(next(), Event(2, HotkeyEventKind::Pressed));
}

TEST_F(PortalBackend, ReleasingAHotkeyBindsTheRestAgain)
{
    ASSERT_TRUE(session_->bind(2, accelerator("F8")));
    ASSERT_TRUE(session_->release(1));
    EXPECT_EQ(call_names(),
              (Calls{"Register com.orvane.app", "CreateSession 1", "BindShortcuts 1", "Close 1", "CreateSession 2",
                     "BindShortcuts 2", "Close 2", "CreateSession 3", "BindShortcuts 3"}));
    EXPECT_EQ(portal_.bound(), (std::vector<test::BoundShortcut>{{"orvane-2-F8", "Orvane: F8", "F8"}}));
}

TEST_F(PortalRoute, TheBackendAsksTheDesktopNothingUntilThePromptsAreAllowed)
{
    auto [sender, receiver] = DispatchChannel::channel();
    auto started = start_portal_backend(std::move(sender), {.bus = bus_});
    ASSERT_TRUE(started) << to_string(started.error());
    auto& backend = **started;
    ASSERT_TRUE(backend.bind(1, accelerator("Control+Shift+K")));
    ASSERT_TRUE(backend.bind(2, accelerator("F8")));
    ASSERT_TRUE(backend.release(2));
    ASSERT_TRUE(backend.bind(3, accelerator("F9")));
    const auto asked = [&] {
        Calls calls;
        for (auto& call : call_names())
            if (!call.starts_with("Register"))
                calls.push_back(std::move(call));
        return calls;
    };
    EXPECT_EQ(asked(), Calls{}) << "no dialog before the first-run pages allow one";

    // Allowed: the whole set in one exchange, in the background.
    backend.allow_prompts();
    ASSERT_TRUE(ov::test::wait_until([&] { return asked().size() >= 2; }));
    EXPECT_EQ(asked(), (Calls{"CreateSession 1", "BindShortcuts 1"}));
    EXPECT_EQ(portal_.bound(),
              (std::vector<test::BoundShortcut>{{"orvane-1-Control+Shift+K", "Orvane: Control+Shift+K", "CTRL+SHIFT+k"},
                                                {"orvane-3-F9", "Orvane: F9", "F9"}}));
    // From then on each change is bound at once.
    ASSERT_TRUE(backend.release(3));
    EXPECT_EQ(portal_.bound().size(), 1u);
}

// The whole service on the portal: the signals drive the hold controller, and
// the cancel hotkey is reported unavailable there.
class PortalStarter final : public BackendStarter {
public:
    explicit PortalStarter(PortalBackendParts parts) : parts_(std::move(parts)) {}
    std::expected<std::unique_ptr<BackendSession>, HotkeyError> start(HotkeyBackendKind kind,
                                                                      DispatchChannel::Sender events) override
    {
        if (kind != HotkeyBackendKind::Portal)
            return std::unexpected(HotkeyError::failed("only the portal here"));
        auto started = start_portal_backend(std::move(events), parts_);
        if (!started)
            return std::unexpected(started.error());
        last_ = started->get();
        return std::move(*started);
    }
    PortalBackendSession* last_ = nullptr;

private:
    PortalBackendParts parts_;
};

TEST_F(PortalRoute, ThePortalsSignalsDriveTheHoldControllerInOrder)
{
    auto handler = std::make_shared<ov::hotkey::test::FakeHandler>();
    auto starter = std::make_shared<PortalStarter>(PortalBackendParts{
        .bus = bus_,
        .identity = {.env = [dir = dir_.path()](std::string_view name) -> std::optional<std::string> {
                         return name == "XDG_DATA_HOME" ? std::optional((dir / "data").string()) : std::nullopt;
                     },
                     .executable = std::filesystem::path("/opt/orvane/orvane"),
                     .flatpak_info = dir_.path() / "flatpak-info",
                     .cgroup = dir_.path() / "cgroup"}});
    const std::map<std::string, std::string, std::less<>> env{{"XDG_SESSION_TYPE", "wayland"},
                                                              {"OV_HOTKEY_BACKEND", "portal"}};
    auto service = HotkeyService::create({.handler = handler,
                                          .settings = {.hotkey = "Control+Shift+K"},
                                          .backends = starter,
                                          .grabber = nullptr,
                                          .env = [env](std::string_view name) -> std::optional<std::string> {
                                              const auto found = env.find(name);
                                              return found == env.end() ? std::nullopt : std::optional(found->second);
                                          }})
                       .value();
    service->allow_deferred_hotkey_prompts();
    ASSERT_TRUE(service->start_hotkey_service());
    service->register_recording_hotkeys();
    const auto session = portal_.last_session();
    ASSERT_FALSE(session.empty());
    ASSERT_FALSE(portal_.bound().empty());
    EXPECT_EQ(portal_.bound().front().id, "orvane-1-Control+Shift+K");

    const auto saw = [&](std::vector<std::string>& seen, const std::string& call) {
        return ov::test::wait_until([&] {
            for (auto& c : handler->take())
                seen.push_back(std::move(c));
            return std::ranges::find(seen, call) != seen.end();
        });
    };
    std::vector<std::string> seen;
    portal_.emit("Activated", session, "orvane-1-Control+Shift+K");
    ASSERT_TRUE(saw(seen, "start"));
    EXPECT_NE(std::ranges::find(seen, "cancel-unavailable"), seen.end());
    portal_.emit("Deactivated", session, "orvane-1-Control+Shift+K");
    ASSERT_TRUE(saw(seen, "released"));
    const auto start = std::ranges::find(seen, "start");
    const auto released = std::ranges::find(seen, "released");
    EXPECT_LT(start, released);
}

} // namespace
} // namespace ov::hotkey::portal

namespace ov::hotkey::portal {
namespace {

constexpr const char* kKglobalaccelXml = R"xml(<node>
  <interface name="org.kde.KGlobalAccel">
    <method name="shortcutKeys"><arg type="as" direction="in"/><arg type="a(ai)" direction="out"/></method>
    <method name="unregister">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="b" direction="out"/>
    </method>
  </interface>
</node>)xml";

// KDE's global-shortcut service: a shortcut it unregisters gets a key when it comes back.
class StubKglobalaccel {
public:
    StubKglobalaccel(const std::string& address, std::map<std::string, std::vector<int>> keys)
        : keys_(std::move(keys)),
          service_({.bus_address = address,
                    .name = "org.kde.kglobalaccel",
                    .object_path = "/kglobalaccel",
                    .introspection = kKglobalaccelXml},
                   [this](const std::string& method, GVariant* parameters) { return answer(method, parameters); })
    {
    }
    Calls calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::expected<GVariant*, std::string> answer(const std::string& method, GVariant* parameters)
    {
        std::lock_guard lock(mutex_);
        if (method == "unregister") {
            const char* component = nullptr;
            const char* id = nullptr;
            g_variant_get(parameters, "(&s&s)", &component, &id);
            calls_.push_back(std::string("unregister ") + component + " " + id);
            keys_[id] = {0x1000004b};
            return g_variant_new("(b)", TRUE);
        }
        GVariant* action = g_variant_get_child_value(parameters, 0);
        gsize count = 0;
        const char** strings = g_variant_get_strv(action, &count);
        const std::string id = count == 4 ? strings[1] : "";
        calls_.push_back("shortcutKeys " + std::string(count == 4 ? strings[0] : "") + " " + id + " \"" +
                         (count == 4 ? strings[2] : "") + "\" \"" + (count == 4 ? strings[3] : "") + "\"");
        g_free(strings);
        g_variant_unref(action);
        GVariantBuilder sequences;
        g_variant_builder_init(&sequences, G_VARIANT_TYPE("a(ai)"));
        if (const auto& codes = keys_[id]; !codes.empty()) {
            GVariantBuilder sequence;
            g_variant_builder_init(&sequence, G_VARIANT_TYPE("ai"));
            for (const int code : codes)
                g_variant_builder_add(&sequence, "i", code);
            g_variant_builder_add(&sequences, "(ai)", &sequence);
        }
        return g_variant_new("(a(ai))", &sequences);
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<int>> keys_;
    Calls calls_;
    ov::test::FakeBusService service_;
};

TEST_F(PortalRoute, OnKdeAShortcutWithoutAKeyIsResetOnceAndTheOutcomeIsKdesOwn)
{
    const ov::test::ScopedEnv env(daemon_.environment());
    // KDE left the first without a key (a sequence of zeros); the portal's reply misses the second's.
    StubKglobalaccel kde(daemon_.address(), {{"orvane-1-Control+Shift+K", {0, 0}}, {"orvane-2-F8", {0x1000037}}});
    portal_.trigger_for("orvane-2-F8", "");
    auto binder = open();
    ASSERT_TRUE(binder);
    binder->set_kde(true);
    binder->set_shortcut(1, accelerator("Control+Shift+K"));
    binder->set_shortcut(2, accelerator("F8"));
    const ov::log::Capture log;

    run_portal_bind(binder);
    run_portal_bind(binder);

    const Calls ask = {R"(shortcutKeys com.orvane.app orvane-1-Control+Shift+K "" "")",
                       R"(shortcutKeys com.orvane.app orvane-2-F8 "" "")"};
    Calls expected = ask;
    expected.push_back("unregister com.orvane.app orvane-1-Control+Shift+K");
    expected.insert(expected.end(), ask.begin(), ask.end()); // after the first bind
    expected.insert(expected.end(), ask.begin(), ask.end()); // after the second: no reset again
    EXPECT_EQ(kde.calls(), expected);
    EXPECT_EQ(call_names(),
              (Calls{"CreateSession 1", "BindShortcuts 1", "Close 1", "CreateSession 2", "BindShortcuts 2"}));
    EXPECT_TRUE(
        log.contains(ov::log::Level::Info,
                     R"(Desktop shortcut ["orvane-1-Control+Shift+K"] had no key in System Settings; asking again)"));
    EXPECT_TRUE(log.contains(ov::log::Level::Info,
                             "Hotkey bound through the desktop portal; it no longer reaches the focused app"));
    EXPECT_FALSE(log.contains(ov::log::Level::Warn, "has no key in System Settings"));
}

TEST_F(PortalRoute, WithoutKdesServiceTheOutcomeIsThePortalsReply)
{
    const ov::test::ScopedEnv env(daemon_.environment());
    portal_.trigger_for("orvane-2-F8", "");
    auto binder = open();
    ASSERT_TRUE(binder);
    binder->set_kde(true);
    binder->set_shortcut(1, accelerator("Control+Shift+K"));
    binder->set_shortcut(2, accelerator("F8"));
    const ov::log::Capture log;

    run_portal_bind(binder);

    EXPECT_TRUE(log.contains(ov::log::Level::Warn,
                             R"(Desktop shortcut ["orvane-2-F8"] has no key in System Settings; the hotkey also )"
                             "reaches the focused app [E-HK-01]"));
    EXPECT_FALSE(log.contains(ov::log::Level::Info, "asking again"));
}

} // namespace
} // namespace ov::hotkey::portal
