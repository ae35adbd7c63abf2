/*
 * Runs the X11 clipboard code against a real X server, with a separate client on the other side of
 * each transfer. The fixture starts an Xvfb and points the environment at it. A test then puts
 * text on CLIPBOARD or PRIMARY and has a requestor or xclip convert it, or sets up a foreign owner
 * with scripted replies and reads or backs up from that. The process keeps one current selection
 * owner with its own thread, so effects of other clients show up with a delay and are waited for.
 * Tests about silent or stalled owners use short or default limits; most others that may have to
 * wait pass patient ones.
 */
#include "core/log/log.hpp"
#include "platform/x11/clipboard_formats.hpp"
#include "platform/x11/x11_backend.hpp"
#include "platform/x11/x11_clipboard.hpp"
#include "platform/x11/x11_selection_owner.hpp"
#include "platform/x11/x11_selection_reader.hpp"
#include "platform/x11/x11_selection_server.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"
#include "x11_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

namespace ov::platform::x11 {
namespace {

using namespace std::chrono_literals;

using test::Bytes;
using test::ForeignOwner;
using test::SelectionRequestor;
using Reply = ForeignOwner::Reply;

// Five bytes, two for the accented letter and three for the check mark. Latin-1 has a code for the
// first character but not for the second, so one string shows both a conversion that works and one
// that has to substitute.
const std::string kAccentAndCheck = "\xC3\xA9\xE2\x9C\x93"; // "é✓"

// For the cases where every owner answers: a loaded machine can take seconds over a
// transfer, and only a silent or stalled owner is meant to run a limit out.
constexpr X11ClipboardLimits kPatient{
    .text_read = 10s, .primary_probe = 10s, .backup_targets = 10s, .backup_item = 10s, .backup_whole = 60s};

// Bytes that repeat nowhere a misplaced piece could hide.
Bytes pattern_bytes(std::size_t size, unsigned seed)
{
    // The fixed seed gives the same bytes on every run, and different seeds give different
    // contents, so two formats in one test can't be mistaken for each other.
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Printable text of that many bytes, for the text targets.
std::string pattern_text(std::size_t size)
{
    std::string text(size, ' ');
    // The text depends on the size alone. Only lower-case ASCII comes out, so the bytes are the
    // same in UTF-8 and Latin-1 and one expected string serves whichever text target is asked for.
    std::mt19937 random(7);
    for (auto& c : text)
        c = static_cast<char>('a' + random() % 26);
    return text;
}

std::string text_of(const Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Gives each test a display server of its own. The member order matters: the server needs the
// directory, the environment needs the server, and destruction runs the other way round. The
// server and the environment are optionals so that a test can end and replace them midway.
class X11Selections : public ::testing::Test {
protected:
    test::TempDir dir_{"orvane-x11-clipboard"};
    std::optional<test::Xvfb> xvfb_{std::in_place, dir_.path()};
    std::optional<test::ScopedEnv> env_{std::in_place, xvfb_->environment()};

    const std::string& display() const { return xvfb_->display(); }

    // Waits until the process's owner no longer offers anything on `kind`.
    bool owner_forgets(SelectionKind kind) const
    {
        // The owner learns of a loss through an event on its own thread, so one look could come
        // too early. Having no current owner counts as not forgotten; the wait succeeds only when
        // an owner exists and has no entry for the selection.
        return test::wait_until([&] {
            const auto owner = current_x11_selection_owner();
            return owner && !owner->selections().find(owner->selection_atom(kind));
        });
    }
};

TEST_F(X11Selections, AnotherClientReadsOurTextInEveryFormatOnBothSelections)
{
    for (const auto& [kind, name] :
         {std::pair{SelectionKind::Clipboard, "CLIPBOARD"}, std::pair{SelectionKind::Primary, "PRIMARY"}}) {
        ASSERT_TRUE(x11_set_selection(kind, kAccentAndCheck)) << name;
        SelectionRequestor peer(display());
        // Comparing whole vectors also fixes the order, and TARGETS itself has to be in the list.
        EXPECT_EQ(peer.targets(name), (std::vector<std::string>{"TARGETS", "text/plain;charset=utf-8", "UTF8_STRING",
                                                                "text/plain", "STRING", "TEXT"}))
            << name;
        for (const char* target : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT"})
            EXPECT_EQ(peer.text(name, target), kAccentAndCheck) << name << " " << target;
        const auto latin1 = peer.convert(name, "STRING");
        ASSERT_TRUE(latin1) << name;
        // The letter C3 A9 becomes the single Latin-1 byte E9, and the check mark, which has no
        // Latin-1 code, becomes a question mark: five bytes in, two out.
        EXPECT_EQ(latin1->bytes, (Bytes{0xE9, '?'})) << name;
        EXPECT_EQ(latin1->type, peer.atom("STRING"));
        // Targets that are not offered are refused.
        for (const char* target : {"MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "image/png"})
            EXPECT_FALSE(peer.convert(name, target)) << name << " " << target;
    }
}

TEST_F(X11Selections, ARequestWithoutPropertyIsAnsweredInThePropertyNamedByItsTarget)
{
    SelectionRequestor peer(display());
    // The size 5 stands for the short accented string, which is exactly five bytes long; the other
    // size uses generated text of 600 KiB.
    for (const std::size_t size : {std::size_t{5}, std::size_t{600 * 1024}}) {
        const std::string text = size == 5 ? kAccentAndCheck : pattern_text(size);
        ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, text));
        const auto converted = peer.convert("CLIPBOARD", "UTF8_STRING", true);
        ASSERT_TRUE(converted) << size;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of several hundred
        // kilobytes, which EXPECT_EQ would do. The other tests with large data do the same.
        EXPECT_TRUE(text_of(converted->bytes) == text) << size;
    }
}

TEST_F(X11Selections, XclipListsOurTargetsAndReadsTheText)
{
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, kAccentAndCheck));
    const test::Environment env{{"DISPLAY", display()}};
    // An independent program checks the protocol here, so a mistake shared by the owner and the
    // test's own requestor would still show. xclip prints one target per line, in the order
    // offered.
    const auto targets = test::run_program({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, env, 20s);
    EXPECT_EQ(targets.exit_code, 0) << targets.output;
    EXPECT_EQ(targets.output, "TARGETS\ntext/plain;charset=utf-8\nUTF8_STRING\ntext/plain\nSTRING\nTEXT\n");
    const auto text = test::run_program({"xclip", "-o", "-selection", "clipboard"}, env, 20s);
    EXPECT_EQ(text.exit_code, 0) << text.output;
    EXPECT_EQ(text.output, kAccentAndCheck);
}

TEST_F(X11Selections, LargeTextsGoByIncrByteForByte)
{
    const std::string one_mib = pattern_text(1024 * 1024);
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, one_mib));
    SelectionRequestor peer(display());
    const auto converted = peer.convert("CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(converted);
    // Checking the flag matters: without it the test would also pass if the whole text came in one
    // property and the incremental path were never used.
    EXPECT_TRUE(converted->by_incr);
    EXPECT_EQ(converted->type, peer.atom("UTF8_STRING"));
    EXPECT_TRUE(text_of(converted->bytes) == one_mib);

    const std::string five_mib = pattern_text(5 * 1024 * 1024);
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, five_mib));
    const auto xclip = test::run_program({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", display()}}, 60s);
    EXPECT_EQ(xclip.exit_code, 0);
    EXPECT_TRUE(xclip.output == five_mib) << "xclip read " << xclip.output.size() << " bytes";
}

TEST_F(X11Selections, DataOfExactlyOnePieceGoesInOnePropertyAndOneByteMoreByIncr)
{
    const auto probe = open_x11_connection();
    ASSERT_TRUE(probe);
    // The piece size is worked out from a connection, so the test asks a probe connection to the
    // same server instead of fixing a number.
    const std::size_t chunk = incr_chunk_size(probe->connection.get());
    ASSERT_LE(chunk, kMaxIncrPiece);
    SelectionRequestor peer(display());
    // These are the two sides of the boundary. A text of exactly one piece must come back with
    // by_incr false, and one byte more must turn it true.
    for (const std::size_t size : {chunk, chunk + 1}) {
        const std::string text = pattern_text(size);
        ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, text));
        const auto converted = peer.convert("CLIPBOARD", "TEXT");
        ASSERT_TRUE(converted) << size;
        EXPECT_EQ(converted->by_incr, size > chunk) << size;
        EXPECT_TRUE(text_of(converted->bytes) == text) << size;
    }
}

TEST_F(X11Selections, TwoRequestorsGetIndependentIncrTransfersAndAnAbandonedOneHoldsNobody)
{
    const std::string text = pattern_text(3 * 1024 * 1024 + 17);
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, text));

    // Lives until the end of the test, so its unfinished transfer is still open while the two
    // others read and while the next text is set.
    SelectionRequestor quitter(display());
    quitter.request_and_abandon("CLIPBOARD", "UTF8_STRING");

    SelectionRequestor first(display());
    SelectionRequestor second(display());
    // Declared outside the block because the reader thread writes it. It is looked at only after
    // the block, which relies on the thread being done once its object is destroyed.
    std::optional<test::Converted> from_first;
    {
        core::async::NamedThread reader("ov-test-reader",
                                        [&] { from_first = first.convert("CLIPBOARD", "text/plain"); });
        const auto from_second = second.convert("CLIPBOARD", "UTF8_STRING");
        ASSERT_TRUE(from_second);
        EXPECT_TRUE(text_of(from_second->bytes) == text);
    }
    ASSERT_TRUE(from_first);
    EXPECT_TRUE(from_first->by_incr);
    EXPECT_TRUE(text_of(from_first->bytes) == text);

    // The owner still takes new selections while the abandoned transfer waits.
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, "next"));
    EXPECT_EQ(first.text("CLIPBOARD"), "next");
}

