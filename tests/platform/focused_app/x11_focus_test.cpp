/*
 * Runs X11FocusSource against real Xvfb servers. FocusPeer is a separate client that sets window
 * properties and the input focus over its own connection; query() then has to see them through the
 * source's connection. The fixture ties together the server, the peer and a fake /proc folder. The
 * last two tests take a server away or stop it, to see that query() gives nothing, that it
 * recovers on another display and that the source can still be destroyed.
 */
#include "platform/focused_app/x11_focus.hpp"

#include "core/base/owned.hpp"

#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <signal.h>

#include <cstdlib>
#include <mutex>

namespace ov::platform::focused_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another X client: one mapped window whose properties and focus a test sets.
class FocusPeer {
public:
    explicit FocusPeer(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr))
    {
        // xcb_connect doesn't return null on failure; the error shows only here. The failed
        // connection still has to be disconnected, which connection_ does when the constructor
        // throws.
        if (xcb_connection_has_error(connection_.get()))
            throw std::runtime_error("no X server on " + display);
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
        root_ = screen->root;
        window_ = xcb_generate_id(connection_.get());
        xcb_create_window(connection_.get(), XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection_.get(), window_);
        sync();
    }

    xcb_atom_t atom(std::string_view name)
    {
        Owned<xcb_intern_atom_reply_t, std::free> reply(xcb_intern_atom_reply(
            connection_.get(),
            xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
        return reply->atom;
    }

    void set(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::string_view bytes)
    {
        // X counts the length in units of the format, not in bytes: 18 bytes at format 8 are 18
        // units, 4 bytes at format 32 are one. The format must be 8, 16 or 32.
        xcb_change_property(connection_.get(), XCB_PROP_MODE_REPLACE, window, property, type, format,
                            static_cast<std::uint32_t>(bytes.size() / (format / 8)), bytes.data());
        sync();
    }
    void set_text(xcb_atom_t property, xcb_atom_t type, std::string_view text)
    {
        set(window_, property, type, 8, text);
    }
    void set_cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t value)
    {
        set(window, property, type, 32, std::string_view(reinterpret_cast<const char*>(&value), 4));
    }
    void focus_window() { focus(window_); }
    void focus(xcb_window_t window)
    {
        // The server refuses the focus to a window that isn't viewable, which is why the
        // constructor maps it.
        xcb_set_input_focus(connection_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
    }

    xcb_window_t window() const { return window_; }
    xcb_window_t root() const { return root_; }

private:
    void sync()
    {
        // The answer itself is thrown away. It can't arrive before the server has handled the
        // earlier requests of this connection; without that wait, a query on another connection
        // could overtake a change still sitting in the buffer.
        std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
    }

    Owned<xcb_connection_t, xcb_disconnect> connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

EntryLookup no_entries()
{
    return [](std::string_view, std::span<const std::string>) { return std::optional<std::string>(); };
}

class X11Focus : public ::testing::Test {
protected:
    // Only a silent server runs out the wait, so the cases that expect an answer wait long.
    X11FocusSource::Options options(std::chrono::milliseconds wait = 10s)
    {
        // The callback holds this, so a source must be gone before the fixture is; the tests keep
        // theirs local.
        return {.display = [this] { return std::optional(xvfb_.display()); },
                .wait = wait,
                .proc_root = proc_.path(),
                .lookup = no_entries()};
    }
    void fake_process(std::uint32_t pid, const fs::path& executable)
    {
        fs::create_directories(proc_.path() / std::to_string(pid));
        // A link may point at a file that doesn't exist, so no real program is needed.
        fs::create_symlink(executable, proc_.path() / std::to_string(pid) / "exe");
    }

    // Declaration order matters: the server needs the path of logs_, peer_ needs the server's
    // display, and the atoms are asked for through peer_. Teardown runs backwards, so peer_
    // disconnects while the server is still up.
    ov::test::TempDir logs_;
    ov::test::TempDir proc_;
    ov::test::Xvfb xvfb_{logs_.path()};
    FocusPeer peer_{xvfb_.display()};
    xcb_atom_t utf8_ = peer_.atom("UTF8_STRING");
    xcb_atom_t net_wm_name_ = peer_.atom("_NET_WM_NAME");
    xcb_atom_t net_wm_pid_ = peer_.atom("_NET_WM_PID");
};

TEST_F(X11Focus, ClassPiecesTitleAndPidOfTheFocusedWindow)
{
    X11FocusSource source(options());
    EXPECT_EQ(source.query(), std::nullopt); // a fresh server's focus is PointerRoot

    // The length is spelled out because a string_view of the literal alone would end at the first
    // NUL. WM_CLASS holds two NUL-ended pieces, and the second, Firefox, gives the app id.
    peer_.set_text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("navigator\0Firefox\0", 18));
    // Neither the NULs nor the outer spaces may reach the title.
    peer_.set_text(net_wm_name_, utf8_, std::string_view("\0 Mozilla Firefox \0", 19));
    peer_.set_cardinal(peer_.window(), net_wm_pid_, XCB_ATOM_CARDINAL, 0);
    peer_.focus_window();
    const auto app = source.query();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->class_names, (std::vector<std::string>{"navigator", "Firefox"}));
    EXPECT_EQ(app->app_id, "firefox");
    EXPECT_EQ(app->display_name, "Firefox");
    EXPECT_EQ(app->title, "Mozilla Firefox");
    EXPECT_EQ(app->pid, 0u); // kept as the window reports it
    EXPECT_EQ(app->executable, std::nullopt);
}

