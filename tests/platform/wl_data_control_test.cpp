/*
 * Tests the clipboard calls at two levels, neither of which needs a real compositor. The first
 * group passes its own worker functions to wl_clipboard_call, to check time limits, the cap of
 * four calls at once and how an answer or an error comes back. The second runs reads, writes,
 * backups and restores against a fake compositor that can ignore connections or hold back data. A
 * worker can outlive the wait of its caller and keeps its place until it ends, which is why many
 * tests poll clipboard_calls_in_flight() before going on.
 */
#include "fake_data_control.hpp"
#include "platform/x11/clipboard_formats.hpp"
#include "platform/wayland/wayland_backend.hpp"
#include "platform/wayland/wl_clipboard.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <random>

namespace ov::platform::wayland {
namespace {

using namespace std::chrono_literals;

Bytes bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// For calls that must succeed: the real limits are short enough for a loaded machine to miss.
constexpr WlClipboardLimits kRelaxed{10s, 10s, 10s, 10s};

// Seeded, so the same bytes come back on each run.
Bytes random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Names no X display, so what a test sees comes from data-control alone. The display may be the
// full path of a socket.
SessionInfo wayland_session(const std::string& display)
{
    SessionInfo session;
    session.session_type = "wayland";
    session.wayland_display = display;
    session.is_wayland = true;
    return session;
}

// A gate the test opens; workers waiting on it stand for calls stuck in a compositor.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping and after each wake, so a worker that arrives
        // once the gate is open passes straight through, and a spurious wake does not let one out
        // early.
        opened_.wait(lock, [&] { return open_; });
    }
    void open()
    {
        {
            // The flag changes under the mutex, so a waiter cannot check it, miss the change and
            // then sleep through the notification. The inner block gives the lock up before the
            // waiters are woken.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(WlClipboardCalls, FourStuckCallsRefuseTheFifthUntilOneReturns)
{
    WlClipboard clipboard;
    Gate gate;
    // By the time the gate opens, the callers have given up after 10 ms, so these answers reach
    // nobody. They must still be harmless to send.
    auto stuck = [&](const WlWorkerContext&, WlCallReply<int>& reply) {
        gate.wait();
        reply.send(1);
    };
    for (int i = 0; i < 4; ++i) {
        auto late = clipboard.wl_clipboard_call<int>("data-control list", 10ms, stuck);
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().kind, WlClipboardFailure::TimedOut);
        EXPECT_EQ(late.error().text, "data-control list timed out");
    }
    // A timeout ends the wait of the caller, not the worker: all four still hold their places.
    EXPECT_EQ(clipboard.clipboard_calls_in_flight(), 4u);

    bool ran = false;
    auto refused = clipboard.wl_clipboard_call<int>("data-control copy", 1s, [&](const WlWorkerContext&, auto& reply) {
        ran = true;
        reply.send(2);
    });
    // The fifth call is turned away before its worker starts, so the flag stays false, and the
    // failure is Skipped rather than TimedOut.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WlClipboardFailure::Skipped);
    EXPECT_EQ(refused.error().text, "data-control copy skipped: earlier calls are still stuck");
    EXPECT_FALSE(ran);

    gate.open();
    // The places come back when the workers end, shortly after the gate opens, so the count is
    // polled before the next call.
    ASSERT_TRUE(test::wait_until([&] { return clipboard.clipboard_calls_in_flight() == 0; }));
    EXPECT_EQ(clipboard.wl_clipboard_call<int>("data-control list", 10s,
                                               [](const WlWorkerContext&, auto& reply) { reply.send(3); }),
              3);
}

TEST(WlClipboardCalls, AWorkerThatEndsWithoutAnAnswerIsATimeoutAtOnceAndFreesItsPlace)
{
    WlClipboard clipboard;
    // The worker returns without using its reply. The caller learns of this without sitting out
    // the 60 s, and gets the same text as for a real timeout.
    auto answer = clipboard.wl_clipboard_call<int>("data-control paste", 60s, [](const WlWorkerContext&, auto&) {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "data-control paste timed out");
    EXPECT_TRUE(test::wait_until([&] { return clipboard.clipboard_calls_in_flight() == 0; }));
}

TEST(WlClipboardCalls, AFailureOfTheClientComesBackWithItsOwnText)
{
    WlClipboard clipboard;
    auto answer = clipboard.wl_clipboard_call<int>("data-control paste", 10s, [](const WlWorkerContext&, auto& reply) {
        // The kind changes from Broken to Failed on the way, but the text arrives as it was,
        // without the name of the call in front.
        reply.send(std::unexpected(DataControlError{DataControlFailure::Broken, "the client's words"}));
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, WlClipboardFailure::Failed);
    EXPECT_EQ(answer.error().text, "the client's words");
}

TEST(WlClipboardCalls, StuckWorkersEndWhenTheClipboardGoesAway)
{
    // Declared outside the inner block, because the workers still write to it while the clipboard
    // is being destroyed.
    std::atomic<int> ended{0};
    {
        WlClipboard clipboard;
        for (int i = 0; i < 4; ++i)
            (void)clipboard.wl_clipboard_call<int>("data-control list", 1ms,
                                                   [&](const WlWorkerContext& context, auto&) {
                                                       // The poll has no time limit, so the worker sits
                                                       // here until something happens on stop_fd.
                                                       pollfd stop{context.stop_fd, POLLIN, 0};
                                                       ::poll(&stop, 1, -1);
                                                       ended.fetch_add(1);
                                                   });
    }
    // Read right after the block ends, so the destructor must have told the four workers to stop
    // and also waited for them.
    EXPECT_EQ(ended.load(), 4);
}

// Gives each test a directory of its own for the compositor's socket. As a member it outlives the
// compositors, which are local to the test bodies.
class ExtDataControl : public ::testing::Test {
protected:
    test::TempDir dir_{"orvane-ext-data-control"};
};

TEST_F(ExtDataControl, TextIsSetAndReadOnEachSelectionApart)
{
    test::FakeDataControlCompositor compositor(dir_.path());
    WlClipboard clipboard(compositor.socket());
    clipboard.set_limits(kRelaxed);

    ASSERT_TRUE(wl_clipboard_set_text(clipboard, x11::SelectionKind::Clipboard, "regular \xE2\x9C\x93"));
    // Both selections are set before either is read; if they shared storage, the first read would
    // give "primary".
    ASSERT_TRUE(wl_clipboard_set_text(clipboard, x11::SelectionKind::Primary, "primary"));
    EXPECT_EQ(wl_clipboard_read_text(clipboard, x11::SelectionKind::Clipboard), "regular \xE2\x9C\x93");
    EXPECT_EQ(wl_clipboard_read_text(clipboard, x11::SelectionKind::Primary), "primary");
    // Plain text is offered under the whole list of text types, in that order.
    EXPECT_EQ(wl_clipboard_list(clipboard), text_mime_types());
}

TEST_F(ExtDataControl, InvalidUtf8ReadsWithReplacementCharacters)
{
    test::FakeDataControlCompositor compositor(dir_.path());
    WlClipboard clipboard(compositor.socket());
    clipboard.set_limits(kRelaxed);
    // The byte FF can't occur in UTF-8 and reads as U+FFFD, the bytes EF BF BD. The literal is
    // split in two because "\xFFb" would take the b as another hex digit.
    ASSERT_TRUE(wl_clipboard_copy(clipboard, x11::SelectionKind::Clipboard,
                                  {{"text/plain", bytes_of("a\xFF"
                                                           "b")}}));
    EXPECT_EQ(wl_clipboard_read_text(clipboard, x11::SelectionKind::Clipboard), "a\xEF\xBF\xBD"
                                                                                "b");
}

TEST_F(ExtDataControl, BackupSetAndRestoreBringBackAnImageAndItsTextByteForByte)
{
    test::FakeDataControlCompositor compositor(dir_.path());
    WaylandBackend backend(wayland_session(compositor.socket()));
    backend.clipboard().set_limits(kRelaxed);
    const ClipboardBackup earlier{{{"image/png", random_bytes(300'000, 3)}, {"text/html", bytes_of("<b>earlier</b>")}}};
    // Copied without the backend, which can set text only, so that an image and its markup are
    // there to be backed up.
    ASSERT_TRUE(wl_clipboard_copy(backend.clipboard(), x11::SelectionKind::Clipboard, earlier.items));

    const auto backup = backend.backup_clipboard();
    EXPECT_EQ(backup, earlier);

    ASSERT_TRUE(backend.set_clipboard_text("dictated"));
    EXPECT_EQ(backend.read_clipboard_text(), "dictated");
    ASSERT_TRUE(backend.restore_clipboard(*backup));
    auto image = wl_clipboard_paste(backend.clipboard(), x11::SelectionKind::Clipboard, "image/png", 10s);
    // Two questions in one: whether the call succeeded, and whether the type was there to read.
    // The data is behind the second.
    ASSERT_TRUE(image && *image);
    EXPECT_TRUE(**image == earlier.items[0].data);
    // Exactly the two earlier types, so no text type of the dictated text is left behind.
    EXPECT_EQ(wl_clipboard_list(backend.clipboard()), (std::vector<std::string>{"image/png", "text/html"}));
}

TEST_F(ExtDataControl, BackupOfAClipboardThatCannotBeListedIsItsTextInTheFiveTextFormats)
{
    test::FakeDataControlCompositor compositor(dir_.path());
    WaylandBackend backend(wayland_session(compositor.socket()));
    backend.clipboard().set_limits(kRelaxed);
    ASSERT_TRUE(backend.set_clipboard_text("only text"));

    // The list call's own connection is never served; the text read after it is.
    backend.clipboard().set_limits({.list = 200ms, .paste = 10s});
    // Called after the copy, so that the next connection is the one made for listing. That call
    // gives up after 200 ms, and the backup turns to reading the text, which has the full 10 s.
    compositor.leave_unserved(1);
    EXPECT_EQ(backend.backup_clipboard(), ClipboardBackup{x11::text_formats("only text")});
}

TEST_F(ExtDataControl, AnUnreadableTypeIsLeftOutOfTheBackup)
{
    test::FakeDataControlCompositor compositor(dir_.path());
    WaylandBackend backend(wayland_session(compositor.socket()));
    backend.clipboard().set_limits(kRelaxed);
    ASSERT_TRUE(wl_clipboard_copy(backend.clipboard(), x11::SelectionKind::Clipboard,
                                  {{"text/html", bytes_of("<i>kept</i>")}, {"text/rtf", bytes_of("lost")}}));
    // The list and the first type are served; the second type's connection is not. The first
    // type's paste must still end inside the same limit on a loaded machine.
    backend.clipboard().set_limits({.list = 10s, .paste = 5s});
    // One connection is ignored after two are served. The backup opens them in the order list,
    // "text/html", "text/rtf", so the last one waits out its 5 s and is dropped without failing
    // the rest.
    compositor.leave_unserved(1, 2);
    EXPECT_EQ(backend.backup_clipboard(), (ClipboardBackup{{{"text/html", bytes_of("<i>kept</i>")}}}));
}

TEST_F(ExtDataControl, ReadsThatAnOwnerNeverFinishesGiveTheirPlacesBackOnceGivenUp)
{
    test::FakeDataControlCompositor compositor(dir_.path());
    WlClipboard clipboard(compositor.socket());
    clipboard.set_limits(kRelaxed);
    ASSERT_TRUE(wl_clipboard_set_text(clipboard, x11::SelectionKind::Clipboard, "held up"));
    // From here on reads get as far as asking for the data, which then does not arrive.
    compositor.hold_transfers(true);
    // Four reads fill all the places, so a single worker that never ended would leave one fewer
    // for later calls.
    for (int i = 0; i < 4; ++i) {
        auto read = wl_clipboard_paste(clipboard, x11::SelectionKind::Clipboard, std::nullopt, 200ms);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, WlClipboardFailure::TimedOut);
    }
    // Nobody waits for those reads any more: they end, and the clipboard serves again.
    EXPECT_TRUE(test::wait_until([&] { return clipboard.clipboard_calls_in_flight() == 0; }, 30s))
        << clipboard.clipboard_calls_in_flight() << " calls still out";
    compositor.hold_transfers(false);
    EXPECT_EQ(wl_clipboard_read_text(clipboard, x11::SelectionKind::Clipboard), "held up");
}

TEST_F(ExtDataControl, AnItemBeyondTheCapFailsItsReadAndAnEmptyOneIsLeftOutOfTheBackup)
{
    test::FakeDataControlCompositor compositor(dir_.path());
    WaylandBackend backend(wayland_session(compositor.socket()));
    backend.clipboard().set_limits(kRelaxed);
    // One byte more than the cap allows. The paste below gets 60 s, so that the size and not the
    // time limit ends it.
    ASSERT_TRUE(wl_clipboard_copy(backend.clipboard(), x11::SelectionKind::Clipboard,
                                  {{"image/png", Bytes(kMaxSelectionBytes + 1, 0x42)}}));
    auto huge = wl_clipboard_paste(backend.clipboard(), x11::SelectionKind::Clipboard, "image/png", 60s);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text, "The selection data is larger than 64 MiB");

    // An empty item and one with content, so the backup must drop the first and keep the second.
    ASSERT_TRUE(wl_clipboard_copy(backend.clipboard(), x11::SelectionKind::Clipboard,
                                  {{"text/html", Bytes{}}, {"text/plain;charset=utf-8", bytes_of("kept")}}));
    EXPECT_EQ(backend.backup_clipboard(), (ClipboardBackup{{{"text/plain;charset=utf-8", bytes_of("kept")}}}));
}

TEST_F(ExtDataControl, OurCopyHoldsTheClipboardUntilAnotherClientCopies)
{
    test::FakeDataControlCompositor compositor(dir_.path());
    // Two backends on one compositor are two separate clients to it.
    WaylandBackend ours(wayland_session(compositor.socket()));
    WaylandBackend theirs(wayland_session(compositor.socket()));
    ours.clipboard().set_limits(kRelaxed);
    theirs.clipboard().set_limits(kRelaxed);
    EXPECT_FALSE(ours.holds_own_clipboard());
    ASSERT_TRUE(ours.set_clipboard_text("dictated"));
    EXPECT_TRUE(ours.holds_own_clipboard());
    ASSERT_TRUE(ours.set_primary_text("selected"));
    EXPECT_TRUE(ours.holds_own_clipboard()) << "the primary selection is another one";
    ASSERT_TRUE(theirs.set_clipboard_text("copied elsewhere"));
    // The news that another client has taken over reaches the first backend some time after the
    // copy has returned, so it is waited for.
    EXPECT_TRUE(test::wait_until([&] { return !ours.holds_own_clipboard(); }));
}

TEST_F(ExtDataControl, FailuresOfTheClientCarryItsText)
{
    {
        // This compositor has a seat but neither clipboard protocol, so the connection works and
        // the calls fail after it. The block ends its life before the next one starts in the same
        // directory.
        test::FakeDataControlCompositor compositor(dir_.path(), {.seat = true, .data_control = false});
        WaylandBackend backend(wayland_session(compositor.socket()));
        backend.clipboard().set_limits(kRelaxed);
        const std::string unsupported =
            "The compositor supports neither ext-data-control-v1 nor wlr-data-control-unstable-v1";
        EXPECT_EQ(backend.read_clipboard_text(), std::unexpected(unsupported));
        EXPECT_EQ(backend.set_clipboard_text("x"),
                  std::unexpected(std::string("Failed to write to clipboard on Wayland (data-control unavailable or "
                                              "failed)")));
        EXPECT_EQ(backend.read_primary_text(), "");
        EXPECT_TRUE(backend.set_primary_text("x"));
        // Neither the list nor the text: an empty backup, never a failure.
        EXPECT_EQ(backend.backup_clipboard(), ClipboardBackup{});
        // A restore passes on the client's own text, unlike the general message of
        // set_clipboard_text above.
        EXPECT_EQ(backend.restore_clipboard(ClipboardBackup{{{"text/plain", bytes_of("x")}}}),
                  std::unexpected(unsupported));
    }
    {
        test::FakeDataControlCompositor compositor(dir_.path(), {.seat = false, .data_control = true});
        WaylandBackend backend(wayland_session(compositor.socket()));
        backend.clipboard().set_limits(kRelaxed);
        // Without a seat there is nothing to read, which is no failure; writing is one.
        EXPECT_EQ(backend.read_clipboard_text(), "");
        EXPECT_EQ(backend.backup_clipboard(), ClipboardBackup{});
        EXPECT_EQ(wl_clipboard_set_text(backend.clipboard(), x11::SelectionKind::Clipboard, "x").error().text,
                  "The compositor has no seat");
    }
    {
        WaylandBackend backend(wayland_session((dir_.path() / "nobody-here").string()));
        backend.clipboard().set_limits(kRelaxed);
        auto read = backend.read_clipboard_text();
        ASSERT_FALSE(read);
        // What follows the parenthesis is the reason for the failed connection, so the start of
        // the message alone is compared.
        EXPECT_TRUE(read.error().starts_with("Could not connect to the Wayland display (")) << read.error();
    }
}

} // namespace
} // namespace ov::platform::wayland