TEST_F(X11Selections, AnAbandonedIncrTransferEndsWhenTheRequestorGoesAwayOrStopsTaking)
{
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, pattern_text(1024 * 1024)));
    // Held for the whole test so that every count below comes from the same owner.
    const auto owner = current_x11_selection_owner();
    {
        SelectionRequestor gone(display());
        gone.request_and_abandon("CLIPBOARD", "UTF8_STRING");
        // Seeing the count reach one first gives the later wait for zero its meaning; otherwise
        // zero could simply mean that the transfer had not begun.
        ASSERT_TRUE(test::wait_until([&] { return owner->incr_transfers() == 1; }));
    }
    EXPECT_TRUE(test::wait_until([&] { return owner->incr_transfers() == 0; }));

    // This requestor stays connected, so no vanished window can end its transfer. The owner has to
    // give up by itself, which is why the wait below is given 30 seconds.
    SelectionRequestor idle(display());
    idle.request_and_abandon("CLIPBOARD", "TEXT");
    ASSERT_TRUE(test::wait_until([&] { return owner->incr_transfers() == 1; }));
    EXPECT_TRUE(test::wait_until([&] { return owner->incr_transfers() == 0; }, 30s));
}

TEST_F(X11Selections, TheOwnerAnswersOnItsOwnNamedThread)
{
    // Linux lists each thread of the process under this directory, with its name in the comm file,
    // so the names can be read without help from the owner.
    const auto task_names = [] {
        std::vector<std::string> names;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        return names;
    };
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, "named"));
    // The kernel keeps 15 bytes of the name; the thread names itself as it starts.
    EXPECT_TRUE(test::wait_until([&] { return std::ranges::count(task_names(), "ov-x11-selectio") == 1; }));
    const auto owner = current_x11_selection_owner();
    ASSERT_TRUE(x11_set_selection(SelectionKind::Primary, "still one owner"));
    // Setting the other selection must reuse the running owner. The same object and a thread count
    // still at one show that no second one was started.
    EXPECT_EQ(current_x11_selection_owner(), owner);
    EXPECT_EQ(std::ranges::count(task_names(), "ov-x11-selectio"), 1);
}

