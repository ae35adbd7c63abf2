/*
 * Checks the clipboard backend against a real headless sway, with wl-copy, wl-paste and xclip run
 * as separate programs in the role of other clients. Content is put in from one side and read back
 * from the other, so ownership and data really pass through the compositor or the X server. The
 * first fixture has Wayland alone and makes its backend in SetUp; the second adds an X display,
 * and its tests make their own backends because the session description decides which of the two
 * clipboards is used. Both need root and are skipped without it.
 */
#include "platform/x11/clipboard_formats.hpp"
#include "platform/wayland/wayland_backend.hpp"
#include "platform/wayland/wl_clipboard.hpp"
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/environment.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <optional>
#include <random>

namespace ov::platform::wayland {
namespace {

using namespace std::chrono_literals;

// The same seed gives the same bytes on each run. They take any value, zero bytes and invalid
// UTF-8 included, so treating an image as text on the way would change it.
std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

Bytes bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// For calls that must succeed: the real limits are short enough for a loaded machine to miss.
constexpr WlClipboardLimits kRelaxed{10s, 10s, 10s, 10s};

WaylandBackend& relaxed(WaylandBackend& backend)
{
    backend.clipboard().set_limits(kRelaxed);
    return backend;
}

// Headless sway with wl-copy and wl-paste as the other clients.
class WaylandClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, so the body may rely on rig_ and backend_
        // being set.
        if (::geteuid() != 0)
            GTEST_SKIP() << "sway runs as the unprivileged user, which needs root to switch to";
        // The rig comes first: session() asks it for the display name of the running compositor.
        rig_.emplace(test::RigParts{.wayland = true});
        backend_.emplace(session());
        relaxed(*backend_);
    }

    // No X display is named, which leaves data-control as the one way to the clipboard.
    SessionInfo session() const
    {
        SessionInfo session;
        session.session_type = "wayland";
        session.desktop = "sway";
        session.wayland_display = rig_->wayland().wayland_display();
        session.is_wayland = true;
        session.desktop_kind = DesktopKind::Sway;
        return session;
    }

    // Without --no-newline, wl-paste would end text with a line break of its own and the exact
    // comparisons would not hold.
    test::RunResult wl_paste(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"wl-paste", "--no-newline"});
        return test::run_program(args, rig_->environment(), 10s);
    }

    // Another client takes the clipboard with `bytes` as `type`, and keeps it until the test ends.
    void someone_copies(const std::string& type, const std::string& bytes, bool primary = false)
    {
        // By default wl-copy moves to the background once it has its data. In the foreground, the
        // child process held in peers_ is itself the owner of the selection.
        std::vector<std::string> argv{"wl-copy", "--foreground", "--type", type};
        if (primary)
            argv.push_back("--primary");
        peers_.emplace_back(test::ChildProcess::Options{.argv = argv, .env = rig_->environment(), .stdin_data = bytes});
        // Until then the earlier owner (ourselves, perhaps) may still answer.
        ASSERT_TRUE(test::wait_until([&] {
            auto pasted = wl_paste(primary ? std::vector<std::string>{"--type", type, "--primary"}
                                           : std::vector<std::string>{"--type", type});
            return pasted.exit_code == 0 && pasted.output == bytes;
        }));
    }

    std::optional<test::DesktopRig> rig_;
    std::optional<WaylandBackend> backend_;
    // Members are destroyed in reverse order, so these programs and then the backend go before the
    // compositor they are connected to.
    std::list<test::ChildProcess> peers_;
};

