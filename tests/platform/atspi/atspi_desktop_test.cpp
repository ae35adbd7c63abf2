// The accessibility bus of the rig (at-spi2-core's launcher and registry), the
// request that switches support on, and a GTK 3 window of text fields on Xvfb,
// read through the AT-SPI client.

#include "platform/atspi/bus.hpp"
#include "platform/atspi/text_accessor.hpp"
#include "platform/focused_app/desktop_focus.hpp"
#include "platform/integration/linux_platform.hpp"

#include "core/base/owned.hpp"

#include "support/bus_connection.hpp"
#include "support/desktop_rig.hpp"
#include "support/fake_bus_service.hpp"
#include "support/key_recorder.hpp"
#include "support/text_field_fixture.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ov::platform::atspi {
namespace {

using namespace std::chrono_literals;
using ov::test::DesktopRig;
using ov::test::RigParts;
using ov::test::ScopedEnv;
using ov::test::TextFieldFixture;
using ov::test::wait_until;

// The emoji is character 6 but fills units 6 and 7, so from there on each unit offset is one above
// the character offset: the space after it is character 7 and unit 8.
const std::string kGreeting = "hello \U0001F600 world"; // 13 characters, 14 UTF-16 units

// Runs the tests on a rig with a display and an accessibility bus. The fixture window is a
// separate process that registers with the bus in its own time, so a test first waits for it
// through accessor_of() or reachable() before it reads anything into a null result.
class AccessibleDesktop : public ::testing::Test {
protected:
    std::unique_ptr<TextFieldFixture> start_fixture(std::vector<std::string> args)
    {
        return std::make_unique<TextFieldFixture>(TEXT_FIELD_FIXTURE, rig_.environment(), rig_.root(), std::move(args));
    }

    // A search without practical limits, for telling "not registered yet" from "not found".
    // A loaded machine can take seconds over a tree of thousands, and one slow
    // answer would end a walk, so the calls here wait long too; so do the reads
    // of the accessor it gives.
    static std::shared_ptr<AtspiBusClient> patient_client()
    {
        // Opens a new connection on each call, so no state carries over from one search to the
        // next. Null means the bus could not be reached.
        auto connection = connect_atspi_bus();
        return connection ? std::make_shared<AtspiBusClient>(std::move(connection), 10s) : nullptr;
    }

    static std::unique_ptr<AtspiTextAccessor> patient_search(const TextFieldFixture& fixture)
    {
        auto client = patient_client();
        if (!client)
            return nullptr;
        // The generous visit and time limits leave one likely reason for a null result: the field
        // is not on the bus yet.
        return find_text_accessor(client, static_cast<std::uint32_t>(fixture.pid()),
                                  {.visits = 1'000'000, .time = 120s});
    }

    // Polls until the fixture's bridge has registered and its field can be found.
    std::unique_ptr<TextAccessor> accessor_of(const TextFieldFixture& fixture)
    {
        std::unique_ptr<TextAccessor> accessor;
        // The result of the wait is not needed: if it runs out, the accessor is still null, and
        // callers check that.
        wait_until(
            [&] {
                accessor = patient_search(fixture);
                return accessor != nullptr;
            },
            ov::test::kStartUpWait);
        return accessor;
    }

    // Like accessor_of(), but for a tree so large that a single search can take long; it only says
    // whether the field can be found.
    bool reachable(const TextFieldFixture& fixture)
    {
        return wait_until([&] { return patient_search(fixture) != nullptr; }, 120s);
    }

