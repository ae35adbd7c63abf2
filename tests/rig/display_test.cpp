/*
 * Connects to the rig's virtual X server as an ordinary xcb client and checks its extensions, its
 * screen size and that a window really becomes visible. Requests are buffered and replies are
 * fetched later through a cookie. Replies and events are malloc'ed by xcb, so FreeReply releases
 * them, while the screen data belongs to the connection and must not be freed.
 */
#include "support/desktop_rig.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace ov::test {
namespace {

// xcb_connect() returns a connection object even when it fails, and that one has to be
// disconnected too.
struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};

TEST(RigDisplay, ServerHasTheExtensionsTheProductUses)
{
    DesktopRig rig({.display = true});
    XcbConnection conn(xcb_connect(rig.display().display().c_str(), nullptr));
    ASSERT_FALSE(xcb_connection_has_error(conn.get()));

    for (const char* name : {"XKEYBOARD", "XTEST", "XFIXES", "SHAPE", "XInputExtension"}) {
        auto cookie = xcb_query_extension(conn.get(), static_cast<uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_query_extension_reply_t, FreeReply> reply(
            xcb_query_extension_reply(conn.get(), cookie, nullptr));
        ASSERT_TRUE(reply);
        // The server replies for an unknown extension as well, so the reply alone proves nothing;
        // `present` does.
        EXPECT_TRUE(reply->present) << name;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
    EXPECT_EQ(screen->width_in_pixels, 1920);
    EXPECT_EQ(screen->height_in_pixels, 1080);
    EXPECT_EQ(screen->root_depth, 24);
}

TEST(RigDisplay, WindowMapsOnTheVirtualDisplay)
{
    DesktopRig rig({.display = true});
    XcbConnection conn(xcb_connect(rig.display().display().c_str(), nullptr));
    ASSERT_FALSE(xcb_connection_has_error(conn.get()));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;

    const xcb_window_t window = xcb_generate_id(conn.get());
    // Selected at creation, because a MapNotify sent before the client asks for such events would
    // be lost.
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(conn.get(), XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(conn.get(), window);
    // Without the flush the requests could stay in the client's buffer while the loop below waits
    // for their effect.
    xcb_flush(conn.get());

    bool mapped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<xcb_generic_event_t, FreeReply> event(xcb_poll_for_event(conn.get()));
        if (!event) {
            // A null event means either an empty queue or a broken connection; only the first is
            // worth waiting on.
            ASSERT_FALSE(xcb_connection_has_error(conn.get()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The top bit marks events sent by another client and is masked off: 0x93 & 0x7f is 0x13,
        // or 19, which is MapNotify.
        mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
    }
    EXPECT_TRUE(mapped);

    auto attributes = xcb_get_window_attributes(conn.get(), window);
    std::unique_ptr<xcb_get_window_attributes_reply_t, FreeReply> reply(
        xcb_get_window_attributes_reply(conn.get(), attributes, nullptr));
    ASSERT_TRUE(reply);
    // Viewable means that the window and all its ancestors are mapped.
    EXPECT_EQ(reply->map_state, XCB_MAP_STATE_VIEWABLE);
}

} // namespace
} // namespace ov::test