TEST_F(X11Selections, OurOwnTextIsReadBackWithoutConversionButOurPrimaryIsNot)
{
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, kAccentAndCheck));
    EXPECT_EQ(x11_read_clipboard(kPatient), kAccentAndCheck);
    ASSERT_TRUE(x11_set_selection(SelectionKind::Primary, "selected"));
    // Text we put on PRIMARY ourselves reads as empty, while the same situation on CLIPBOARD
    // returns the text.
    EXPECT_EQ(x11_read_primary(), "");

    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, ""));
    EXPECT_EQ(x11_read_clipboard(), "");
    SelectionRequestor peer(display());
    // Empty text is still an offer: all six targets are listed and a conversion succeeds with zero
    // bytes, which differs from a refusal.
    EXPECT_EQ(peer.targets("CLIPBOARD").size(), 6u);
    const auto empty = peer.convert("CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes.empty());
}

TEST_F(X11Selections, AnotherClientTakingTheSelectionMakesUsForgetIt)
{
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, "ours"));
    ASSERT_TRUE(x11_set_selection(SelectionKind::Primary, "ours too"));
    SelectionRequestor other(display());
    other.take("CLIPBOARD");
    EXPECT_TRUE(owner_forgets(SelectionKind::Clipboard));
    // Checked only after the wait above, since until the owner has handled the loss it could still
    // report the old text. A lost selection gives no value at all, not an empty string.
    EXPECT_FALSE(read_own_selection(SelectionKind::Clipboard));
    // PRIMARY was not taken and is still ours.
    EXPECT_EQ(read_own_selection(SelectionKind::Primary), "ours too");

    // Taking it back works and offers the new text.
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, "ours again"));
    EXPECT_EQ(other.text("CLIPBOARD"), "ours again");
}

