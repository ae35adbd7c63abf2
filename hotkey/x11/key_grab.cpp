/*
 * Grabs key combinations on the X root window and turns the server's key events into grab events.
 * `open` connects, finds the root window and sets up auto-repeat, so a grabber it returns is ready
 * for use. After that `register_grab` and `unregister_grab` can run in one thread while another
 * sits in `wait_event`: the mutex guards the list of grabs and the set of pressed ids they share,
 * and the sleep itself happens without it.
 */
#include "hotkey/x11/key_grab.hpp"

#include "platform/x11/xcb_xkb.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace ov::hotkey::x11 {

namespace {

template <class T>
using Reply = Owned<T, std::free>;

constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr std::uint16_t kCapsLock = XCB_MOD_MASK_LOCK;
// The server matches a grab's modifiers exactly, so a combination grabbed without the lock bits
// would not fire while NumLock or CapsLock is on. One with Control is therefore grabbed with masks
// 0x04, 0x14, 0x06 and 0x16.
constexpr std::array<std::uint16_t, 4> kLockVariants{0, kNumLock, kCapsLock, kNumLock | kCapsLock};
constexpr std::uint8_t kBadAccess = 10;

std::string connection_failure(int code)
{
    return code == XCB_CONN_CLOSED_PARSE_ERR ? "the display name is missing or invalid"
                                             : fmt::format("the X server could not be reached (error {})", code);
}

// Detectable auto-repeat for this client: a held key then gives presses only, and one release.
std::expected<void, std::string> detectable_auto_repeat(xcb_connection_t* connection)
{
    const auto* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!extension || !extension->present)
        return std::unexpected("the X server has no XKEYBOARD extension");
    // The version has to be agreed first: the server refuses other XKB requests from a client that
    // has not done so.
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_xkb_use_extension_reply_t> used(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), &error));
    Reply<xcb_generic_error_t> owned_error(error);
    if (!used || !used->supported)
        return std::unexpected("the X server's XKEYBOARD version is not supported");
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), &error));
    owned_error.reset(error);
    // The reply carries the flags now in force, so a request can succeed and still lack the flag.
    if (!flags || !(flags->value & flag))
        return std::unexpected("the X server refused detectable auto-repeat");
    return {};
}

} // namespace