    // The rig is declared before the environment taken from it, so the variables are restored
    // before the rig is torn down.
    DesktopRig rig_{RigParts{.display = true, .accessibility = true}};
    ScopedEnv env_{rig_.environment()};
};

TEST_F(AccessibleDesktop, TextAndSelectionOfEveryKindOfFieldCountUtf16Units)
{
    for (const std::string field : {"entry", "view"}) {
        SCOPED_TRACE(field);
        // The fixture counts in characters and the accessor in UTF-16 units. Selecting characters
        // 6 to 7 picks the emoji, which comes back as start 6 and length 2.
        auto fixture = start_fixture({"--field", field, "--text", kGreeting, "--select", "6", "7"});
        auto accessor = accessor_of(*fixture);
        ASSERT_NE(accessor, nullptr);
        EXPECT_TRUE(accessor->text_accessor_is_focused());
        EXPECT_EQ(accessor->text_accessor_len(), 14u);
        EXPECT_EQ(accessor->text_accessor_selection(), (Utf16Range{6, 2}));
        EXPECT_EQ(accessor->text_accessor_slice(6, 2), "\U0001F600");
        EXPECT_EQ(accessor->text_accessor_slice(0, 14), kGreeting);
        EXPECT_EQ(accessor->text_accessor_slice(7, 3), std::nullopt) << "starts inside the pair";
        // Unit 8 plus 7 is 15, one more than the 14 units of the text. A range that does not fit
        // is refused as a whole, not shortened.
        EXPECT_EQ(accessor->text_accessor_slice(8, 7), std::nullopt) << "past the end";
        // A length of zero is answered with empty text even when the start lies far past the end.
        EXPECT_EQ(accessor->text_accessor_slice(99, 0), "");
    }
}

TEST_F(AccessibleDesktop, TheCaretIsAnEmptyRangeInUnits)
{
    auto fixture = start_fixture({"--text", kGreeting, "--caret", "7"});
    auto accessor = accessor_of(*fixture);
    ASSERT_NE(accessor, nullptr);
    // Seven characters precede the caret: six of one unit and the emoji of two, which makes unit
    // 8.
    EXPECT_EQ(accessor->text_accessor_selection(), (Utf16Range{8, 0}));
}

TEST_F(AccessibleDesktop, AFieldFollowsItsEditsOnceTheCacheIsOld)
{
    auto fixture = start_fixture({"--text", "before"});
    auto accessor = accessor_of(*fixture);
    ASSERT_NE(accessor, nullptr);
    // This read leaves the old text in the accessor's cache, so the next ones may still return it
    // for a while. That is why the edit below is polled for instead of being expected at once.
    EXPECT_EQ(accessor->text_accessor_slice(0, 6), "before");
    fixture->send("text after it");
    EXPECT_TRUE(wait_until([&] { return accessor->text_accessor_slice(0, 8) == "after it"; }));
}

TEST_F(AccessibleDesktop, APasswordFieldGivesNoAccessor)
{
    auto fixture = start_fixture({"--text", "visible"});
    // Finding the plain field first shows that the window is registered, so the null below is
    // about the password field and not about a window that is not there yet.
    ASSERT_NE(accessor_of(*fixture), nullptr);
    fixture->send("focus password");
    fixture->send("text hunter2");
    EXPECT_EQ(atspi_accessor_for_pid(static_cast<std::uint32_t>(fixture->pid())), nullptr);
}

TEST_F(AccessibleDesktop, AFieldAboveTheLargestReadGivesNothing)
{
    // The limit is inclusive: 50,000 characters can still be read, and one more makes the length,
    // text and selection all unavailable. The accessor itself is found in both cases. Each "x" is
    // one unit, so both counts agree.
    for (const std::size_t characters : {50'000u, 50'001u}) {
        SCOPED_TRACE(characters);
        auto fixture = start_fixture({"--text", std::string(characters, 'x')});
        auto accessor = accessor_of(*fixture);
        ASSERT_NE(accessor, nullptr);
        if (characters == 50'000u) {
            EXPECT_EQ(accessor->text_accessor_len(), characters);
            continue;
        }
        EXPECT_EQ(accessor->text_accessor_len(), std::nullopt);
        EXPECT_EQ(accessor->text_accessor_slice(0, 1), std::nullopt);
        EXPECT_EQ(accessor->text_accessor_selection(), std::nullopt);
    }
}

TEST_F(AccessibleDesktop, TheAccessorSaysWhenTheFieldLostTheFocus)
{
    auto fixture = start_fixture({"--text", kGreeting});
    auto accessor = accessor_of(*fixture);
    ASSERT_NE(accessor, nullptr);
    ASSERT_TRUE(accessor->text_accessor_is_focused());
    // The recorder opens a window of its own and takes the focus from the fixture's.
    ov::test::KeyRecorder other(KEY_RECORDER, rig_.environment(), rig_.root() / "recorder.log");
    EXPECT_TRUE(wait_until([&] { return !accessor->text_accessor_is_focused(); }));
    // The reads still go to the same field.
    EXPECT_EQ(accessor->text_accessor_len(), 14u);
}

TEST_F(AccessibleDesktop, AnExhaustedSearchBudgetGivesNoAccessor)
{
    auto fixture = start_fixture({"--text", kGreeting, "--filler", "2500"});
    // With nearly unlimited search the field is found among the 2500 labels, so the null below
    // comes from the default budget and not from a missing field.
    ASSERT_TRUE(reachable(*fixture));
    // Every call waits long, so only the budget can end the search: with the
    // usual bound, an overloaded toolkit slow to list the 2500 labels has the
    // walk skip them and reach the field.
    const auto client = patient_client();
    ASSERT_NE(client, nullptr);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(find_text_accessor(client, static_cast<std::uint32_t>(fixture->pid())), nullptr);
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The time is only printed, because it depends on how busy the machine is.
    std::printf("the bounded search gave up after %lld ms\n", static_cast<long long>(spent.count()));
}

TEST_F(AccessibleDesktop, ThePlatformFindsTheFieldOfTheFocusedWindow)
{
    auto fixture = start_fixture({"--text", kGreeting});
    // Waits for the fixture to register, so that the polling below spends its time on the
    // platform's own search.
    ASSERT_NE(accessor_of(*fixture), nullptr);
    const SessionInfo session = detect_session();
    auto platform = integration::make_linux_platform(session, nullptr, focused_app::make_desktop_context());
    // The platform's own bounds are short: on a loaded machine one search or read in a row may run out.
    EXPECT_TRUE(wait_until(
        [&] {
            // Each try asks for a new accessor, so a search or a read that ran out does not spoil
            // the next one.
            const auto accessor = platform->focused_text_accessor();
            return accessor && accessor->text_accessor_len() == 14u;
        },
        ov::test::kStartUpWait));
}

TEST_F(AccessibleDesktop, EnablingAccessibilitySetsTheLaunchersStatus)
{
    enable_atspi();
    auto session = dbus::get_session_bus();
    ASSERT_NE(session, nullptr);
    // The property is read back from the launcher itself through the standard Properties
    // interface, so the check covers what the launcher holds and not what was sent.
    auto reply =
        dbus::call_session_bus(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"));
    ASSERT_TRUE(reply) << reply.error();
    GVariant* value = nullptr;
    // Properties.Get wraps its value in a variant inside a tuple. Reading it with "(v)" gives the
    // inner value with a reference of its own, hence the unref below.
    g_variant_get(reply->get(), "(v)", &value);
    EXPECT_TRUE(g_variant_get_boolean(value));
    g_variant_unref(value);
}

// What one connection received of the launcher's calls: the flags of each Set on its object.
struct LauncherCalls {
    // GDBus runs message filters on its worker thread, so the list is shared between that thread
    // and the test.
    std::mutex mutex;
    std::vector<GDBusMessageFlags> sets;
};

// Sees each message on the launcher's connection and notes only incoming Set calls on the
// launcher's object. It returns the message unchanged, because returning null would make GDBus
// drop it.
GDBusMessage* record_launcher_set(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data)
{
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_path(message), "/org/a11y/bus") == 0 &&
        g_strcmp0(g_dbus_message_get_member(message), "Set") == 0) {
        auto* calls = static_cast<LauncherCalls*>(data);
        std::lock_guard lock(calls->mutex);
        calls->sets.push_back(g_dbus_message_get_flags(message));
    }
    return message;
}