TEST_F(WaylandClipboard, BackupSetAndRestoreBringBackEarlierContentByteForByte)
{
    struct Case {
        std::string type;
        std::string bytes;
    };
    // 200,000 bytes are more than a Linux pipe holds by default, so the image has to cross in
    // several reads and writes. The text has characters of two and three bytes and a line break.
    const Case cases[] = {
        {"image/png", random_bytes(200'000, 1)},
        {"text/plain;charset=utf-8", "earlier text \xC3\xA9\xE2\x9C\x93 with a line\nbreak"},
    };
    for (const auto& [type, bytes] : cases) {
        SCOPED_TRACE(type);
        someone_copies(type, bytes);

        auto backup = backend_->backup_clipboard();
        ASSERT_TRUE(backup);
        // The backup may list further types that the other client offers, so the one copied is
        // looked up by name.
        const auto saved = std::ranges::find(backup->items, type, &ClipboardItem::format);
        ASSERT_NE(saved, backup->items.end());
        EXPECT_EQ(saved->data, bytes_of(bytes));

        // Takes the clipboard away from the other client. From here on the earlier content exists
        // in the backup alone.
        ASSERT_TRUE(backend_->set_clipboard_text("the dictated text"));
        EXPECT_EQ(wl_paste({}).output, "the dictated text");
        // This process owns the selection now, so here it reads back its own offer.
        EXPECT_EQ(backend_->read_clipboard_text(), "the dictated text");

        ASSERT_TRUE(backend_->restore_clipboard(*backup));
        auto restored = wl_paste({"--type", type});
        EXPECT_EQ(restored.exit_code, 0);
        // Compared as a plain truth value, so that a mismatch prints a size and not 200,000 bytes
        // of binary data.
        EXPECT_TRUE(restored.output == bytes) << "restored " << restored.output.size() << " bytes";
    }
}

TEST_F(WaylandClipboard, PrimarySelectionIsSetAndRead)
{
    ASSERT_TRUE(backend_->set_primary_text("selected by us"));
    EXPECT_EQ(wl_paste({"--primary"}).output, "selected by us");
    // The regular clipboard stays as it was.
    EXPECT_NE(wl_paste({}).exit_code, 0);

    someone_copies("text/plain;charset=utf-8", "selected elsewhere", true);
    EXPECT_EQ(backend_->read_primary_text(), "selected elsewhere");
}

TEST_F(WaylandClipboard, EmptyClipboardReadsAsEmptyTextBacksUpAsNothingAndRestoresNothing)
{
    EXPECT_EQ(backend_->read_clipboard_text(), "");
    EXPECT_EQ(backend_->read_primary_text(), "");
    const auto backup = backend_->backup_clipboard();
    ASSERT_TRUE(backup);
    EXPECT_TRUE(backup->items.empty());

    EXPECT_TRUE(backend_->restore_clipboard(*backup));
    // Items without data are dropped. Both are empty here, so nothing is left to offer, and that
    // counts as success.
    EXPECT_TRUE(backend_->restore_clipboard(ClipboardBackup{{{"image/png", {}}, {"text/plain", {}}}}));
    EXPECT_NE(wl_paste({"--list-types"}).exit_code, 0) << "nothing may have been offered";
}

TEST_F(WaylandClipboard, CallsToAPausedCompositorTimeOutAndGiveTheirPlacesBackAtOnce)
{
    auto& clipboard = backend_->clipboard();
    // Undoes the relaxed limits from SetUp: the calls below are meant to run out of time, and
    // soon.
    clipboard.set_limits({});
    {
        // The compositor stays paused for as long as this object lives, which is until the end of
        // the inner block.
        auto frozen = rig_->wayland().pause();

        // A write reports one general message for whatever went wrong, while a read passes on the
        // text of the failed call.
        EXPECT_EQ(backend_->set_clipboard_text("never arrives"),
                  std::unexpected(std::string("Failed to write to clipboard on Wayland (data-control unavailable or "
                                              "failed)")));
        EXPECT_EQ(backend_->read_clipboard_text(), std::unexpected(std::string("data-control paste timed out")));
        auto listed = wl_clipboard_list(clipboard);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().kind, WlClipboardFailure::TimedOut);
        EXPECT_EQ(listed.error().text, "data-control list timed out");
        EXPECT_EQ(backend_->read_primary_text(), "") << "the primary selection never fails";
        // Nobody waits for those calls any more: they end while the compositor is still paused,
        // so a compositor that hangs never leaves later calls refused.
        EXPECT_TRUE(test::wait_until([&] { return clipboard.clipboard_calls_in_flight() == 0; }, 30s))
            << clipboard.clipboard_calls_in_flight() << " calls still out";
        // A backup still answers: neither the list nor the text could be read.
        EXPECT_EQ(backend_->backup_clipboard(), ClipboardBackup{});
    }

    ASSERT_TRUE(test::wait_until([&] { return clipboard.clipboard_calls_in_flight() == 0; }));
    // The compositor answers again, so the calls that follow have to succeed and get the long
    // limits back.
    clipboard.set_limits(kRelaxed);
    ASSERT_TRUE(backend_->set_clipboard_text("after the pause"));
    EXPECT_EQ(backend_->read_clipboard_text(), "after the pause");
    EXPECT_EQ(wl_paste({}).output, "after the pause");
}

// A Wayland session with an X display, as XWayland gives one: Xvfb stands in for it.
class WaylandClipboardWithX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "sway runs as the unprivileged user, which needs root to switch to";
        rig_.emplace(test::RigParts{.display = true, .wayland = true});
        env_.emplace(rig_->environment());
    }

    // native_wayland_ui tells whether the application's own windows are Wayland ones. When false,
    // the backend also uses the X clipboard of the display named here; when true, it leaves X11
    // alone.
    SessionInfo session(DesktopKind kind, bool native_wayland_ui = false) const
    {
        SessionInfo session;
        session.session_type = "wayland";
        session.wayland_display = rig_->wayland().wayland_display();
        session.display = rig_->display().display();
        session.is_wayland = true;
        session.native_wayland_ui = native_wayland_ui;
        session.desktop_kind = kind;
        return session;
    }

    // The fixed arguments read CLIPBOARD as text; a caller adds "-t" and a target to ask for
    // another format.
    test::RunResult xclip(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"xclip", "-o", "-selection", "clipboard"});
        return test::run_program(args, rig_->environment(), 20s);
    }

    test::RunResult wl_paste() const
    {
        return test::run_program({"wl-paste", "--no-newline"}, rig_->environment(), 10s);
    }

    // An X11 client owns CLIPBOARD with `bytes` as `target` until the test ends.
    void x11_client_copies(const std::string& target, const std::string& bytes)
    {
        // With -quiet, xclip stays in the foreground, so the child process remains the owner that
        // answers requests.
        peers_.emplace_back(
            test::ChildProcess::Options{.argv = {"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"},
                                        .env = rig_->environment(),
                                        .stdin_data = bytes});
        // The new owner needs a moment to take the selection. TARGETS lists the formats it offers,
        // so the wait ends once the wanted one is among them.
        ASSERT_TRUE(test::wait_until([&] {
            auto targets = xclip({"-t", "TARGETS"});
            return targets.exit_code == 0 && targets.output.find(target) != std::string::npos;
        }));
    }

    std::optional<test::DesktopRig> rig_;
    std::optional<test::ScopedEnv> env_;
    std::list<test::ChildProcess> peers_;
};

