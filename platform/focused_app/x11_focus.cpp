/*
 * Reads the focused window from an X server over a connection that is kept between queries.
 * X11FocusSource::query() starts a worker that connects if needed, collects X11WindowFacts and
 * sends them through a one-shot channel, so a silent server costs the caller at most
 * options_.wait. The caller's thread then looks up the executable and builds the FocusedApp.
 * state_mutex_ lets one worker at a time use the connection, while fd_mutex_ guards only the
 * socket number and the closing flag, so the destructor can wake a worker that is blocked while
 * holding state_mutex_.
 */
#include "platform/focused_app/x11_focus.hpp"

#include "core/async/one_shot.hpp"
#include "core/env/environment.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "platform/focused_app/desktop_entries.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace ov::platform::focused_app {
namespace {

// xcb allocates its replies with malloc, so they are released with free.
template <class T>
using Reply = Owned<T, std::free>;

// Property reads ask for this many 32-bit units at most.
constexpr std::uint32_t kPropertyUnits = 4096;

// Gives the raw value, cut at 4096 units of 4 bytes, 16384 bytes. A failed request, for example on
// a window just closed, gives nothing.
std::optional<std::string> property_bytes(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type)
{
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, kPropertyUnits);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    // When the property exists with another type than the one asked for, the server sends that
    // type and no data, so the length is 0 here.
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0)
        return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
}

// Values beyond the first are ignored; fewer than 4 bytes give nothing.
std::optional<std::uint32_t> first_u32(const std::optional<std::string>& bytes)
{
    if (!bytes || bytes->size() < 4)
        return std::nullopt;
    std::uint32_t value = 0;
    std::copy_n(bytes->data(), 4, reinterpret_cast<char*>(&value)); // the server's replies are in our byte order
    return value;
}

std::string clean_title(std::string_view bytes)
{
    std::string text = ov::text::to_valid_utf8(bytes);
    const auto first = text.find_first_not_of('\0');
    if (first == std::string::npos)
        return {};
    // Strips NULs at both ends and keeps inner ones. For NUL, "ab", NUL the first kept index is 1
    // and the last 2, so the length is 2. Spaces are trimmed afterwards, since NULs may enclose
    // them.
    text = text.substr(first, text.find_last_not_of('\0') - first + 1);
    return ov::text::trim_unicode_space(text);
}

// WM_CLASS holds the instance and then the class, each ended by a NUL: "navigator", NUL,
// "Firefox", NUL gives the two names in that order. The empty rest after the last NUL is dropped
// like any blank piece.
std::vector<std::string> class_pieces(const std::optional<std::string>& bytes)
{
    std::vector<std::string> pieces;
    if (!bytes)
        return pieces;
    std::string_view rest = *bytes;
    for (;;) {
        const auto nul = rest.find('\0');
        // Without a further NUL the count is npos, so substr() takes all that remains.
        std::string piece = ov::text::to_valid_utf8(rest.substr(0, nul));
        std::erase(piece, '"');
        piece = ov::text::trim_unicode_space(piece);
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        if (nul == std::string_view::npos)
            break;
        rest.remove_prefix(nul + 1);
    }
    return pieces;
}

std::optional<std::string> display_from_environment()
{
    return ov::env::non_empty(ov::env::process_environment(), "DISPLAY");
}

} // namespace

std::optional<std::string> process_executable_name(const std::filesystem::path& proc_root, std::uint32_t pid)
{
    std::error_code error;
    // Fails for a process that has ended or whose link we may not read; the error code turns that
    // into an empty result instead of an exception.
    const auto target = std::filesystem::read_symlink(proc_root / std::to_string(pid) / "exe", error);
    if (error)
        return std::nullopt;
    const std::string file_name = target.filename().string();
    if (file_name.empty() || file_name == "." || file_name == "..")
        return std::nullopt;
    // Lowercased before the suffix test, so "Foo.DESKTOP" also loses its ending and gives "foo".
    std::string name = ov::text::unicode_lower(ov::text::to_valid_utf8(file_name));
    constexpr std::string_view kDesktop = ".desktop";
    if (name.ends_with(kDesktop))
        name.resize(name.size() - kDesktop.size());
    name = ov::text::trim_unicode_space(name);
    if (name.empty())
        return std::nullopt;
    return name;
}

