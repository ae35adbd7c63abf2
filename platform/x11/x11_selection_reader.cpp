/*
 * Reads another client's selection over a connection made for it. Text and target reads go through
 * convert_selection, which asks the owner to write the data to one property on the reader's
 * window, waits for the notify event, and then fetches and deletes that property. When the owner
 * announces an incremental transfer, read_incr collects the pieces the same way. Conversions share
 * the property, and events not being waited for are dropped, so those on one reader must run one
 * after another. An empty optional stands for a refusal, an error for a failure.
 */
#include "platform/x11/x11_selection_reader.hpp"

#include "core/text/utf8.hpp"
#include "platform/x11/clipboard_formats.hpp"

#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <thread>

namespace ov::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;
using Event = XcbReply<xcb_generic_event_t>;
using Bytes = std::vector<std::uint8_t>;

X11Error x11_error(X11ErrorKind kind, std::string_view what)
{
    return {kind, fmt::format("[Linux X11] {}", what)};
}

// The first event that `wanted` accepts, nothing when the deadline passes first;
// every other event is dropped.
std::expected<Event, X11Error> wait_for_event(xcb_connection_t* connection, Deadline deadline,
                                              const std::function<bool(const xcb_generic_event_t&)>& wanted)
{
    for (;;) {
        // Errors from requests without a reply also arrive here, with response type 0, and are
        // dropped like other unwanted events.
        Event event(xcb_poll_for_event(connection));
        if (event) {
            if (wanted(*event))
                return event;
            continue;
        }
        if (xcb_connection_has_error(connection))
            return std::unexpected(x11_reply_error(connection, "waiting for the selection", nullptr));
        // Tested only when no event is queued, so an answer that has already arrived still counts
        // after the deadline. The null Event is a timeout, which the callers turn into their own
        // error.
        if (Clock::now() >= deadline)
            return Event{};
        std::this_thread::sleep_for(kSelectionPollInterval);
    }
}

struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    Bytes bytes;
};

X11Error too_large(std::size_t max_bytes)
{
    return x11_error(X11ErrorKind::TooLarge,
                     fmt::format("The selection data is larger than {} MiB", max_bytes / (1024 * 1024)));
}

// Fetches and removes the property in one request. During an INCR transfer the removal is also the
// signal for the owner to write the next piece. A property that does not exist comes back as type
// None with no bytes.
std::expected<Property, X11Error> get_property_and_delete(const X11SelectionReader& reader, std::size_t max_bytes)
{
    xcb_connection_t* connection = reader.get();
    // One unit more than the cap tells an oversized property from one exactly at it.
    const auto units = static_cast<std::uint32_t>(max_bytes / 4 + 1);
    const auto cookie = xcb_get_property(connection, 1, reader.window, reader.atoms.orvane_selection,
                                         XCB_GET_PROPERTY_TYPE_ANY, 0, units);
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return std::unexpected(x11_reply_error(connection, "GetProperty", error.get()));
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    // The length is requested in units of 4 bytes. With a cap of 10 bytes, 3 units are asked for:
    // 11 or 12 bytes arrive whole and fail the length test, while 13 leave bytes_after at 1.
    if (length > max_bytes || reply->bytes_after > 0)
        return std::unexpected(too_large(max_bytes));
    return Property{reply->type, Bytes(data, data + length)};
}

// Starts after convert_selection has deleted the INCR property, which tells the owner to begin.
// Each round waits for a new value, takes and deletes it, and appends it.
std::expected<Bytes, X11Error> read_incr(const X11SelectionReader& reader, Deadline deadline, std::size_t max_bytes)
{
    xcb_connection_t* connection = reader.get();
    const xcb_window_t window = reader.window;
    const xcb_atom_t property = reader.atoms.orvane_selection;
    Bytes bytes;
    for (;;) {
        // The piece limit restarts each round but never passes the overall deadline: with 400 ms
        // left, the piece gets 400 ms instead of a second.
        const Deadline piece_deadline = std::min<Deadline>(Clock::now() + kIncrPieceLimit, deadline);
        auto event = wait_for_event(connection, piece_deadline, [&](const xcb_generic_event_t& e) {
            if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            return notify.window == window && notify.atom == property && notify.state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!event)
            return std::unexpected(std::move(event.error()));
        if (!*event) {
            // Either limit may have ended the wait. Past the overall deadline it is a timeout;
            // otherwise this one piece was late.
            if (Clock::now() >= deadline)
                return std::unexpected(x11_error(X11ErrorKind::TimedOut, "The selection transfer timed out"));
            return std::unexpected(x11_error(X11ErrorKind::Stalled, "The selection owner stalled mid-transfer"));
        }
        // Only the remaining allowance is offered: with a cap of 100 bytes and 60 received, the
        // piece may hold 40. It cannot go below zero, and at zero the empty closing piece still
        // passes.
        auto piece = get_property_and_delete(reader, max_bytes - bytes.size());
        // The inner error names the remaining allowance, so it is rebuilt with the full cap.
        if (!piece)
            return std::unexpected(piece.error().kind == X11ErrorKind::TooLarge ? too_large(max_bytes)
                                                                                : std::move(piece.error()));
        // An empty piece is the owner's end mark; it has been deleted like the others.
        if (piece->bytes.empty())
            return bytes;
        bytes.insert(bytes.end(), piece->bytes.begin(), piece->bytes.end());
    }
}

} // namespace