TEST_F(WaylandClipboardWithX11, X11WindowsSetBothClipboardsAndKeepTheBackupOnX11)
{
    WaylandBackend backend(session(DesktopKind::Sway));
    relaxed(backend);
    const std::string image = random_bytes(50'000, 5);
    x11_client_copies("image/png", image);

    // Only X11 holds the image: the compositor has no XWayland to carry it across.
    auto backup = backend.backup_clipboard();
    ASSERT_TRUE(backup);
    const auto saved = std::ranges::find(backup->items, "image/png", &ClipboardItem::format);
    ASSERT_NE(saved, backup->items.end());
    EXPECT_EQ(saved->data, bytes_of(image));

    ASSERT_TRUE(backend.set_clipboard_text("on both"));
    EXPECT_EQ(xclip({}).output, "on both");
    EXPECT_EQ(wl_paste().output, "on both");

    // The backup held an image that came from X11, and it is on X11 that it must be found again.
    ASSERT_TRUE(backend.restore_clipboard(*backup));
    EXPECT_TRUE(xclip({"-t", "image/png"}).output == image);
}

TEST_F(WaylandClipboardWithX11, OnKdeTheDataControlBackupGoesBackThroughX11UnderX11TextNames)
{
    // Both desktops follow the same path. Each round makes its own backend on the shared rig.
    for (const auto kind : {DesktopKind::Kde, DesktopKind::Cosmic}) {
        SCOPED_TRACE(to_string(kind));
        WaylandBackend backend(session(kind));
        relaxed(backend);
        // Goes to data-control directly and not through the backend, so the X clipboard gets none
        // of the three formats. Three items in the backup therefore show that it was read from the
        // Wayland side.
        ASSERT_TRUE(wl_clipboard_copy(backend.clipboard(), x11::SelectionKind::Clipboard,
                                      {{"text/plain", bytes_of("plain")},
                                       {"text/plain;charset=utf-8", bytes_of("utf-8 \xE2\x9C\x93")},
                                       {"text/html", bytes_of("<b>html</b>")}}));

        auto backup = backend.backup_clipboard();
        ASSERT_TRUE(backup);
        EXPECT_EQ(backup->items.size(), 3u);

        ASSERT_TRUE(backend.set_clipboard_text("dictated"));
        ASSERT_TRUE(backend.restore_clipboard(*backup));
        // Going back through X11, "text/plain" is offered as TEXT and "text/plain;charset=utf-8"
        // as UTF8_STRING, while "text/html" keeps its name. The two texts differ, so the reads
        // below show that they were not swapped.
        EXPECT_EQ(xclip({"-t", "TARGETS"}).output, "TARGETS\nTEXT\nUTF8_STRING\ntext/html\n");
        EXPECT_EQ(xclip({"-t", "TEXT"}).output, "plain");
        EXPECT_EQ(xclip({"-t", "UTF8_STRING"}).output, "utf-8 \xE2\x9C\x93");
        EXPECT_EQ(xclip({"-t", "text/html"}).output, "<b>html</b>");
    }
}

TEST_F(WaylandClipboardWithX11, NativeWaylandWindowsUseDataControlAlone)
{
    WaylandBackend backend(session(DesktopKind::Sway, true));
    relaxed(backend);
    ASSERT_TRUE(backend.set_clipboard_text("wayland only"));
    EXPECT_EQ(wl_paste().output, "wayland only");
    // xclip may well fail here, as nothing was put on X11. What counts is that the text did not
    // get there.
    EXPECT_NE(xclip({}).output, "wayland only");

    const ClipboardBackup earlier{{{"text/html", bytes_of("<i>earlier</i>")}}};
    ASSERT_TRUE(backend.restore_clipboard(earlier));
    EXPECT_EQ(test::run_program({"wl-paste", "--no-newline", "--type", "text/html"}, rig_->environment(), 10s).output,
              "<i>earlier</i>");
}

TEST_F(WaylandClipboardWithX11, WhenDataControlFailsX11CarriesTheTextAlone)
{
    auto broken = session(DesktopKind::Sway);
    // Nothing listens at this path, so connecting to the compositor fails while the X display
    // keeps working.
    broken.wayland_display = (rig_->root() / "no-compositor").string();
    WaylandBackend backend(broken);
    relaxed(backend);

    ASSERT_TRUE(backend.set_clipboard_text("through X11")) << "one of the two ways is enough";
    EXPECT_EQ(xclip({}).output, "through X11");
    // The read falls back to X11 as well, where this process has just put the text.
    EXPECT_EQ(backend.read_clipboard_text(), "through X11");

    EXPECT_TRUE(backend.set_primary_text("primary through X11"));
    EXPECT_EQ(test::run_program({"xclip", "-o", "-selection", "primary"}, rig_->environment(), 20s).output,
              "primary through X11");
    // The process's own PRIMARY reads as empty; another client's is read.
    peers_.emplace_back(test::ChildProcess::Options{.argv = {"xclip", "-quiet", "-selection", "primary", "-i"},
                                                    .env = rig_->environment(),
                                                    .stdin_data = "selected elsewhere"});
    // Until xclip has taken PRIMARY this process still owns it and the read gives an empty text,
    // so the read is repeated.
    EXPECT_TRUE(test::wait_until([&] { return backend.read_primary_text() == "selected elsewhere"; }));
}

} // namespace
} // namespace ov::platform::wayland