std::optional<FocusedApp> x11_focused_app(const X11WindowFacts& facts, const std::optional<std::string>& executable,
                                          const EntryLookup& lookup)
{
    // A pid by itself is not enough to describe an application.
    if (facts.class_pieces.empty() && facts.title.empty() && !executable)
        return std::nullopt;
    std::string key_source;
    // The last piece is the class when both names are present, and it is preferred to the
    // executable, which in turn is preferred to the title.
    if (!facts.class_pieces.empty())
        key_source = std::string(short_app_id(facts.class_pieces.back()));
    else if (executable)
        key_source = *executable;
    else
        key_source = facts.title;
    FocusedApp app;
    // A source that cannot be normalised gets kUnknownApplication as its id, while the display
    // name below can still be made from the source text.
    app.app_id = ov::core::desktop::normalize_app_id(key_source).value_or(std::string(kUnknownApplication));
    app.display_name = lookup(app.app_id, facts.class_pieces).value_or(humanize_app_name(key_source));
    app.class_names = facts.class_pieces;
    if (!facts.title.empty())
        app.title = facts.title;
    app.executable = executable;
    if (facts.pid_known)
        app.pid = facts.pid; // X11 keeps a 0 as the window reports it
    return app;
}

X11FocusSource::X11FocusSource(Options options) : options_(std::move(options)) {}

X11FocusSource::~X11FocusSource()
{
    {
        // A worker stuck on a silent server wakes when its socket is shut. The
        // workers queued behind it must not then connect to that server anew, as
        // nothing could wake them from its handshake.
        std::lock_guard lock(fd_mutex_);
        closing_ = true;
        // -1 means that no connection is open. The flag and the shutdown share one lock with
        // connect(), so a new socket is either seen here or shut by connect() itself.
        if (connection_fd_ >= 0)
            ::shutdown(connection_fd_, SHUT_RDWR);
    }
    // Called with fd_mutex_ released, because a worker on its way out may need it in connect() or
    // drop_connection().
    workers_.stop_all();
}

std::optional<FocusedApp> X11FocusSource::query()
{
    using Answer = std::optional<X11WindowFacts>;
    auto [sender, receiver] = ov::core::async::OneShot<Answer>::channel();
    // The worker owns the sender, so it can finish after the caller has stopped waiting; its late
    // facts are then not used. The next query's worker queues on state_mutex_ behind it.
    const bool started =
        workers_.start("ov-x11-target", [this, sender = std::move(sender)](std::stop_token stop) mutable {
            sender.send(read_focus(stop));
        });
    if (!started)
        return std::nullopt;
    auto answer = receiver.recv_for(options_.wait);
    // The outer level is empty when no answer came in time, the inner one when the worker found no
    // focused window.
    if (!answer || !*answer)
        return std::nullopt;
    const X11WindowFacts& facts = **answer;
    std::optional<std::string> executable;
    // A pid of 0 names no process to look up, though the facts still carry it.
    if (facts.pid_known && facts.pid != 0)
        executable = process_executable_name(options_.proc_root, facts.pid);
    return x11_focused_app(facts, executable, options_.lookup);
}

