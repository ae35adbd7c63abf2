// An X client that takes the keyboard focus and writes, one line each, every
// key it receives and every character that key produces, read through the
// server's own keymap with xkbcommon-x11:
//   ready <window>          mapped and focused
//   press <keysym>          a key went down (its symbol under the modifiers held)
//   release <keysym>
//   text U+XXXX             a character the press produced, or one of the
//                           clipboard's text that Ctrl+V or Shift+Insert pasted
//   keymap                  the server's keymap changed and was read again
// Usage: orvane-key-recorder [--no-focus]

#include "core/base/owned.hpp"
#include "platform/x11/xcb_xkb.hpp"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ov::Owned;
using Connection = Owned<xcb_connection_t, xcb_disconnect>;
using Context = Owned<xkb_context, xkb_context_unref>;
using Keymap = Owned<xkb_keymap, xkb_keymap_unref>;
using State = Owned<xkb_state, xkb_state_unref>;
// xcb allocates replies and events with malloc and leaves them to the caller, hence std::free.
template <class T>
using Reply = Owned<T, std::free>;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "orvane-key-recorder: %s\n", what);
    std::exit(1);
}

// The context and connection are borrowed and must outlive this; the keymap and state are owned
// and replaced together by load().
struct Keyboard {
    xkb_context* context;
    xcb_connection_t* connection;
    std::int32_t device;
    Keymap keymap;
    State state;

    void load()
    {
        // The old state holds its own reference to the old keymap, so the keymap can be replaced
        // first; the new state must then be built from the new one.
        keymap.reset(xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap)
            fail("could not read the keymap");
        state.reset(xkb_x11_state_new_from_device(keymap.get(), connection, device));
        if (!state)
            fail("could not read the keyboard state");
    }

    // The modifiers and group the event carries, so that the reading never lags behind the server.
    void use_event_state(std::uint16_t event_state)
    {
        // In a core key event the low eight bits are the modifiers and bits 13 and 14 the group,
        // with the pointer buttons between them masked out. 0x2004 gives modifier mask 0x04
        // (Control) and group 1. The modifiers go in as depressed and the group as the locked
        // layout, each call replacing the whole previous state.
        xkb_state_update_mask(state.get(), event_state & 0xff, 0, 0, 0, 0, (event_state >> 13) & 0x3);
    }
};

// The name depends on the state set just before, so one key can be logged under two names: "press
// A", then "release a" if Shift was let go first. A key with no symbol, or with several, prints as
// NoSymbol.
void print_key(const char* what, Keyboard& keyboard, xcb_keycode_t code)
{
    char name[64] = "NoSymbol";
    xkb_keysym_get_name(xkb_state_key_get_one_sym(keyboard.state.get(), code), name, sizeof name);
    std::printf("%s %s\n", what, name);
}

xcb_atom_t intern(xcb_connection_t* connection, const char* name)
{
    // The 0 asks the server to create the atom if it does not exist yet, so a missing reply means
    // a real failure.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (!reply)
        fail("could not intern an atom");
    return reply->atom;
}

// Every character of UTF-8 text on a line of its own.
void print_text(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        // The lead byte tells the length of the sequence, and the mask on the next line keeps its
        // payload bits. For c3 a9 the length is 2, c3 & 1f gives 3, and (3 << 6) | 29 gives e9,
        // printed as U+00E9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        std::uint32_t c = length == 1 ? lead : lead & (0x3f >> (length - 1));
        // The second condition keeps a sequence cut off at the end of the data from being read
        // past the buffer.
        for (std::size_t k = 1; k < length && i + k < size; ++k)
            c = (c << 6) | (bytes[i + k] & 0x3f);
        std::printf("text U+%04X\n", c);
        i += length;
    }
}

// Pasting takes two steps: request() asks the selection's owner to convert the text, and
// received() reads it once the owner's notification reaches the event loop. `connection` has to
// stay the first member, because the atoms' initializers use it.
struct Clipboard {
    xcb_connection_t* connection;
    xcb_window_t window;
    xcb_atom_t clipboard = intern(connection, "CLIPBOARD");
    xcb_atom_t utf8 = intern(connection, "UTF8_STRING");
    // The property on the recorder's own window into which the owner puts the converted text.
    xcb_atom_t property = intern(connection, "ORVANE_RECORDER_PASTE");