TEST_F(X11Focus, KeySourcesInTheirOrder)
{
    X11FocusSource source(options());
    peer_.focus_window();

    // The quotes and the empty second piece drop out, and the last dotted part of what remains
    // gives "tool".
    peer_.set_text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("\"org.example.Tool\"\0\0", 20));
    auto app = source.query();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->class_names, std::vector<std::string>{"org.example.Tool"});
    EXPECT_EQ(app->app_id, "tool");
    EXPECT_EQ(app->display_name, "Tool");
    EXPECT_EQ(app->title, std::nullopt);

    // No class: the executable of the window's process, then the title.
    peer_.set_text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, "");
    peer_.set_text(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "  Old Title ");
    peer_.set_cardinal(peer_.window(), net_wm_pid_, XCB_ATOM_CARDINAL, 4321);
    fake_process(4321, "/usr/bin/Foo");
    app = source.query();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->executable, "foo");
    EXPECT_EQ(app->app_id, "foo");
    EXPECT_EQ(app->title, "Old Title"); // WM_NAME when _NET_WM_NAME is absent
    EXPECT_EQ(app->pid, 4321u);

    // proc_ has no folder for 999, so the executable stays unknown and the title is next in line:
    // "Old Title" becomes "old-title".
    peer_.set_cardinal(peer_.window(), net_wm_pid_, XCB_ATOM_CARDINAL, 999);
    app = source.query();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->executable, std::nullopt);
    EXPECT_EQ(app->app_id, "old-title");
    EXPECT_EQ(app->display_name, "Old Title");
}

TEST_F(X11Focus, TheActiveWindowOfTheRootWinsUnlessTheFocusIsPointerRoot)
{
    X11FocusSource source(options());
    FocusPeer other(xvfb_.display());
    other.set_text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("term\0XTerm\0", 11));
    peer_.set_text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("edit\0Editor\0", 12));
    const xcb_atom_t active = peer_.atom("_NET_ACTIVE_WINDOW");
    peer_.set_cardinal(peer_.root(), active, XCB_ATOM_WINDOW, other.window());
    peer_.focus_window();
    // The input focus is on the Editor window, so xterm can only have come from the root's
    // property.
    EXPECT_EQ(source.query()->app_id, "xterm");

    // Window 0 means none, so the source falls back to the input focus.
    peer_.set_cardinal(peer_.root(), active, XCB_ATOM_WINDOW, 0);
    EXPECT_EQ(source.query()->app_id, "editor");

    peer_.set_cardinal(peer_.root(), active, XCB_ATOM_WINDOW, other.window());
    // The property still names a usable window, so PointerRoot alone empties the answer.
    peer_.focus(XCB_INPUT_FOCUS_POINTER_ROOT);
    EXPECT_EQ(source.query(), std::nullopt);
}

TEST_F(X11Focus, TheCallAfterABrokenConnectionConnectsAgain)
{
    auto first = std::make_unique<ov::test::Xvfb>(logs_.path());
    std::mutex mutex;
    std::string display = first->display();
    // mutex and display are declared before source and so outlive it. The lock is there because a
    // worker thread may run the callback while the test changes the string.
    X11FocusSource source({.display =
                               [&] {
                                   std::lock_guard lock(mutex);
                                   return std::optional(display);
                               },
                           .wait = 10s,
                           .proc_root = proc_.path(),
                           .lookup = no_entries()});
    EXPECT_EQ(source.query(), std::nullopt); // connected; the focus is PointerRoot
    first.reset();                           // that server goes away
    {
        std::lock_guard lock(mutex);
        display = xvfb_.display();
    }
    peer_.set_text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("gedit\0Gedit\0", 12));
    peer_.focus_window();
    // gedit already has the focus on the new server, so an empty answer shows that this call still
    // used the old connection.
    EXPECT_EQ(source.query(), std::nullopt); // finds the old connection broken
    const auto app = source.query();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->app_id, "gedit");
}

TEST_F(X11Focus, ASilentServerGivesNothingAndTheSourceStillEnds)
{
    auto source = std::make_unique<X11FocusSource>(options(100ms));
    peer_.set_text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("a\0A\0", 4));
    peer_.focus_window();
    // Connected once before the server falls silent; the short wait may run out first on a busy machine.
    ASSERT_TRUE(ov::test::wait_until([&] { return source->query().has_value(); }));
    ::kill(xvfb_.pid(), SIGSTOP);
    // SIGSTOP leaves the socket open, so no error arrives and only the 100 ms wait ends the query.
    // These checks are EXPECT, not ASSERT, so that a failure still reaches the SIGCONT below.
    EXPECT_EQ(source->query(), std::nullopt);
    EXPECT_EQ(source->query(), std::nullopt); // queued behind the stuck worker
    // Happens while the server is still stopped: a destructor that waited for a reply would hang
    // here.
    source.reset();                           // wakes the stuck workers and joins them
    ::kill(xvfb_.pid(), SIGCONT);
}

} // namespace
} // namespace ov::platform::focused_app
