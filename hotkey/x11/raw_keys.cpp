/*
 * Reads raw key and button events from the X server through XInput2 and sends them on as key
 * messages. `start_x11_backend` connects, checks the extension, lists the XTEST devices, selects
 * raw events on the root window and hands the connection to an `X11Session`, whose thread runs
 * `run_x11_key_events`. There an event passes the device filter and then `raw_key_message`, which
 * maps X codes to key messages. The thread ends on a stop request, a broken connection or a failed
 * send, and the `running` flag, where given, is cleared with it.
 */
#include "hotkey/x11/raw_keys.hpp"

#include "core/async/named_thread.hpp"
#include "hotkey/x11/event_wait.hpp"

#include <xcb/xinput.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace ov::hotkey::x11 {

namespace {

template <class T>
using Reply = Owned<T, std::free>;
using Connection = Owned<xcb_connection_t, xcb_disconnect>;

// The flag XInput2 sets on a press made by auto-repeat.
constexpr std::uint32_t kKeyRepeat = 1u << 16;
// Each bit is 1 shifted by the event number: 13 to 16 give 0x2000, 0x4000, 0x8000 and 0x10000,
// together 0x1E000.
constexpr std::uint32_t kRawMask = 1u << XCB_INPUT_RAW_KEY_PRESS | 1u << XCB_INPUT_RAW_KEY_RELEASE |
                                   1u << XCB_INPUT_RAW_BUTTON_PRESS | 1u << XCB_INPUT_RAW_BUTTON_RELEASE;
static_assert(kRawMask == 0x1E000);

HotkeyError xinput_error(std::string_view what)
{
    return HotkeyError::failed(fmt::format("XInput2: {}", what));
}

std::string request_failure(xcb_connection_t* connection, std::string_view request, const xcb_generic_error_t* error)
{
    // Without an error object the server refused nothing, so the state of the connection is
    // reported instead.
    if (error)
        return fmt::format("{} failed with X error {}", request, static_cast<int>(error->error_code));
    return fmt::format("{} got no reply (connection error {})", request, xcb_connection_has_error(connection));
}

// The ids of the server's XTEST devices, which carry synthetic input.
std::expected<std::set<std::uint16_t>, HotkeyError> xtest_devices(xcb_connection_t* connection)
{
    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_input_xi_query_device_reply_t> devices(xcb_input_xi_query_device_reply(
        connection, xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL), &raw_error));
    // xcb hands the error over as a plain pointer that the caller must free.
    Reply<xcb_generic_error_t> error(raw_error);
    if (!devices)
        return std::unexpected(xinput_error(request_failure(connection, "XIQueryDevice", error.get())));
    std::set<std::uint16_t> ignored;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem;
         xcb_input_xi_device_info_next(&it)) {
        // The name in the reply is not zero-terminated, so its length has to be passed along.
        const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                    static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
        if (name.find("XTEST") != std::string_view::npos)
            ignored.insert(it.data->deviceid);
    }
    return ignored;
}

void run_x11_key_events(const Connection& connection, const std::set<std::uint16_t>& ignored, std::uint8_t opcode,
                        const DispatchChannel::Sender& events, const XcbEventWait& wait, std::stop_token stop)
{
    while (auto event = wait.next(connection.get(), stop)) {
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
            continue;
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(*event);
        // Event numbers are counted per extension, so the type means nothing until the opcode
        // matches.
        if (generic.extension != opcode)
            continue;
        std::optional<RawKind> kind;
        switch (generic.event_type) {
        case XCB_INPUT_RAW_KEY_PRESS: kind = RawKind::KeyPress; break;
        case XCB_INPUT_RAW_KEY_RELEASE: kind = RawKind::KeyRelease; break;
        case XCB_INPUT_RAW_BUTTON_PRESS: kind = RawKind::ButtonPress; break;
        case XCB_INPUT_RAW_BUTTON_RELEASE: kind = RawKind::ButtonRelease; break;
        default: continue;
        }
        // Key and button raw events share one layout.
        const auto& raw = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(*event);
        // Events are selected on the master devices; `sourceid` names the device behind the
        // master, which is where an XTEST device shows.
        if (ignored.contains(raw.sourceid))
            continue;
        // A code without a mapping is skipped, while a failed send ends the loop and with it the
        // thread.
        if (auto message = raw_key_message(*kind, raw.detail, raw.flags); message && !events.send(*message))
            return;
    }
}

// Owns the connection, the wait object and the thread that uses both. The thread captures `this`,
// so the session must stay at one address once `start` has run.
class X11Session final : public BackendSession {
public:
    X11Session(Connection connection, std::unique_ptr<XcbEventWait> wait) noexcept
        : connection_(std::move(connection)),
          wait_(std::move(wait))
    {
    }