TEST_F(X11Selections, ForeignTextIsReadAsUtf8ElseLatin1ElseEmpty)
{
    struct Case {
        const char* name;
        std::vector<ForeignOwner::Format> formats;
        std::string expected;
    };
    // UTF8_STRING wins when both targets answer, so the x is not returned. A refusal falls back to
    // STRING, where byte E9 becomes C3 A9. The invalid byte FF is replaced by U+FFFD, which is EF
    // BF BD. The last literal is split because a b directly after the escape would be read as
    // another hex digit.
    const Case cases[] = {
        {"utf8", {{"UTF8_STRING", test::bytes_of(kAccentAndCheck)}, {"STRING", Bytes{'x'}}}, kAccentAndCheck},
        {"latin1 only", {{"UTF8_STRING", {}, Reply::Refuse}, {"STRING", Bytes{'c', 'a', 'f', 0xE9}}}, "caf\xC3\xA9"},
        {"refuses both", {{"UTF8_STRING", {}, Reply::Refuse}, {"STRING", {}, Reply::Refuse}}, ""},
        {"invalid utf8",
         {{"UTF8_STRING", Bytes{'a', 0xFF, 'b'}}},
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        // Each case has its own owner, gone at the end of the pass, so no format carries over into
        // the next case.
        ForeignOwner owner(display(), "CLIPBOARD", c.formats);
        EXPECT_EQ(x11_read_clipboard(kPatient), c.expected) << c.name;
    }
    ForeignOwner primary(display(), "PRIMARY", {{"UTF8_STRING", test::bytes_of("selected elsewhere")}});
    EXPECT_EQ(x11_read_primary(kPatient), "selected elsewhere");
}

TEST_F(X11Selections, ClipboardWithoutOwnerReadsEmptyAndHasNoBackup)
{
    EXPECT_EQ(x11_read_clipboard(), "");
    EXPECT_EQ(x11_read_primary(), "");
    EXPECT_FALSE(x11_backup_clipboard());
}

TEST_F(X11Selections, BackupAndRestoreOfAForeignOwnersFormatsAreByteIdentical)
{
    const Bytes png = pattern_bytes(300 * 1024, 1); // by INCR
    const Bytes jpeg = pattern_bytes(2048, 2);
    const Bytes html = test::bytes_of("<b>bold</b> " + kAccentAndCheck);
    const Bytes utf8 = test::bytes_of("bold " + kAccentAndCheck);
    std::optional<ClipboardBackup> backup;
    ov::log::Capture capture;
    {
        // The block ends this owner before the restore, so what the peer reads later can come only
        // from the saved bytes.
        ForeignOwner owner(display(), "CLIPBOARD",
                           {{"TIMESTAMP", Bytes{1, 0, 0, 0}},
                            {"MULTIPLE", {}, Reply::Refuse},
                            {"image/jpeg", jpeg},
                            {"image/png", png},
                            {"text/html", html},
                            {"text/uri-list", {}, Reply::Refuse},
                            {"UTF8_STRING", utf8},
                            {"APP_PRIVATE", Bytes{9}}});
        backup = x11_backup_clipboard(kPatient);
    }
    ASSERT_TRUE(backup);
    // Three of the eight formats remain, in the order offered. The JPEG is dropped because a PNG
    // is there, as the next test shows by keeping a lone JPEG. The refused list, the private
    // format and the protocol targets are left out too.
    EXPECT_EQ(*backup, (ClipboardBackup{{{"image/png", png}, {"text/html", html}, {"UTF8_STRING", utf8}}}));
    // A refused format is left out without a warning.
    EXPECT_FALSE(capture.contains(ov::log::Level::Warn, "E-PLT-02"));

    ASSERT_TRUE(x11_restore_clipboard(*backup));
    SelectionRequestor peer(display());
    // A restore offers exactly the saved formats plus TARGETS. It adds none of the further text
    // targets that setting plain text would bring.
    EXPECT_EQ(peer.targets("CLIPBOARD"),
              (std::vector<std::string>{"TARGETS", "image/png", "text/html", "UTF8_STRING"}));
    for (const ClipboardItem& item : backup->items) {
        const auto converted = peer.convert("CLIPBOARD", item.format);
        ASSERT_TRUE(converted) << item.format;
        EXPECT_TRUE(converted->bytes == item.data) << item.format;
        // The property type has to be the format itself, since a client decides by the type how to
        // read the bytes.
        EXPECT_EQ(peer.atom_name(converted->type), item.format);
    }
    EXPECT_EQ(x11_read_clipboard(kPatient), text_of(utf8));
}

TEST_F(X11Selections, BackupWithOnlyAJpegKeepsIt)
{
    const Bytes jpeg = pattern_bytes(4096, 3);
    // TARGETS is among the owner's formats here and must not come back as a saved item.
    ForeignOwner owner(display(), "CLIPBOARD",
                       {{"TARGETS", {}}, {"image/jpeg", jpeg}, {"UTF8_STRING", test::bytes_of("j")}});
    EXPECT_EQ(x11_backup_clipboard(kPatient),
              (ClipboardBackup{{{"image/jpeg", jpeg}, {"UTF8_STRING", test::bytes_of("j")}}}));
}

TEST_F(X11Selections, BackupSkipsAFormatItCannotReadAndWarns)
{
    ov::log::Capture capture;
    std::optional<ClipboardBackup> backup;
    {
        ForeignOwner owner(display(), "CLIPBOARD",
                           {{"image/png", pattern_bytes(200 * 1024, 4), Reply::StallIncr},
                            {"text/html", test::bytes_of("<i>x</i>"), Reply::Ignore},
                            {"UTF8_STRING", test::bytes_of("plain")}});
        // The two unreadable items run out their own limits; the whole one leaves room for the third.
        backup = x11_backup_clipboard({.backup_targets = 10s, .backup_item = 5s, .backup_whole = 60s});
    }
    // Failing items don't fail the backup. The image uses up 5 seconds and the HTML another 5, so
    // about 10 of the 60 are gone when the plain text is read.
    ASSERT_TRUE(backup);
    EXPECT_EQ(*backup, (ClipboardBackup{{{"UTF8_STRING", test::bytes_of("plain")}}}));
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn,
                                 "[Linux] Clipboard backup: could not read one image item (timed out) [E-PLT-02]"));
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn,
                                 "[Linux] Clipboard backup: could not read one text item (timed out) [E-PLT-02]"));
}

