/*
 * Plays the other side of X selection transfers, as requestor and as owner, each on its own X
 * connection. SelectionRequestor sends a conversion request, waits for the owner's notification
 * and then reads the property, piece by piece when the owner announces INCR. ForeignOwner takes a
 * selection in its constructor and answers requests from a thread running serve(), which keeps the
 * open INCR transfers. In both directions deleting the property is the signal for the next piece,
 * so the order of reading, deleting and waiting matters.
 */
#include "x11_peer.hpp"

#include "core/base/owned.hpp"
#include "platform/x11/x11_selection_server.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace ov::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAnswerTimeout = 10s;
// Serves both as the largest answer sent whole and as the size of one INCR piece.
constexpr std::size_t kPeerIncrPiece = 64 * 1024;
// Large requests go as BIG-REQUESTS; few of them keep a huge property quick to build.
constexpr std::size_t kPeerAppendPiece = 4 * 1024 * 1024;

// xcb allocates replies and events with malloc, so they are released with free. Inside
// ForeignOwner the nested enum Reply hides this template, while the alias Event below stays usable
// there.
template <class T>
using Reply = Owned<T, std::free>;

using Event = Reply<xcb_generic_event_t>;

int kind_of(const xcb_generic_event_t* event)
{
    // The top bit marks events sent by another client with SendEvent. SelectionNotify arrives that
    // way, so without the mask it would not compare equal.
    return event->response_type & 0x7f;
}

// Polls for the first event `wanted` accepts, dropping the rest; throws after the timeout.
template <class Wanted>
Event wait_for(xcb_connection_t* c, Wanted&& wanted, std::chrono::milliseconds timeout = kAnswerTimeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Queued events are drained before the error and deadline checks, so an answer that has
        // already arrived still counts. Dropped events are gone for later calls too.
        if (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            Event event(raw);
            if (wanted(event.get()))
                return event;
            continue;
        }
        if (xcb_connection_has_error(c))
            throw std::runtime_error("the peer's X connection broke");
        if (Clock::now() >= deadline)
            throw std::runtime_error("the selection owner did not answer the peer");
        std::this_thread::sleep_for(1ms);
    }
}

struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    Bytes bytes;
};

Property take_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    // The 1 asks the server to delete the property once it is read to its end, which tells an INCR
    // owner to go on. The length is in units of four bytes, so it allows almost 2 GiB.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff), nullptr));
    if (!reply)
        throw std::runtime_error("GetProperty failed");
    // The value lies inside the reply's memory, so it is copied out before the reply is freed.
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return {reply->type, Bytes(data, data + xcb_get_property_value_length(reply.get()))};
}

} // namespace

Bytes bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

XcbClient::XcbClient(const std::string& display) : connection(xcb_connect(display.c_str(), nullptr))
{
    // xcb_connect reports failure through the connection's error state, not through a null
    // pointer.
    if (xcb_connection_has_error(connection))
        throw std::runtime_error("the peer could not connect to " + display);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    // Property events must be selected here, because convert() learns of new INCR pieces through
    // them. The window is not mapped; it just holds properties and acts as requestor or owner.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection);
}

XcbClient::~XcbClient()
{
    // Closing the connection also destroys the window, and the server then drops any selection it
    // still owned.
    xcb_disconnect(connection);
}

xcb_atom_t XcbClient::atom(std::string_view name) const
{
    // The 0 means the atom is created if it does not exist yet. The call waits for a round trip to
    // the server.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    if (!reply)
        throw std::runtime_error("InternAtom failed");
    return reply->atom;
}

std::string XcbClient::atom_name(xcb_atom_t atom) const
{
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply)
        return {};
    // The name in the reply is not null-terminated, so its length has to be passed along.
    return {xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))};
}

xcb_window_t XcbClient::owner_of(std::string_view selection) const
{
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom(selection)), nullptr));
    // A failed request and a selection without an owner both come back as None.
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