// The atoms and the window are made on the connection before it is moved into the reader. The
// server destroys the window when that connection closes.
std::expected<X11SelectionReader, X11Error> open_selection_reader()
{
    auto connection = open_x11_connection();
    if (!connection)
        return std::unexpected(std::move(connection.error()));
    auto atoms = intern_selection_atoms(connection->connection.get());
    if (!atoms)
        return std::unexpected(std::move(atoms.error()));
    auto window = create_selection_window(connection->connection.get());
    if (!window)
        return std::unexpected(std::move(window.error()));
    return X11SelectionReader{std::move(*connection), *window, *atoms};
}

std::expected<bool, X11Error> selection_has_owner(const X11SelectionReader& reader, SelectionKind kind)
{
    xcb_connection_t* connection = reader.get();
    const auto cookie = xcb_get_selection_owner(connection, reader.selection_atom(kind));
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(connection, cookie, &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return std::unexpected(x11_reply_error(connection, "GetSelectionOwner", error.get()));
    return reply->owner != XCB_WINDOW_NONE;
}

std::expected<std::optional<Bytes>, X11Error> convert_selection(const X11SelectionReader& reader, SelectionKind kind,
                                                                xcb_atom_t target, Deadline deadline,
                                                                std::size_t max_bytes)
{
    xcb_connection_t* connection = reader.get();
    const xcb_atom_t selection = reader.selection_atom(kind);
    // Clears what an earlier conversion may have left, such as one given up at its deadline, so
    // that it is not read as this answer.
    xcb_delete_property(connection, reader.window, reader.atoms.orvane_selection);
    xcb_convert_selection(connection, reader.window, selection, target, reader.atoms.orvane_selection,
                          XCB_CURRENT_TIME);
    // Neither request has a reply and polling does not flush, so without this they could stay in
    // the output buffer until the deadline.
    if (xcb_flush(connection) <= 0)
        return std::unexpected(x11_reply_error(connection, "ConvertSelection", nullptr));

    // An owner that writes its property before notifying causes a property event first; it is
    // dropped here, so read_incr does not mistake the INCR announcement for a piece.
    auto event = wait_for_event(connection, deadline, [&](const xcb_generic_event_t& e) {
        // The top bit marks events sent by a client, as this one normally is: 31 arrives as 159,
        // and the mask restores 31.
        if ((e.response_type & 0x7f) != XCB_SELECTION_NOTIFY)
            return false;
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
        // The target is compared too, so a late answer to an earlier request for another format is
        // passed over.
        return notify.requestor == reader.window && notify.selection == selection && notify.target == target;
    });
    if (!event)
        return std::unexpected(std::move(event.error()));
    if (!*event)
        return std::unexpected(x11_error(X11ErrorKind::NoAnswer, "The selection owner did not answer"));
    if (reinterpret_cast<const xcb_selection_notify_event_t&>(**event).property == XCB_ATOM_NONE)
        return std::optional<Bytes>{};

    auto property = get_property_and_delete(reader, max_bytes);
    if (!property)
        return std::unexpected(std::move(property.error()));
    // Any other type means the property already holds the whole data. For INCR its content is
    // discarded, and the pieces must arrive within the same deadline.
    if (property->type != reader.atoms.incr)
        return std::optional<Bytes>(std::move(property->bytes));
    auto whole = read_incr(reader, deadline, max_bytes);
    if (!whole)
        return std::unexpected(std::move(whole.error()));
    return std::optional<Bytes>(std::move(*whole));
}

// Only a refusal leads to the second format; a failure ends the read, and an accepted but empty
// UTF8_STRING is returned as it is. Both attempts share the deadline, so the second gets the time
// that is left.
std::expected<std::string, X11Error> read_selection_text(const X11SelectionReader& reader, SelectionKind kind,
                                                         Deadline deadline)
{
    auto utf8 = convert_selection(reader, kind, reader.atoms.utf8_string, deadline);
    if (!utf8)
        return std::unexpected(std::move(utf8.error()));
    if (*utf8)
        return ov::text::to_valid_utf8(
            std::string_view(reinterpret_cast<const char*>((*utf8)->data()), (*utf8)->size()));
    auto latin1 = convert_selection(reader, kind, XCB_ATOM_STRING, deadline);
    if (!latin1)
        return std::unexpected(std::move(latin1.error()));
    if (*latin1)
        return latin1_to_utf8(**latin1);
    return std::string();
}

std::expected<std::vector<std::string>, X11Error> read_targets(const X11SelectionReader& reader, SelectionKind kind,
                                                               Deadline deadline)
{
    auto converted = convert_selection(reader, kind, reader.atoms.targets, deadline);
    if (!converted)
        return std::unexpected(std::move(converted.error()));
    if (!*converted)
        return std::vector<std::string>{};
    const Bytes& bytes = **converted;

    xcb_connection_t* connection = reader.get();
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    // The data is a packed list of 4-byte atoms. A shorter tail is ignored, so 10 bytes give two
    // atoms, and the copy avoids reading from an unaligned address.
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        xcb_atom_t atom = 0;
        std::memcpy(&atom, bytes.data() + at, 4);
        // All requests go out before the first reply is awaited, so a long list does not cost a
        // round trip per name.
        if (atom != XCB_ATOM_NONE)
            cookies.push_back(xcb_get_atom_name(connection, atom));
    }
    if (xcb_connection_has_error(connection))
        return std::unexpected(x11_reply_error(connection, "GetAtomName", nullptr));

    std::vector<std::string> names;
    for (const auto cookie : cookies) {
        xcb_generic_error_t* raw_error = nullptr;
        XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection, cookie, &raw_error));
        XcbReply<xcb_generic_error_t> error(raw_error);
        // An atom the server cannot name is left out; the others keep their order.
        if (!reply)
            continue;
        names.push_back(ov::text::to_valid_utf8(
            std::string_view(xcb_get_atom_name_name(reply.get()),
                             static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))));
    }
    return names;
}

} // namespace ov::platform::x11