TEST_F(X11Selections, BackupStopsTakingItemsOnceItsWholeLimitIsUsed)
{
    ov::log::Capture capture;
    std::vector<ForeignOwner::Format> formats;
    // Four unanswered items use the whole limit before the fifth one starts.
    for (const char* target : {"text/a", "text/b", "text/c", "text/d"})
        formats.push_back({target, test::bytes_of("x"), Reply::Ignore});
    formats.push_back({"UTF8_STRING", test::bytes_of("never reached")});
    ForeignOwner owner(display(), "CLIPBOARD", formats);
    // Only the limit for the target list is raised. The item and whole limits keep their defaults,
    // and the test depends on their ratio: four item limits have to use up the whole one.
    const auto backup = x11_backup_clipboard({.backup_targets = 10s});
    ASSERT_TRUE(backup);
    // Running out of time gives a backup without items, not a missing backup. The fifth format
    // would have answered, so its absence shows that it was not asked for.
    EXPECT_TRUE(backup->items.empty());
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn,
                                 "[X11] Clipboard backup timed out; restoring partial clipboard [E-PLT-08]"));
    EXPECT_TRUE(capture.contains(ov::log::Level::Info, "[X11] Clipboard backup slow ("));
}

TEST_F(X11Selections, BackupOfOurOwnTextGoesThroughTheServerAndSavesTheFiveTargets)
{
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, kAccentAndCheck));
    const auto backup = x11_backup_clipboard(kPatient);
    ASSERT_TRUE(backup);
    std::vector<ClipboardItem> expected = text_formats(kAccentAndCheck);
    // Compared with the formats that setting text produces, order included, so a backup of our own
    // text can be restored without loss.
    EXPECT_EQ(backup->items, expected);

    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, ""));
    const auto empty = x11_backup_clipboard(kPatient);
    ASSERT_TRUE(empty);
    // The six targets are offered for empty text as well, but with no bytes behind them nothing is
    // kept, and the backup is present with no items.
    EXPECT_TRUE(empty->items.empty());
}