// The request goes out without asking for an answer, so its caller neither
// waits on the launcher nor keeps a thread for it at start-up.
TEST(AccessibilitySwitch, TheRequestAsksForNoAnswer)
{
    DesktopRig rig;
    LauncherCalls calls; // outlives the connection, whose filter may still be running as it is removed
    GError* error = nullptr;
    const auto launcher = ov::test::connect_bus(rig.session_bus().address(), &error);
    ASSERT_NE(launcher, nullptr) << (error ? error->message : "");
    // The filter is installed before the name is requested, so no call sent to that name can
    // arrive unrecorded.
    const guint filter = g_dbus_connection_add_filter(launcher.get(), record_launcher_set, &calls, nullptr);
    // Taking the name makes this plain connection the launcher as far as the bus is concerned. No
    // object is registered on it, so there is nothing here that would carry out the Set.
    Owned<GVariant, g_variant_unref> owned(g_dbus_connection_call_sync(
        launcher.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.a11y.Bus", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    ASSERT_NE(owned, nullptr) << (error ? error->message : "");
    // The request goes out on a second connection, so it crosses the bus and reaches the
    // launcher's side as an incoming message.
    const auto client = ov::test::connect_bus(rig.session_bus().address(), &error);
    ASSERT_NE(client, nullptr) << (error ? error->message : "");

    enable_atspi(client.get());
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(calls.mutex);
        return !calls.sets.empty();
    }));
    {
        // The lock is taken again because the filter is still installed and could append during
        // the read.
        std::lock_guard lock(calls.mutex);
        EXPECT_TRUE(calls.sets.front() & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    }
    g_dbus_connection_remove_filter(launcher.get(), filter);
}