std::uint16_t grab_modifiers(std::uint32_t flags)
{
    std::uint16_t mask = 0;
    if (flags & kGrabShift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (flags & kGrabControl)
        mask |= XCB_MOD_MASK_CONTROL;
    if (flags & kGrabAlt)
        mask |= XCB_MOD_MASK_1;
    if (flags & kGrabSuper)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

std::expected<std::shared_ptr<X11KeyGrabber>, std::string>
X11KeyGrabber::open(std::shared_ptr<const std::atomic<bool>> raw_keys_running)
{
    int screen_number = 0;
    // `xcb_connect` returns an object even when it fails, so the error is asked for separately and
    // the owner frees the object either way.
    Owned<xcb_connection_t, xcb_disconnect> connection(xcb_connect(nullptr, &screen_number));
    if (const int code = xcb_connection_has_error(connection.get()))
        return std::unexpected(connection_failure(code));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // DISPLAY ":0.1" gives screen number 1, hence one step. `rem` falls to zero when the server
    // has fewer screens than that.
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return std::unexpected("the display has no such screen");
    const xcb_window_t root = screens.data->root;
    if (auto repeat = detectable_auto_repeat(connection.get()); !repeat)
        return std::unexpected(repeat.error());
    std::shared_ptr<X11KeyGrabber> grabber(new X11KeyGrabber(std::move(connection), root, std::move(raw_keys_running)));
    if (!grabber->wait_)
        return std::unexpected("no wake-up descriptor for the grab events");
    return grabber;
}

X11KeyGrabber::X11KeyGrabber(Owned<xcb_connection_t, xcb_disconnect> connection, xcb_window_t root,
                             std::shared_ptr<const std::atomic<bool>> raw_keys_running)
    : connection_(std::move(connection)),
      root_(root),
      raw_keys_running_(std::move(raw_keys_running))
{
}

void X11KeyGrabber::ungrab_variants(xcb_keycode_t keycode, std::uint16_t modifiers, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        xcb_ungrab_key(connection_.get(), keycode, root_, modifiers | kLockVariants[i]);
    // The ungrab requests wait for no reply and could otherwise stay in xcb's output buffer.
    xcb_flush(connection_.get());
}

std::expected<void, GrabRefusal> X11KeyGrabber::register_grab(const GrabKey& key)
{
    // X key codes end at 255 and lie 8 above `key.key`: 30 becomes 38, and 247 is the last that
    // fits.
    if (key.key == 0 || key.key > 255 - 8)
        return std::unexpected(GrabRefusal{.text = fmt::format("{} has no X key code", key.code)});
    const auto keycode = static_cast<xcb_keycode_t>(key.key + 8);
    const auto modifiers = grab_modifiers(key.flags);
    // Held from the first request until the entry is stored. A press can arrive as soon as the
    // server grants the grab; `grab_event` then waits for the lock and finds the entry instead of
    // dropping the press.
    std::lock_guard lock(mutex_);
    std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
    for (std::size_t i = 0; i < kLockVariants.size(); ++i)
        cookies[i] = xcb_grab_key_checked(connection_.get(), 0, root_, modifiers | kLockVariants[i], keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::optional<GrabRefusal> refusal;
    // Each cookie is collected, even after a refusal, since xcb keeps the error of a checked
    // request until it is asked for. The first error decides the answer.
    for (auto cookie : cookies) {
        Reply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
        if (!error || refusal)
            continue;
        if (error->error_code == kBadAccess)
            refusal = GrabRefusal{.already_registered = true};
        else
            refusal = GrabRefusal{.text = fmt::format("grabbing {} failed with X error {}", key.code,
                                                      static_cast<int>(error->error_code))};
    }
    // On a broken connection the checks can return no error, which would pass for a granted grab.
    if (!refusal && xcb_connection_has_error(connection_.get()))
        refusal = GrabRefusal{.text = "the connection to the X server broke"};
    // Events may have been read off the socket while the checks waited.
    wait_.wake();
    if (refusal) {
        // The variants that were granted would otherwise hold the combination half-grabbed.
        ungrab_variants(keycode, modifiers, kLockVariants.size());
        return std::unexpected(std::move(*refusal));
    }
    grabs_.push_back({key.id, keycode, modifiers});
    return {};
}

void X11KeyGrabber::unregister_grab(const GrabKey& key)
{
    std::lock_guard lock(mutex_);
    auto grab = std::ranges::find(grabs_, key.id, &Grab::id);
    if (grab == grabs_.end())
        return;
    ungrab_variants(grab->keycode, grab->modifiers, kLockVariants.size());
    grabs_.erase(grab);
    // If the key is still held now, an id left behind would make the first press after a new grab
    // look like a repeat.
    down_.erase(key.id);
}

std::optional<GrabEvent> X11KeyGrabber::grab_event(const xcb_generic_event_t& event)
{
    const auto type = event.response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return std::nullopt;
    const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
    std::lock_guard lock(mutex_);
    if (type == XCB_KEY_PRESS) {
        // The low byte holds the modifiers. State 0x14, Control with NumLock, becomes 0x04 and so
        // matches the one entry stored for all four variants.
        const std::uint16_t held = key.state & 0xff & ~(kNumLock | kCapsLock);
        auto grab =
            std::ranges::find_if(grabs_, [&](const Grab& g) { return g.keycode == key.detail && g.modifiers == held; });
        if (grab == grabs_.end() || !down_.insert(grab->id).second)
            return std::nullopt;
        return GrabEvent{grab->id, true};
    }
    // The modifiers may already be up when the key is released.
    for (const auto& grab : grabs_)
        if (grab.keycode == key.detail && down_.erase(grab.id))
            return GrabEvent{grab.id, false};
    return std::nullopt;
}

std::optional<GrabEvent> X11KeyGrabber::wait_event(std::stop_token stop)
{
    // `grab_event` runs before the flag is read, so `down_` follows presses and releases even
    // while their events are held back, and is right if the flag changes during a hold.
    while (auto event = wait_.next(connection_.get(), stop))
        if (auto grabbed = grab_event(*event); grabbed && !(raw_keys_running_ && raw_keys_running_->load()))
            return grabbed;
    return std::nullopt;
}

} // namespace ov::hotkey::x11