TEST_F(X11Selections, RestoringAnEmptyBackupLeavesTheClipboardAlone)
{
    ForeignOwner owner(display(), "CLIPBOARD", {{"UTF8_STRING", test::bytes_of("theirs")}});
    SelectionRequestor peer(display());
    const xcb_window_t theirs = peer.owner_of("CLIPBOARD");
    EXPECT_TRUE(x11_restore_clipboard({}));
    // An item without bytes counts as nothing to restore, just like a backup without items. Both
    // calls report success.
    EXPECT_TRUE(x11_restore_clipboard({{{"UTF8_STRING", {}}}}));
    // The window is compared as well as the text, because taking the selection and offering the
    // same text would also change the clipboard.
    EXPECT_EQ(peer.owner_of("CLIPBOARD"), theirs);
    EXPECT_EQ(x11_read_clipboard(kPatient), "theirs");
}

TEST_F(X11Selections, AfterRestoringOnlyAnImageOurClipboardReadsEmpty)
{
    ASSERT_TRUE(x11_restore_clipboard({{{"image/png", pattern_bytes(100, 5)}}}));
    // We own the clipboard but have no text for it, so the answer is an empty string. No value
    // would mean that we don't own it.
    EXPECT_EQ(read_own_selection(SelectionKind::Clipboard), "");
    EXPECT_EQ(x11_read_clipboard(), "");
}

// The display server may end under us (an Xwayland that crashed). An owner let go right after says goodbye
// to its own window over a socket that is closed by then: the write must fail, not end the process with
// SIGPIPE. Each round races the owner's thread seeing the end first.
TEST_F(X11Selections, AnOwnerLetGoAfterItsServerEndedLeavesTheProcessRunning)
{
    for (int round = 0; round < 20; ++round) {
        std::optional<test::Xvfb> server(std::in_place, dir_.path());
        test::ScopedEnv display_env(server->environment());
        // Started directly and held by the test, apart from the process's current owner, so the
        // test decides when it is destroyed. The environment above must be set first so that it
        // connects to this round's server.
        auto owner = X11SelectionOwner::start();
        ASSERT_TRUE(owner) << owner.error().text;
        ASSERT_TRUE(x11_take_selection(**owner, SelectionKind::Clipboard, {}));
        // The order is the point: the server goes first, so the owner closes down over a dead
        // connection.
        server.reset();
        owner->reset();
    }
}