// Called with state_mutex_ held. state_ is filled only after every step has succeeded, so a
// failure leaves no half-made connection behind.
bool X11FocusSource::connect()
{
    {
        std::lock_guard lock(fd_mutex_);
        if (closing_)
            return false;
    }
    const auto display = options_.display ? options_.display() : display_from_environment();
    if (!display)
        return false;
    int screen_number = 0;
    Owned<xcb_connection_t, xcb_disconnect> connection(xcb_connect(display->c_str(), &screen_number));
    // xcb_connect() returns an object even on failure, so the error is asked for separately, and
    // the object is still released by xcb_disconnect.
    if (xcb_connection_has_error(connection.get()))
        return false;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // The number comes from the display string: ":0.1" gives 1, so the iterator moves on once. A
    // screen the server does not have ends the loop with nothing left.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return false;
    Connection made{.connection = std::move(connection), .root = screens.data->root};

    constexpr std::array<std::string_view, 4> kNames = {"_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "_NET_WM_PID",
                                                        "UTF8_STRING"};
    std::array<xcb_intern_atom_cookie_t, kNames.size()> cookies{};
    // All four requests go out before the first reply is awaited, which costs about one round trip
    // instead of four. The 0 has the server create a name it does not know yet.
    for (std::size_t i = 0; i < kNames.size(); ++i)
        cookies[i] =
            xcb_intern_atom(made.connection.get(), 0, static_cast<std::uint16_t>(kNames[i].size()), kNames[i].data());
    std::array<xcb_atom_t, kNames.size()> atoms{};
    bool interned = true;
    // Goes on after a failure so that each reply is still collected and released.
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(made.connection.get(), cookies[i], nullptr));
        interned = interned && reply;
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    if (!interned)
        return false;
    // The indexes follow the order of kNames, so both have to change together.
    made.net_active_window = atoms[0];
    made.net_wm_name = atoms[1];
    made.net_wm_pid = atoms[2];
    made.utf8_string = atoms[3];
    {
        std::lock_guard lock(fd_mutex_);
        connection_fd_ = xcb_get_file_descriptor(made.connection.get());
        if (closing_) // connected while the destructor shut the old socket
            ::shutdown(connection_fd_, SHUT_RDWR);
    }
    state_ = std::move(made);
    return true;
}

// The number is cleared and the connection closed under one lock. Otherwise the destructor could
// shut down a descriptor number that the system had already given to something else.
void X11FocusSource::drop_connection()
{
    std::lock_guard lock(fd_mutex_);
    connection_fd_ = -1;
    state_.reset();
}

std::optional<X11WindowFacts> X11FocusSource::read_focus(std::stop_token stop)
{
    std::lock_guard lock(state_mutex_);
    // Checked after the lock is taken, since a worker may have waited long behind another one and
    // have been told to stop meanwhile.
    if (stop.stop_requested())
        return std::nullopt;
    if (!state_ && !connect())
        return std::nullopt;
    xcb_connection_t* connection = state_->connection.get();

    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        // Only here is a broken connection noticed, and the next worker then connects anew.
        if (xcb_flush(connection) <= 0 || xcb_connection_has_error(connection))
            drop_connection();
        return std::nullopt;
    }

    xcb_window_t window = focus->focus;
    // The window manager's active window is preferred, as the input focus can lie on an inner
    // window without class or title. A missing property or a 0 keeps the focus window.
    if (const auto active =
            first_u32(property_bytes(connection, state_->root, state_->net_active_window, XCB_ATOM_WINDOW));
        active && *active != 0)
        window = *active;

    X11WindowFacts facts;
    facts.class_pieces = class_pieces(property_bytes(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING));
    if (const auto name = property_bytes(connection, window, state_->net_wm_name, state_->utf8_string))
        facts.title = clean_title(*name);
    // WM_NAME is the older title property and may come in another encoding, so any type is
    // accepted and clean_title() makes it valid UTF-8.
    if (facts.title.empty())
        if (const auto name = property_bytes(connection, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY))
            facts.title = clean_title(*name);
    if (const auto pid = first_u32(property_bytes(connection, window, state_->net_wm_pid, XCB_ATOM_CARDINAL))) {
        facts.pid_known = true;
        facts.pid = *pid;
    }
    return facts;
}

std::optional<FocusedApp> query_focused_app_x11()
{
    // Built on the first call and shared by later ones, which keeps the connection open between
    // queries. Its destructor runs at process exit and stops workers that are still busy.
    static X11FocusSource source(X11FocusSource::Options{});
    return source.query();
}

} // namespace ov::platform::focused_app