TEST_F(AccessibleDesktop, AnEmptyAddressVariableAsksTheLauncher)
{
    // Here the variable is set but empty. It has to count as unset, so the slot goes on to ask the
    // launcher for the address instead of trying to connect to nothing.
    AtspiBusSlot slot({.env = [](std::string_view name) -> std::optional<std::string> {
        return name == "AT_SPI_BUS_ADDRESS" ? std::optional<std::string>("") : std::nullopt;
    }});
    EXPECT_NE(slot.connect(), nullptr);
}

TEST_F(AccessibleDesktop, ConcurrentFirstCallsShareOneAttempt)
{
    // Atomic, because the source runs on whichever thread makes the attempt.
    std::atomic<int> attempts = 0;
    AtspiBusSlot slot({.env = [](std::string_view) { return std::optional<std::string>(); },
                       .session_bus =
                           [&] {
                               ++attempts;
                               return dbus::get_session_bus();
                           }});
    AtspiConnection first;
    AtspiConnection second;
    {
        // Both threads are joined at the end of this block, so the two results can be compared
        // afterwards without a lock.
        std::jthread a([&] { first = slot.connect(); });
        std::jthread b([&] { second = slot.connect(); });
    }
    ASSERT_NE(first, nullptr);
    // Equal pointers show that the second caller was given the first one's connection, and the
    // count shows that no second attempt was made and thrown away.
    EXPECT_EQ(first, second);
    EXPECT_EQ(attempts, 1);
}

// Without a desktop: the launcher is a stand-in, or absent.
class AccessibilityBusSlot : public ::testing::Test {
protected:
    // Built without the display and accessibility parts. Its session bus still runs, so a test can
    // put its own launcher there or leave the name unowned.
    DesktopRig rig_{};
    ScopedEnv env_{rig_.environment()};
    std::atomic<int> session_asked_ = 0;

    // An address is reported as the value of the environment variable; no address leaves it unset,
    // and the slot then turns to the session bus. The counter shows whether it did. The second
    // source captures the fixture, which outlives the slots local to the tests.
    AtspiBusSources sources(std::optional<std::string> address)
    {
        return {
            .env = [address](std::string_view name) { return name == "AT_SPI_BUS_ADDRESS" ? address : std::nullopt; },
            .session_bus =
                [this] {
                    ++session_asked_;
                    return dbus::get_session_bus();
                }};
    }
};

TEST_F(AccessibilityBusSlot, AnUnreachableAddressIsFinalAndTheLauncherIsNeverAsked)
{
    // No socket exists at this path, so connecting fails. An address that was given is not
    // replaced by the launcher's, which the count of zero shows.
    AtspiBusSlot slot(sources("unix:path=" + (rig_.root() / "nothing-here").string()));
    EXPECT_EQ(slot.connect(), nullptr);
    EXPECT_EQ(slot.connect(), nullptr);
    EXPECT_EQ(session_asked_, 0);
}