TEST_F(X11Selections, AnOwnerThatNeverAnswersIsBoundedByTheLimits)
{
    {
        // The last argument makes the owner silent for every request, the target list included.
        // The default limits apply below because running them out is what is being tested.
        ForeignOwner silent(display(), "CLIPBOARD", {{"UTF8_STRING", test::bytes_of("never")}}, true);
        ov::log::Capture capture;
        const auto read = x11_read_clipboard();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, "[Linux X11] The selection owner did not answer");
        EXPECT_EQ(read.error().kind, X11ErrorKind::NoAnswer);
        // The target list is the first thing a backup needs, so silence there leaves no backup at
        // all, unlike a single item that fails.
        EXPECT_FALSE(x11_backup_clipboard());
        EXPECT_TRUE(capture.contains(
            ov::log::Level::Warn, "[X11] Clipboard owner not responding; clipboard will not be restored [E-PLT-07]"));
    }
    ForeignOwner silent_primary(display(), "PRIMARY", {{"UTF8_STRING", test::bytes_of("never")}}, true);
    // A silent PRIMARY owner reads as empty text, where the clipboard read above reports an error.
    EXPECT_EQ(x11_read_primary(), "");
}

TEST_F(X11Selections, AnOwnerThatStopsMidTransferFailsTheRead)
{
    ForeignOwner owner(display(), "CLIPBOARD",
                       {{"UTF8_STRING", test::bytes_of(pattern_text(500 * 1024)), Reply::StallIncr}});
    const auto read = x11_read_clipboard();
    ASSERT_FALSE(read);
    // The check accepts whatever kind counts as a timeout, since the transfer had begun and the
    // failure need not be the one for an owner that gave no answer.
    EXPECT_TRUE(is_timeout(read.error().kind)) << read.error().text;
}

TEST_F(X11Selections, AConversionStopsAtTheByteCapInOnePropertyOrByIncr)
{
    // The cap is 64 MiB; a small one shows the same rule without moving that much through the server.
    constexpr std::size_t kCap = 1024 * 1024;
    struct Case {
        const char* name;
        std::size_t size;
        Reply reply;
        bool fits;
    };
    // The cap is inclusive: 1048576 bytes pass and 1048577 fail. Both ways of sending are tried,
    // because one property can show its full size at once while an incremental transfer has to be
    // added up.
    const Case cases[] = {
        {"one property at the cap", kCap, Reply::OneProperty, true},
        {"one property above it", kCap + 1, Reply::OneProperty, false},
        {"incr at the cap", kCap, Reply::Data, true},
        {"incr above it", kCap + 1, Reply::Data, false},
    };
    for (const Case& c : cases) {
        const Bytes data = pattern_bytes(c.size, 6);
        ForeignOwner owner(display(), "CLIPBOARD", {{"UTF8_STRING", data, c.reply}});
        auto reader = open_selection_reader();
        ASSERT_TRUE(reader);
        const auto converted = convert_selection(*reader, SelectionKind::Clipboard, reader->atoms.utf8_string,
                                                 std::chrono::steady_clock::now() + 30s, kCap);
        if (c.fits) {
            // There are two layers to check: the outer one says that no error occurred, the inner
            // one that data came back.
            ASSERT_TRUE(converted && *converted) << c.name;
            EXPECT_TRUE(**converted == data) << c.name;
        } else {
            ASSERT_FALSE(converted) << c.name;
            EXPECT_EQ(converted.error().kind, X11ErrorKind::TooLarge) << c.name;
            EXPECT_EQ(converted.error().text, "[Linux X11] The selection data is larger than 1 MiB") << c.name;
        }
    }
}

// The server goes away under the owner and a new one serves the session. The new
// server gets a display of its own: a freed number may be taken by a parallel test.
TEST_F(X11Selections, AfterTheXServerRestartsTheNextSetWorksThroughANewOwner)
{
    ASSERT_TRUE(x11_set_selection(SelectionKind::Clipboard, "before"));
    // Kept across the restart so that the comparison and the alive check below still refer to the
    // old owner.
    const auto first_owner = current_x11_selection_owner();
    // The environment goes before the server it describes, and the new pair is built in the
    // opposite order.
    env_.reset();
    xvfb_.reset();

    xvfb_.emplace(dir_.make_dir("again"));
    env_.emplace(xvfb_->environment());
    const auto set = x11_set_selection(SelectionKind::Clipboard, "after");
    ASSERT_TRUE(set) << set.error().text;
    // The set call itself has to notice the dead owner and replace it; nothing else in the test
    // asks for a new one.
    EXPECT_NE(current_x11_selection_owner(), first_owner);
    EXPECT_FALSE(first_owner->alive());

    SelectionRequestor peer(display());
    EXPECT_EQ(peer.text("CLIPBOARD"), "after");
    EXPECT_EQ(x11_read_clipboard(kPatient), "after");
}