    std::expected<void, std::error_code> start(std::set<std::uint16_t> ignored, std::uint8_t opcode,
                                               DispatchChannel::Sender events,
                                               std::shared_ptr<std::atomic<bool>> running)
    {
        // Set before the thread exists, because the thread clears the flag when it ends: a store
        // made afterwards could overwrite that and leave the flag true with nobody reading events.
        if (running)
            running->store(true);
        auto thread = ov::core::async::NamedThread::try_start(
            "ov-hotkey-x11",
            [this, ignored = std::move(ignored), opcode, events = std::move(events), running](std::stop_token stop) {
                run_x11_key_events(connection_, ignored, opcode, events, *wait_, stop);
                if (running)
                    running->store(false);
            });
        if (!thread) {
            if (running)
                running->store(false);
            return std::unexpected(thread.error());
        }
        thread_ = std::move(*thread);
        return {};
    }

private:
    Connection connection_;
    std::unique_ptr<XcbEventWait> wait_;
    ov::core::async::NamedThread thread_; // last: stopped and joined before the connection goes
};

} // namespace

std::optional<KeyMessage> raw_key_message(RawKind kind, std::uint32_t detail, std::uint32_t flags)
{
    switch (kind) {
    case RawKind::KeyPress:
        // A held key thus gives one press. Releases enter below this test.
        if (flags & kKeyRepeat)
            return std::nullopt;
        [[fallthrough]];
    case RawKind::KeyRelease:
        // X key codes lie 8 above the ones sent on: 38 gives 30. Testing `detail < 8` first keeps
        // the unsigned subtraction from wrapping round to a huge number.
        if (detail < 8 || detail - 8 > 0xffff)
            return std::nullopt;
        return KeyMessage{static_cast<KeyCode>(detail - 8), kind == RawKind::KeyPress};
    case RawKind::ButtonPress:
    case RawKind::ButtonRelease: {
        const bool pressed = kind == RawKind::ButtonPress;
        // Buttons 1 and 3 and the wheel's 4 to 7 give no message.
        switch (detail) {
        case 2: return KeyMessage{kMouseMiddle, pressed};
        case 8: return KeyMessage{kMouseSide, pressed};
        case 9: return KeyMessage{kMouseExtra, pressed};
        default: return std::nullopt;
        }
    }
    }
    return std::nullopt;
}

std::expected<std::unique_ptr<BackendSession>, HotkeyError> start_x11_backend(DispatchChannel::Sender events,
                                                                              RawKeyOptions options)
{
    int screen_number = 0;
    Connection connection(xcb_connect(nullptr, &screen_number));
    if (const int code = xcb_connection_has_error(connection.get()))
        return std::unexpected(HotkeyError::failed(
            fmt::format("X11 connect: {}", code == XCB_CONN_CLOSED_PARSE_ERR
                                               ? "the display name is missing or invalid"
                                               : fmt::format("the X server could not be reached (error {})", code))));
    xcb_connection_t* const c = connection.get();

    const auto* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (!extension || !extension->present)
        return std::unexpected(xinput_error("the X server has no XInputExtension"));
    xcb_generic_error_t* raw_error = nullptr;
    // A client states its XInput2 version before its other requests. From 2.1 on, raw events
    // arrive even while another client holds a grab, so keys grabbed over a different connection
    // are still seen here.
    Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), &raw_error));
    Reply<xcb_generic_error_t> error(raw_error);
    if (!version)
        return std::unexpected(xinput_error(request_failure(c, "XIQueryVersion", error.get())));

    std::set<std::uint16_t> ignored;
    auto xtest = xtest_devices(c);
    if (!xtest)
        return std::unexpected(xtest.error());
    // With `allow_xtest` the set stays empty and synthetic input passes like any other.
    if (!options.allow_xtest)
        ignored = std::move(*xtest);

    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return std::unexpected(HotkeyError::failed("X11 connect: the display has no such screen"));
    // The request reads the mask bits straight after the head, whose length of 1 counts 32-bit
    // words.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, kRawMask};
    // Checked, so that a refused selection is reported now and does not leave a thread waiting for
    // events that never come.
    error.reset(xcb_request_check(c, xcb_input_xi_select_events_checked(c, screens.data->root, 1, &select.head)));
    if (error || xcb_connection_has_error(c))
        return std::unexpected(xinput_error(request_failure(c, "XISelectEvents", error.get())));

    auto wait = std::make_unique<XcbEventWait>();
    if (!*wait)
        return std::unexpected(HotkeyError::failed("no wake-up descriptor for the X11 key events"));
    auto session = std::make_unique<X11Session>(std::move(connection), std::move(wait));
    // Moving the owner did not move the connection itself, so `extension`, which xcb keeps with
    // the connection, is still valid. If the thread cannot start, the session goes out of scope
    // and closes the connection.
    if (auto started = session->start(std::move(ignored), extension->major_opcode, std::move(events), options.running);
        !started)
        return std::unexpected(HotkeyError::failed(started.error().message()));
    return session;
}

} // namespace ov::hotkey::x11