TEST_F(AccessibilityBusSlot, AFailedFirstAttemptIsNotRetried)
{
    AtspiBusSlot slot(sources(std::nullopt));
    EXPECT_EQ(slot.connect(), nullptr) << "no launcher on this bus";
    EXPECT_EQ(slot.connect(), nullptr);
    // Two calls, yet the session bus was asked for once: the slot remembers a failure as well as a
    // success.
    EXPECT_EQ(session_asked_, 1);
}

TEST_F(AccessibilityBusSlot, AnEmptyAddressFromTheLauncherGivesNone)
{
    // This launcher exists and answers, but with an empty address, which must end as no connection
    // and not as an attempt to use it.
    ov::test::FakeBusService launcher(
        {.name = "org.a11y.Bus",
         .object_path = "/org/a11y/bus",
         .introspection = R"(<node><interface name="org.a11y.Bus"><method name="GetAddress">
             <arg type="s" direction="out"/></method></interface></node>)"},
        [](const std::string&, GVariant*) -> std::expected<GVariant*, std::string> {
            return g_variant_new("(s)", "");
        });
    AtspiBusSlot slot(sources(std::nullopt));
    EXPECT_EQ(slot.connect(), nullptr);
}

TEST_F(AccessibilityBusSlot, ABusWithoutARegistryGivesNone)
{
    // The session bus itself answers, but nobody there is the AT-SPI registry.
    AtspiBusSlot slot(sources(rig_.session_bus().address()));
    EXPECT_EQ(slot.connect(), nullptr);
}

TEST_F(AccessibilityBusSlot, AStopEndsACallThatTheApplicationDoesNotAnswer)
{
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    // Lets the test free the blocked handler. It is read and written under the mutex, as is the
    // call count.
    bool released = false;
    ov::test::FakeBusService application(
        {.bus_address = rig_.session_bus().address(),
         .name = "org.orvane.SlowField",
         .object_path = "/org/a11y/atspi/accessible/field",
         .introspection = R"(<node><interface name="org.a11y.atspi.Text"><method name="GetText">
             <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="out"/>
             </method></interface></node>)"},
        [&](const std::string&, GVariant*) -> std::expected<GVariant*, std::string> {
            std::unique_lock lock(mutex);
            ++calls;
            changed.notify_all();
            // Holds the answer back until release() or for 60 seconds. The wait gives up the mutex
            // meanwhile, so the test can read the count.
            changed.wait_for(lock, 60s, [&] { return released; });
            return g_variant_new("(s)", "late");
        });
    const auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        rig_.session_bus().address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    std::stop_source stop;
    // The client takes over the raw connection and releases it through g_object_unref. Its
    // 60-second timeout is longer than the 30 seconds allowed below, so a return in time is due to
    // the stop and not to the timeout.
    AtspiBusClient client(AtspiConnection(connection, g_object_unref), 60s, stop.get_token());
    auto read = std::async(std::launch::async, [&] {
        return client.atspi_get_text("org.orvane.SlowField", "/org/a11y/atspi/accessible/field", 0, 4);
    });
    // The stop must hit a call that is already under way, so the test first waits until the
    // application has received it.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return calls == 1;
    }));

    stop.request_stop();
    const bool returned = wait_until([&] { return read.wait_for(0s) == std::future_status::ready; }, 30s);
    // The handler is freed before the result is checked, so the application is not left blocked if
    // the stop had no effect.
    release();
    EXPECT_TRUE(returned) << "the call waited for the application";
    EXPECT_EQ(read.get(), std::nullopt);
    // Later calls fail without reaching the application.
    EXPECT_EQ(client.atspi_get_text("org.orvane.SlowField", "/org/a11y/atspi/accessible/field", 0, 4), std::nullopt);
    std::lock_guard lock(mutex);
    // Still one: the second read was refused on the client's side.
    EXPECT_EQ(calls, 1);
}

TEST_F(AccessibilityBusSlot, NoBusAtAllGivesNoAccessor)
{
    // This process exists but there is no accessibility bus to look it up on. Process id 0 has to
    // give the same quiet null.
    EXPECT_EQ(atspi_accessor_for_pid(static_cast<std::uint32_t>(::getpid())), nullptr);
    EXPECT_EQ(atspi_accessor_for_pid(0), nullptr);
}

} // namespace
} // namespace ov::platform::atspi