std::optional<Converted> SelectionRequestor::convert(std::string_view selection, std::string_view target,
                                                     bool without_property)
{
    const xcb_atom_t selection_atom = atom(selection);
    const xcb_atom_t target_atom = atom(target);
    const xcb_atom_t asked = without_property ? xcb_atom_t{XCB_ATOM_NONE} : atom("PEER_SELECTION");
    const xcb_atom_t incr = atom("INCR");
    // Removes what an earlier conversion may have left, so that old data cannot be taken for the
    // new answer. Without a named property the owner is expected to use the target atom as the
    // name.
    xcb_delete_property(connection, window, asked == XCB_ATOM_NONE ? target_atom : asked);
    xcb_convert_selection(connection, window, selection_atom, target_atom, asked, XCB_CURRENT_TIME);
    xcb_flush(connection);
    // Matching the target skips a late answer to an earlier request for something else. The
    // PropertyNotify for the owner's first write is dropped here as well, so the INCR loop does
    // not mistake the announcement for a piece.
    Event notify = wait_for(connection, [&](const xcb_generic_event_t* e) {
        return kind_of(e) == XCB_SELECTION_NOTIFY &&
               reinterpret_cast<const xcb_selection_notify_event_t*>(e)->target == target_atom;
    });
    const xcb_atom_t property = reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get())->property;
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    // Reading also deletes the property. If it held an INCR announcement, that deletion starts the
    // transfer, and it comes after the notification was consumed, so no piece's event can be lost.
    Property first = take_property(connection, window, property);
    if (first.type != incr)
        return Converted{std::move(first.bytes), first.type, false};

    Converted whole{{}, XCB_ATOM_NONE, true};
    for (;;) {
        // The deletions made by take_property() raise PropertyNotify too, so the state must be
        // checked. Every piece gets the full timeout anew, which bounds the gap between pieces and
        // not the whole transfer.
        wait_for(connection, [&](const xcb_generic_event_t* e) {
            if (kind_of(e) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return n->window == window && n->atom == property && n->state == XCB_PROPERTY_NEW_VALUE;
        });
        Property piece = take_property(connection, window, property);
        whole.type = piece.type;
        // An empty piece ends the transfer, and its type is the one reported.
        if (piece.bytes.empty())
            return whole;
        whole.bytes.insert(whole.bytes.end(), piece.bytes.begin(), piece.bytes.end());
    }
}

std::vector<std::string> SelectionRequestor::targets(std::string_view selection)
{
    std::vector<std::string> names;
    const auto converted = convert(selection, "TARGETS");
    if (!converted)
        return names;
    // An atom takes four bytes; a shorter rest at the end is ignored. memcpy is used because the
    // byte buffer promises no alignment for atoms.
    for (std::size_t at = 0; at + 4 <= converted->bytes.size(); at += 4) {
        xcb_atom_t a = 0;
        std::memcpy(&a, converted->bytes.data() + at, 4);
        names.push_back(atom_name(a));
    }
    return names;
}

std::optional<std::string> SelectionRequestor::text(std::string_view selection, std::string_view target)
{
    auto converted = convert(selection, target);
    if (!converted)
        return std::nullopt;
    return std::string(converted->bytes.begin(), converted->bytes.end());
}

void SelectionRequestor::request_and_abandon(std::string_view selection, std::string_view target)
{
    const xcb_atom_t target_atom = atom(target);
    // The property differs from the one convert() uses. Otherwise the deletion at the start of a
    // later convert() would look to the owner like a request for the next piece.
    xcb_convert_selection(connection, window, atom(selection), target_atom, atom("PEER_ABANDONED"), XCB_CURRENT_TIME);
    xcb_flush(connection);
    wait_for(connection, [&](const xcb_generic_event_t* e) {
        return kind_of(e) == XCB_SELECTION_NOTIFY &&
               reinterpret_cast<const xcb_selection_notify_event_t*>(e)->target == target_atom;
    });
}

void SelectionRequestor::take(std::string_view selection)
{
    xcb_set_selection_owner(connection, window, atom(selection), XCB_CURRENT_TIME);
    xcb_flush(connection);
}

ForeignOwner::ForeignOwner(const std::string& display, std::string selection, std::vector<Format> formats, bool silent)
    : client_(display),
      formats_(std::move(formats)),
      silent_(silent),
      selection_(client_.atom(selection))
{
    xcb_set_selection_owner(client_.connection, client_.window, selection_, XCB_CURRENT_TIME);
    // The round trip confirms the ownership before the thread starts, so the constructor and
    // serve() do not read from the connection at the same time.
    if (client_.owner_of(selection) != client_.window)
        throw std::runtime_error("the foreign owner could not take " + selection);
    thread_ = core::async::NamedThread("ov-test-owner", [this](std::stop_token stop) { serve(stop); });
}

