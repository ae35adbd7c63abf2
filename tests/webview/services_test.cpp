/*
 * Tests dialogs, the main-thread queue, desktop notifications and the clipboard against the test
 * desktop. Dialog and clipboard calls wait for work done by the GLib loop, so they run on
 * std::async workers while the test thread pumps that loop and plays the user. Tests that close
 * the main queue run in a child process. Notification tests call send_notification directly, with
 * a fake server on the session bus that records what arrives and can hold back its answers.
 */
#include "page_fixture.hpp"
#include "support/fake_bus_service.hpp"

#include "core/base/owned.hpp"
#include "core/log/log.hpp"

#include "webview/clipboard.hpp"
#include "webview/dialogs.hpp"
#include "webview/main_thread.hpp"
#include "webview/notifications.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace ov::webview::test {
namespace {

// Lists the message dialogs now visible. The pointers are borrowed from GTK and hold only while
// the dialogs exist; g_list_free frees the list, not the windows.
std::vector<GtkMessageDialog*> open_dialogs()
{
    std::vector<GtkMessageDialog*> dialogs;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            dialogs.push_back(GTK_MESSAGE_DIALOG(item->data));
    g_list_free(toplevels);
    return dialogs;
}

// Gives null when no dialog shows up within pump_until's default time, so callers assert on the
// result before using it.
GtkMessageDialog* wait_for_dialog()
{
    GtkMessageDialog* found = nullptr;
    pump_until([&] {
        auto dialogs = open_dialogs();
        found = dialogs.empty() ? nullptr : dialogs.front();
        return found != nullptr;
    });
    return found;
}

// Works for string properties only: g_object_get hands out a copy that must be freed, and an unset
// value reads as empty text.
std::string property(gpointer object, const char* name)
{
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

// default_button and answer are zero-based positions in buttons; act plays the user on the test
// thread once the dialog is visible.
struct DialogCase {
    const char* what;
    std::vector<std::string> buttons;
    std::size_t default_button;
    std::function<void(GtkDialog*)> act;
    std::size_t answer;
};

TEST(Dialogs, EachWayOfAnsweringGivesItsButtonPosition)
{
    // Called for its effect: the first call sets up the display and GTK, which the dialogs below
    // need.
    PageDesktop::get();
    const Dialogs dialogs([] { return nullptr; });
    // Escape answers 1 although the default is 0, so it follows the last button. Enter has its
    // default at 1 of three buttons, so an answer of 1 shows the default was used and not the
    // last, which is 2. With no buttons, even response 5 comes back as 0.
    const std::vector<DialogCase> cases = {
        {"first button", {"Restart now", "Later"}, 0, [](GtkDialog* d) { gtk_dialog_response(d, 0); }, 0},
        {"second button", {"Restart now", "Later"}, 0, [](GtkDialog* d) { gtk_dialog_response(d, 1); }, 1},
        {"Escape", {"Restart now", "Later"}, 0, [](GtkDialog* d) { g_signal_emit_by_name(d, "close"); }, 1},
        {"close control", {"Remove", "Cancel"}, 1,
         [](GtkDialog* d) { gtk_window_close(GTK_WINDOW(d)); }, 1},
        {"Enter", {"Remove", "Cancel", "Help"}, 1,
         [](GtkDialog* d) { gtk_window_activate_default(GTK_WINDOW(d)); }, 1},
        {"no buttons", {}, 0, [](GtkDialog* d) { gtk_dialog_response(d, 5); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // show returns only once the dialog is answered, so it runs on a worker while this thread
        // keeps the loop turning.
        auto answer = std::async(std::launch::async, [&] {
            return dialogs.show({.title = "Update",
                                 .message = "An update is ready",
                                 .detail = "Restart to use it.",
                                 .buttons = c.buttons,
                                 .default_button = c.default_button,
                                 .kind = DialogKind::Warning});
        });
        GtkMessageDialog* dialog = wait_for_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Update");
        EXPECT_EQ(property(dialog, "text"), "An update is ready");
        EXPECT_EQ(property(dialog, "secondary-text"), "Restart to use it.");
        c.act(GTK_DIALOG(dialog));
        // Polling with a zero wait lets the loop run on; blocking in get() here would stop the
        // loop that the worker depends on.
        ASSERT_TRUE(pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
        EXPECT_EQ(answer.get(), c.answer);
        // The old dialog must be gone first, or the next round's wait_for_dialog could pick it up.
        EXPECT_TRUE(pump_until([] { return open_dialogs().empty(); }));
    }
}

TEST(Dialogs, ASecondDialogWaitsUntilTheFirstIsAnswered)
{
    PageDesktop::get();
    const Dialogs dialogs([] { return nullptr; });
    auto first = std::async(std::launch::async, [&] { return dialogs.show({.message = "first", .buttons = {"OK"}}); });
    // The first dialog is on screen before the second is asked for, which fixes their order.
    GtkMessageDialog* shown = wait_for_dialog();
    ASSERT_NE(shown, nullptr);
    auto second = std::async(std::launch::async, [&] { return dialogs.show({.message = "second", .buttons = {"OK"}}); });
    // The second caller is blocked on the lock: nothing new appears meanwhile.
    pump_until([] { return open_dialogs().size() > 1; }, 300ms);
    ASSERT_EQ(open_dialogs().size(), 1u);
    EXPECT_EQ(property(shown, "text"), "first");
    gtk_dialog_response(GTK_DIALOG(shown), 0);
    ASSERT_TRUE(pump_until([&] { return first.wait_for(0s) == std::future_status::ready; }));

    // The count alone is not enough, since one open dialog could still be the first; its text
    // tells them apart.
    ASSERT_TRUE(pump_until([] {
        auto open = open_dialogs();
        return open.size() == 1 && property(open.front(), "text") == "second";
    }));
    gtk_dialog_response(GTK_DIALOG(open_dialogs().front()), 0);
    ASSERT_TRUE(pump_until([&] { return second.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(second.get(), 0u);
}

TEST(Dialogs, ADialogStillOpenWhenTheLoopEndsAnswersItsCallerAsTheCloseControlWould)
{
    PageDesktop::get();
    const Dialogs dialogs([] { return nullptr; });
    auto answer = std::async(std::launch::async, [&] {
        return dialogs.show({.message = "Hotkey error", .buttons = {"Open settings", "Dismiss"}});
    });
    // Waits until the dialog is really shown, so this covers an open dialog and not one still
    // queued.
    ASSERT_NE(wait_for_dialog(), nullptr);
    Dialogs::close_all();
    // The loop is not pumped here: after close_all the caller must get its answer without another
    // turn. That answer is 1, "Dismiss", the last button.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the caller still waits for a closed dialog";
    EXPECT_EQ(answer.get(), 1u);
    EXPECT_TRUE(open_dialogs().empty());
}

// Once the loop is gone for good, what waits on it is let go: a dialog still
// queued answers, a task queued or posted later is dropped, and a caller of
// `run_on_main` hears of it. Run in a child process, as closing is for good.
TEST(MainQueue, ClosingItReleasesEveryoneWaitingOnTheEndedLoop)
{
    // In this style the child starts the test program afresh and runs this test up to the
    // statement, so it sets up its own desktop instead of inheriting threads and GTK state through
    // a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PageDesktop::get();
    // The child exits with 0 only if the queued dialog answered 1, the last of its two buttons,
    // run_on_main threw, and neither posted task ran. The loop is drained before the exit, so a
    // task that was wrongly kept would still run and be noticed.
    EXPECT_EXIT(
        {
            const Dialogs dialogs([] { return nullptr; });
            bool ran = false;
            post_to_main([&] { ran = true; });
            // Posted before or after the queue closes, and never shown either way.
            auto queued = std::async(std::launch::async, [&] { return dialogs.show_native({.buttons = {"A", "B"}}); });
            close_main_queue();
            const bool answered = queued.wait_for(30s) == std::future_status::ready && queued.get() == 1u;
            post_to_main([&] { ran = true; });
            bool broken = false;
            std::thread waiter([&] {
                // A normal return leaves broken false, and an exception of another type would
                // leave the thread and terminate the child; either way the exit code is not 0.
                try {
                    run_on_main([] { return 1; });
                } catch (const std::future_error&) {
                    broken = true;
                }
            });
            waiter.join();
            while (g_main_context_iteration(nullptr, FALSE))
                ;
            std::exit(answered && broken && !ran ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A dialog asked for once the loop is gone says so in the log and answers as a
// dismissed dialog would: the last button, the cautious one.
TEST(MainQueue, ADialogAskedForAfterTheLoopEndedIsLoggedAndAnswersTheLastButton)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PageDesktop::get();
    // The queue is closed first and the log capture starts before the dialog is asked for, so the
    // warning falls inside it. All captured records are searched, as others may stand beside it.
    EXPECT_EXIT(
        {
            const Dialogs dialogs([] { return nullptr; });
            close_main_queue();
            ov::log::Capture logs;
            auto asked = std::async(std::launch::async, [&] {
                return dialogs.show({.buttons = {"Install now", "Later"}});
            });
            const bool answered = asked.wait_for(30s) == std::future_status::ready && asked.get() == 1u;
            bool logged = false;
            for (const auto& record : logs.records())
                logged |= record.level == ov::log::Level::Warn && record.target == "orvane_lib::dialogs::imp" &&
                          record.message == "Dialog could not be shown (the main loop has ended) [E-WIN-23]";
            std::exit(answered && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A notification server on the test's session bus that records what it is sent;
// with `markup` it says it reads markup in the body. A held server answers
// Notify only once released (or after a few seconds); with `capabilities_held`
// its first answer to GetCapabilities waits the same way.
class FakeNotificationServer {
public:
    explicit FakeNotificationServer(bool markup = false, bool held = false, bool capabilities_held = false)
        : markup_(markup),
          held_(held),
          capabilities_held_(capabilities_held)
    {
    }
    ~FakeNotificationServer()
    {
        // The order matters: release ends an answer that is still waiting, then the service goes
        // so that nothing calls back, and only then is the last message dropped.
        release();
        service_.reset();
        if (received_)
            g_variant_unref(received_);
    }
    // The variant stays owned by the server object: the next Notify or the destructor drops its
    // reference, so read it before either.
    std::optional<GVariant*> last() const
    {
        std::lock_guard lock(mutex_);
        return received_ ? std::optional(received_) : std::nullopt;
    }
    // The body of every notification received, in order.
    std::vector<std::string> bodies() const
    {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    int capability_queries() const { return capability_queries_; }
    void release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        capabilities_held_ = false;
        released_.notify_all();
    }

private:
    // Runs while a sender waits for its reply, so shared state is read and written under the
    // mutex. Any method other than GetCapabilities is taken as Notify.
    std::expected<GVariant*, std::string> answer(const std::string& method, GVariant* parameters)
    {
        if (method == "GetCapabilities") {
            // Counted before the wait, so a query whose asker gives up still counts.
            ++capability_queries_;
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, 5s, [&] { return !capabilities_held_; });
            // Cleared after the first wait even when that ran out, so only one query is held;
            // held_ stays set until release.
            capabilities_held_ = false;
            const char* with_markup[] = {"body", "body-markup", nullptr};
            const char* plain[] = {"body", nullptr};
            return g_variant_new("(^as)", markup_ ? with_markup : plain);
        }
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex, so release and last can still get in meanwhile.
        released_.wait_for(lock, 5s, [&] { return !held_; });
        if (received_)
            g_variant_unref(received_);
        // The reference keeps the message alive after this call returns.
        received_ = g_variant_ref(parameters);
        const char* body = nullptr;
        // Child 4 of the Notify arguments is the body. "&s" only borrows the text from the
        // variant, so bodies_ stores a copy.
        g_variant_get_child(parameters, 4, "&s", &body);
        bodies_.emplace_back(body);
        return g_variant_new("(u)", 7u);
    }

    bool markup_;
    bool held_;
    bool capabilities_held_;
    std::atomic<int> capability_queries_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    GVariant* received_ = nullptr;
    std::vector<std::string> bodies_;
    // Declared last, so the fields that answer uses are ready before the service can call it.
    std::optional<::ov::test::FakeBusService> service_{std::in_place,
        ::ov::test::FakeBusServiceOptions{
            .name = "org.freedesktop.Notifications",
            .object_path = "/org/freedesktop/Notifications",
            .introspection =
                "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
                "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
                "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
                "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
                "</method><method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                "</interface></node>"},
        [this](const std::string& method, GVariant* parameters) { return answer(method, parameters); }};
};

// A connection of its own to the test's session bus, as a reconnect would give.
Owned<GDBusConnection, g_object_unref> fresh_session_connection()
{
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // Always a new connection, unlike GLib's shared session one. Errors are not reported, so a
    // failure shows as an empty result, which callers assert on.
    return Owned<GDBusConnection, g_object_unref>(g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

TEST(Notifications, NotifyCarriesTheExecutableNameAndNoActionsOrHints)
{
    PageDesktop::get();
    {
        // The scope ends the server before the second notification, which must find nobody on the
        // bus.
        FakeNotificationServer server;
        ASSERT_TRUE(send_notification("Update ready", "Restart to finish."));
        ASSERT_TRUE(server.last());
        gchar* text = g_variant_print(*server.last(), TRUE);
        // The whole message is compared: application name, replaced id 0, icon, title, body, no
        // actions, no hints and the default expiry of -1. The name comes from the executable, so
        // renaming the test program changes this text.
        EXPECT_STREQ(text, "('webview_desktop_test', uint32 0, 'webview_desktop_test', 'Update ready', "
                           "'Restart to finish.', @as [], @a{sv} {}, -1)");
        g_free(text);
    }
    // Nobody serves notifications now: the failure comes back as text.
    const auto failed = send_notification("Update ready", "Restart to finish.");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

TEST(Notifications, BodyIsEscapedOnlyForServersThatReadMarkup)
{
    PageDesktop::get();
    for (const bool markup : {false, true}) {
        FakeNotificationServer server(markup);
        // What a server can do is remembered per connection, so each round needs a new one;
        // otherwise the second would reuse the answer of the first.
        const auto bus = fresh_session_connection();
        ASSERT_TRUE(bus);
        ASSERT_TRUE(send_notification(bus.get(), "Dictionary", "Fixed <b>R&D</b>"));
        ASSERT_TRUE(server.last());
        const char* body = nullptr;
        g_variant_get_child(*server.last(), 4, "&s", &body);
        EXPECT_STREQ(body, markup ? "Fixed &lt;b&gt;R&amp;D&lt;/b&gt;" : "Fixed <b>R&D</b>");
    }
}

TEST(Notifications, CapabilitiesAreAskedOncePerConnection)
{
    PageDesktop::get();
    FakeNotificationServer server(true);
    const auto bus = fresh_session_connection();
    ASSERT_TRUE(bus);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(send_notification(bus.get(), "Dictionary", "Fixed <b>R&D</b>"));
    // Three notifications but one question; the body check below shows that the remembered answer
    // is still applied to the last of them.
    EXPECT_EQ(server.capability_queries(), 1);
    const char* body = nullptr;
    g_variant_get_child(*server.last(), 4, "&s", &body);
    EXPECT_STREQ(body, "Fixed &lt;b&gt;R&amp;D&lt;/b&gt;");
}

TEST(Notifications, AnUnansweredCapabilityQueryIsAskedAgainNotKeptAsNoMarkup)
{
    PageDesktop::get();
    FakeNotificationServer server(true, false, true);
    const auto bus = fresh_session_connection();
    ASSERT_TRUE(bus);
    // The first question runs out of time, and the notification behind it too.
    EXPECT_FALSE(send_notification(bus.get(), "Dictionary", "Fixed <b>R&D</b>"));
    server.release();
    ASSERT_TRUE(send_notification(bus.get(), "Dictionary", "Fixed <b>R&D</b>"));
    // One unanswered question and one repeat: had the timeout been remembered as an answer, the
    // count would stay at 1 and the body would go out unescaped.
    EXPECT_EQ(server.capability_queries(), 2);
    ASSERT_TRUE(server.last());
    const char* body = nullptr;
    g_variant_get_child(*server.last(), 4, "&s", &body);
    EXPECT_STREQ(body, "Fixed &lt;b&gt;R&amp;D&lt;/b&gt;") << "the markup the server reads is still escaped";
    // The notification whose question went unanswered reached the server late, escaped too.
    EXPECT_EQ(server.bodies(), std::vector<std::string>(2, "Fixed &lt;b&gt;R&amp;D&lt;/b&gt;"));
}

TEST(Notifications, TextThatIsNotUtf8IsSentWithReplacementCharacters)
{
    EXPECT_EQ(notification_application_name("/opt/orvane/orvane"), "orvane");
    // The bad byte is added on its own because in "\xffane" the hex escape would also take in the
    // letter a. A name that is not UTF-8 gives no name at all, while titles and bodies are
    // repaired.
    EXPECT_EQ(notification_application_name(std::string("/opt/orvane/orv") + '\xff' + "ane"), "");
    EXPECT_EQ(notification_application_name("/"), "");

    PageDesktop::get();
    FakeNotificationServer server;
    ASSERT_TRUE(send_notification("Bad \xff title", "Bad \xfe body"));
    ASSERT_TRUE(server.last());
    const char* title = nullptr;
    const char* body = nullptr;
    g_variant_get_child(*server.last(), 3, "&s", &title);
    g_variant_get_child(*server.last(), 4, "&s", &body);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character: one bad byte becomes one
    // such character and the text around it is kept.
    EXPECT_STREQ(title, "Bad \xEF\xBF\xBD title");
    EXPECT_STREQ(body, "Bad \xEF\xBF\xBD body");
}

TEST(Notifications, AServerThatDoesNotAnswerInTimeGivesATimeOutFailure)
{
    PageDesktop::get();
    FakeNotificationServer server(false, true);
    // The server holds its reply for up to 5 seconds, and the sender must give up before that;
    // release comes only after the result is in.
    const auto sent = send_notification("Update ready", "Restart to finish.");
    server.release();
    ASSERT_FALSE(sent);
    // Leaving out the first letter matches both "Timeout" and "timeout".
    EXPECT_NE(sent.error().find("imeout"), std::string::npos) << sent.error();
}

TEST(ClipboardTest, TextSetFromAWorkerReadsBack)
{
    PageDesktop::get();
    const Clipboard clipboard;
    // Both clipboard calls run on the worker while this thread pumps the loop; the umlaut and ß
    // show that text beyond ASCII comes back unchanged.
    auto done = std::async(std::launch::async, [&] {
        clipboard.set_text("grüße aus dem Test");
        return clipboard.text();
    });
    ASSERT_TRUE(pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(done.get(), "grüße aus dem Test");
}

} // namespace
} // namespace ov::webview::test