TEST_F(X11Selections, WithoutAServerSetAndReadFailWithTheDisplayError)
{
    // The fixture's server is still running, so the failures below come from the missing DISPLAY
    // variable alone.
    const test::ScopedEnv no_display({{"DISPLAY", std::nullopt}});
    const auto set = x11_set_selection(SelectionKind::Clipboard, "x");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, X11ErrorKind::NoDisplay);
    // Only the start of the message is fixed here; the display error that follows it is left open.
    EXPECT_TRUE(set.error().text.starts_with("[Linux X11] Could not open X display: ")) << set.error().text;
    EXPECT_FALSE(x11_backup_clipboard());
    EXPECT_EQ(x11_read_primary(), "");

    const X11Clipboard backend;
    const auto clipboard = backend.set_clipboard_text("x");
    ASSERT_FALSE(clipboard);
    EXPECT_TRUE(clipboard.error().starts_with("[Linux X11] Could not open X display: ")) << clipboard.error();
    // The backend reports success for PRIMARY even with no display, and reading it gives empty
    // text. Only the clipboard calls pass the failure on.
    EXPECT_TRUE(backend.set_primary_text("x"));
    EXPECT_EQ(backend.read_primary_text(), "");
    EXPECT_FALSE(backend.read_clipboard_text());
}

TEST_F(X11Selections, TheBackendPutsItsTextOnBothSelectionsAndReadsItBack)
{
    const X11Clipboard backend;
    ASSERT_TRUE(backend.set_clipboard_text(kAccentAndCheck));
    SelectionRequestor peer(display());
    EXPECT_EQ(peer.text("CLIPBOARD"), kAccentAndCheck);
    EXPECT_EQ(peer.text("PRIMARY"), kAccentAndCheck);
    EXPECT_EQ(backend.read_clipboard_text(), kAccentAndCheck);
    // The backend has just put text on PRIMARY, and our own PRIMARY reads as empty here too.
    EXPECT_EQ(backend.read_primary_text(), "");

    const auto backup = backend.backup_clipboard();
    ASSERT_TRUE(backup);
    ASSERT_TRUE(backend.set_clipboard_text("pasted"));
    ASSERT_TRUE(backend.restore_clipboard(*backup));
    EXPECT_EQ(peer.text("CLIPBOARD"), kAccentAndCheck);
    // Setting clipboard text writes both selections, but a restore gives back only CLIPBOARD, so
    // PRIMARY keeps the pasted text.
    EXPECT_EQ(peer.text("PRIMARY"), "pasted");
}

// Insertion reaches the clipboards through the session's input backend.
TEST_F(X11Selections, TheX11InputBackendKeepsAndGivesBackTheClipboardAroundAPaste)
{
    // Follows the order of a real paste: save the clipboard, set the new text, then restore. The
    // backup must come before the second set, or it would save the dictated text.
    X11Backend backend;
    SelectionRequestor peer(display());
    ASSERT_TRUE(backend.set_clipboard_text(kAccentAndCheck));
    const auto backup = backend.backup_clipboard();
    ASSERT_TRUE(backup);

    ASSERT_TRUE(backend.set_clipboard_text("dictated"));
    EXPECT_EQ(peer.text("CLIPBOARD"), "dictated");
    EXPECT_EQ(backend.read_clipboard_text(), "dictated");

    ASSERT_TRUE(backend.restore_clipboard(*backup));
    EXPECT_EQ(peer.text("CLIPBOARD"), kAccentAndCheck);
    ASSERT_TRUE(backend.set_primary_text("selected"));
    EXPECT_EQ(peer.text("PRIMARY"), "selected");
}

} // namespace
} // namespace ov::platform::x11