// thread_ is declared last and so is destroyed first, while the connection and the formats that
// serve() uses still exist.
ForeignOwner::~ForeignOwner() = default;

void ForeignOwner::serve(std::stop_token stop)
{
    xcb_connection_t* c = client_.connection;
    const xcb_atom_t targets = client_.atom("TARGETS");
    const xcb_atom_t incr = client_.atom("INCR");
    struct Transfer {
        const Format* format;
        std::size_t offset;
    };
    // Keyed by requestor and property, so several transfers can run side by side. The Format
    // pointers stay valid because formats_ is not changed after construction.
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;

    while (!stop.stop_requested()) {
        // Polling instead of blocking lets the loop notice a stop request even when no event
        // arrives.
        xcb_generic_event_t* raw = xcb_poll_for_event(c);
        if (!raw) {
            if (xcb_connection_has_error(c))
                return;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        Event event(raw);
        if (kind_of(raw) == XCB_PROPERTY_NOTIFY) {
            const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
            const auto it = transfers.find({n->window, n->atom});
            if (n->state != XCB_PROPERTY_DELETE || it == transfers.end())
                continue;
            const Bytes& bytes = it->second.format->bytes;
            // For 150,000 bytes the pieces are 65,536, 65,536 and 18,928 bytes, and then 0. That
            // empty write is the end mark the requestor waits for, so the transfer is dropped only
            // after it.
            const std::size_t length = std::min(kPeerIncrPiece, bytes.size() - it->second.offset);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, n->window, n->atom, client_.atom(it->second.format->target),
                                8, static_cast<std::uint32_t>(length), bytes.data() + it->second.offset);
            it->second.offset += length;
            // A stalling transfer is forgotten after its first piece, so the next deletion finds
            // no entry and gets no answer.
            if (length == 0 || it->second.format->reply == Reply::StallIncr)
                transfers.erase(it);
            xcb_flush(c);
            continue;
        }
        if (kind_of(raw) != XCB_SELECTION_REQUEST || silent_)
            continue;
        const auto& request = *reinterpret_cast<const xcb_selection_request_event_t*>(raw);
        // An old-style requestor names no property; the target atom then serves as the name, and
        // the notification carries it back.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        // The list includes formats that will be refused or ignored when asked for, so a requestor
        // meets the misbehaviour only on conversion.
        if (request.target == targets) {
            std::vector<xcb_atom_t> atoms{targets};
            for (const Format& format : formats_)
                atoms.push_back(client_.atom(format.target));
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(atoms.size()), atoms.data());
            platform::x11::send_selection_notify(c, request, property);
            continue;
        }
        const auto format =
            std::ranges::find_if(formats_, [&](const Format& f) { return client_.atom(f.target) == request.target; });
        if (format == formats_.end() || format->reply == Reply::Refuse) {
            platform::x11::send_selection_notify(c, request, XCB_ATOM_NONE);
            continue;
        }
        if (format->reply == Reply::Ignore)
            continue;
        if (format->reply == Reply::OneProperty) {
            // Appending would otherwise add to whatever the property already holds. The
            // notification goes out after the last append: 10 MiB are written as 4, 4 and 2 MiB
            // before the requestor is told.
            xcb_delete_property(c, request.requestor, property);
            for (std::size_t at = 0; at < format->bytes.size(); at += kPeerAppendPiece) {
                const std::size_t length = std::min(kPeerAppendPiece, format->bytes.size() - at);
                xcb_change_property(c, XCB_PROP_MODE_APPEND, request.requestor, property, request.target, 8,
                                    static_cast<std::uint32_t>(length), format->bytes.data() + at);
            }
        } else if (format->bytes.size() <= kPeerIncrPiece && format->reply != Reply::StallIncr) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                static_cast<std::uint32_t>(format->bytes.size()), format->bytes.data());
        } else {
            const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // Selected on the requestor's window before the announcement is sent, or its first
            // deletion could be missed. Event masks are kept per client, so the requestor's own
            // selection is untouched.
            xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
            transfers[{request.requestor, property}] = {&*format, 0};
            // The announcement carries the total size in place of the data; the first piece waits
            // for the requestor to delete it.
            const auto total = static_cast<std::uint32_t>(format->bytes.size());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &total);
        }
        platform::x11::send_selection_notify(c, request, property);
    }
}

} // namespace ov::test