    bool is_paste(xkb_keysym_t keysym, std::uint16_t state) const
    {
        const bool control = state & XCB_MOD_MASK_CONTROL;
        const bool shift = state & XCB_MOD_MASK_SHIFT;
        // Both cases of the letter count, since Shift or Caps Lock turns the symbol into V while
        // Control is held.
        return ((keysym == XKB_KEY_v || keysym == XKB_KEY_V) && control) || (keysym == XKB_KEY_Insert && shift);
    }
    void request(xcb_timestamp_t time) const
    {
        // `time` is that of the key press, which lets the owner judge the request by when the user
        // acted. The flush sends it before the event loop blocks again.
        xcb_convert_selection(connection, window, clipboard, utf8, property, time);
        xcb_flush(connection);
    }
    void received(const xcb_selection_notify_event_t& notify) const
    {
        // No property means that the selection has no owner or that the owner refused the
        // conversion; nothing is logged then.
        if (notify.property == XCB_ATOM_NONE)
            return;
        // The 1 deletes the property once it has been read to its end, leaving it free for the
        // next paste. The length is counted in four-byte units, so 1 << 20 allows up to 4 MiB.
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, window, notify.property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
            nullptr));
        if (reply)
            print_text(static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }
};

// Waiting for the reply is a round trip: the server handles requests in order, so a focus change
// sent earlier on this connection has been processed by the time the answer is made.
bool focused(xcb_connection_t* connection, xcb_window_t window)
{
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return reply && reply->focus == window;
}

} // namespace

int main(int argc, char** argv)
{
    // Output to a file would otherwise be fully buffered, and whoever polls the log would not see
    // a line until much later.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool take_focus = !(argc > 1 && std::strcmp(argv[1], "--no-focus") == 0);

    Connection connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()))
        fail("no X display");
    std::uint8_t xkb_event = 0;
    // `xkb_event` receives the extension's first event number, which is assigned by the server and
    // is compared with each event's type in the loop below.
    if (!xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkb_event, nullptr))
        fail("no XKB");
    Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
    // The keymap and state start out null and are unusable until load() has filled them.
    Keyboard keyboard{context.get(), connection.get(), device, nullptr, nullptr};
    keyboard.load();

    // Both kinds of event are needed: a new keyboard description and a change to parts of the
    // current map are announced separately, and either makes the loaded keymap stale.
    const std::uint16_t map_events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const std::uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                    XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                    XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                    XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events(connection.get(), static_cast<xcb_xkb_device_spec_t>(device), map_events, 0, map_events,
                          map_parts, map_parts, nullptr);

    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    const xcb_window_t window = xcb_generate_id(connection.get());
    // The values must follow the order of the mask bits given to xcb_create_window, with the
    // background pixel before the event mask. The structure events bring the map notification that
    // the loop waits for.
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                                             XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 320, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(connection.get(), window);
    xcb_flush(connection.get());

    // Its atoms are interned here by round trips; events that arrive meanwhile stay queued for the
    // loop.
    const Clipboard clipboard{connection.get(), window};
    bool ready = false;
    // Each event is freed at the end of its turn. The wait returns null when the connection
    // breaks, which ends the loop and the program.
    while (Reply<xcb_generic_event_t> event{xcb_wait_for_event(connection.get())}) {
        // The top bit marks events sent by another client, as the selection notification from a
        // clipboard owner is, so it is masked off before comparing.
        const std::uint8_t type = event->response_type & 0x7f;
        // The focus can only be given to a viewable window, so it is set after the map
        // notification and not right after the map request. `ready` keeps a later remapping from
        // repeating this.
        if (type == XCB_MAP_NOTIFY && !ready) {
            if (take_focus) {
                xcb_set_input_focus(connection.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
                if (!focused(connection.get(), window))
                    fail("the focus did not move to the recorder");
            }
            ready = true;
            // Printed only once the focus is confirmed, if it was asked for, so keys sent after
            // this line is seen are not lost. The starter parses the number as the window id.
            std::printf("ready %u\n", window);
        } else if (type == XCB_KEY_PRESS) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            // The state in the event is the one from before this key acted, so pressing Shift does
            // not yet count as Shift being held.
            keyboard.use_event_state(key->state);
            print_key("press", keyboard, key->detail);
            const xkb_keysym_t keysym = xkb_state_key_get_one_sym(keyboard.state.get(), key->detail);
            // A paste chord logs no character of its own; the text lines follow when the selection
            // arrives. For other keys a result of 0 means no character, so Shift_L gives a press
            // line alone.
            if (clipboard.is_paste(keysym, key->state))
                clipboard.request(key->time);
            else if (const std::uint32_t c = xkb_state_key_get_utf32(keyboard.state.get(), key->detail))
                std::printf("text U+%04X\n", c);
        } else if (type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
            keyboard.use_event_state(key->state);
            print_key("release", keyboard, key->detail);
        } else if (type == XCB_SELECTION_NOTIFY) {
            clipboard.received(*reinterpret_cast<const xcb_selection_notify_event_t*>(event.get()));
        } else if (type == xkb_event) {
            // The XKB events share one response type and keep xkbType at the same offset, so this
            // cast serves to tell them apart whichever one arrived.
            const auto* xkb = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event.get());
            if (xkb->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb->xkbType == XCB_XKB_MAP_NOTIFY) {
                // Reloaded before the line is printed, so a reader that sees "keymap" knows that
                // the keys after it are read with the new map.
                keyboard.load();
                std::printf("keymap\n");
            }
        }
    }
    return 0;
}
