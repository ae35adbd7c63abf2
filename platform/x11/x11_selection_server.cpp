/*
 * Answers other clients' requests for the selections this process holds. x11_selection_loop takes
 * events one by one and gives them to a SelectionServer, which writes the data to a property on
 * the requestor's window and then notifies it. Data above the chunk size goes incrementally: the
 * first answer carries only the size, and each deletion of the property by the requestor brings
 * the next piece. The transfer map belongs to the loop alone, while the stored formats can be
 * replaced by other threads and the transfer count is published through an atomic.
 */
#include "platform/x11/x11_selection_server.hpp"

#include "platform/x11/x11_connection.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

namespace ov::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;
using Event = XcbReply<xcb_generic_event_t>;

// While transfers run the loop wakes this often to expire idle ones.
constexpr int kIdleSweepMs = 100;

// Shares the bytes with the format list, so the transfer can finish after the selection has been
// replaced or lost. The offset counts the bytes already written.
struct IncrTransfer {
    SharedBytes bytes;
    std::size_t offset = 0;
    xcb_atom_t type = XCB_ATOM_NONE;
    Clock::time_point last_progress;
};

class SelectionServer {
public:
    explicit SelectionServer(const SelectionServerSetup& setup)
        : setup_(setup),
          connection_(setup.connection),
          chunk_(incr_chunk_size(setup.connection))
    {
    }

    bool transferring() const { return !transfers_.empty(); }
    void publish() const { setup_.serving->store(transfers_.size()); }

    void handle(const xcb_generic_event_t& event)
    {
        // The mask removes the bit that marks events sent by a client. The default branch also
        // takes the owner's wake-up message and X errors, which need no action.
        switch (event.response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: on_request(reinterpret_cast<const xcb_selection_request_event_t&>(event)); break;
        case XCB_PROPERTY_NOTIFY: on_property(reinterpret_cast<const xcb_property_notify_event_t&>(event)); break;
        case XCB_SELECTION_CLEAR: on_clear(reinterpret_cast<const xcb_selection_clear_event_t&>(event)); break;
        case XCB_DESTROY_NOTIFY:
            forget_window(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
            break;
        default: break;
        }
    }

    // Drops transfers whose requestor has stopped deleting pieces. They would otherwise hold their
    // bytes and keep the loop waking for as long as that window exists.
    void expire_idle(Clock::time_point now)
    {
        std::erase_if(transfers_,
                      [&](const auto& entry) { return now - entry.second.last_progress >= kIncrServeIdle; });
    }

private:
    using TransferKey = std::pair<xcb_window_t, xcb_atom_t>;

    bool sent(xcb_void_cookie_t cookie) const
    {
        // A checked cookie is not needed: an X error arrives later as an event and is ignored.
        (void)cookie;
        return !xcb_connection_has_error(connection_);
    }

    // Returns false to refuse the request. The list is held by a shared pointer, so it stays valid
    // here if another thread stores new formats meanwhile.
    bool answer_with_property(const xcb_selection_request_event_t& request, xcb_atom_t property)
    {
        const std::shared_ptr<const FormatList> list = setup_.selections->find(request.selection);
        if (!list)
            return false;

        if (request.target == setup_.targets) {
            // TARGETS itself comes first, then the formats in their stored order, so two formats
            // give three atoms.
            std::vector<xcb_atom_t> atoms{setup_.targets};
            for (const OfferedFormat& format : *list)
                atoms.push_back(format.target);
            return sent(xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                            XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()), atoms.data()));
        }

        const auto format =
            std::ranges::find_if(*list, [&](const OfferedFormat& f) { return f.target == request.target; });
        if (format == list->end())
            return false;
        const std::vector<std::uint8_t>& bytes = *format->bytes;
        if (bytes.size() <= chunk_)
            return sent(xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                            request.target, 8, static_cast<std::uint32_t>(bytes.size()), bytes.data()));

        // Deletions of the requestor's property, and its window going away, must reach this connection.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Selected before the INCR property is written: a requestor that deleted it earlier would
        // go unnoticed, and no piece would follow.
        if (!sent(xcb_change_window_attributes(connection_, request.requestor, XCB_CW_EVENT_MASK, &events)))
            return false;
        // A new request for the same window and property replaces the unfinished transfer there
        // and starts from offset zero.
        transfers_[{request.requestor, property}] = {format->bytes, 0, request.target, Clock::now()};
        const auto total = static_cast<std::uint32_t>(bytes.size());
        return sent(xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, setup_.incr,
                                        32, 1, &total));
    }

    void on_request(const xcb_selection_request_event_t& request)
    {
        // A requestor that names no property gets the data under the target's own atom.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        const bool answered = answer_with_property(request, property);
        // Sent after the data, since the requestor reads the property as soon as it is notified.
        // None tells it that the request was refused.
        send_selection_notify(connection_, request, answered ? property : xcb_atom_t{XCB_ATOM_NONE});
    }

    void on_property(const xcb_property_notify_event_t& event)
    {
        // The pieces written below raise events of their own with the new-value state; only
        // deletions ask for more.
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        const auto it = transfers_.find({event.window, event.atom});
        if (it == transfers_.end())
            return;
        IncrTransfer& transfer = it->second;
        const std::vector<std::uint8_t>& bytes = *transfer.bytes;
        // With a chunk of 100 and 250 bytes, successive deletions bring pieces of 100, 100, 50 and
        // 0 bytes.
        const std::size_t end = std::min(transfer.offset + chunk_, bytes.size());
        const std::size_t length = end - transfer.offset;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, event.window, event.atom, transfer.type, 8,
                            static_cast<std::uint32_t>(length), bytes.data() + transfer.offset);
        // The empty piece just written is the end mark, so the entry goes only now and not with
        // the last data.
        if (length == 0) {
            transfers_.erase(it);
        } else {
            transfer.offset = end;
            transfer.last_progress = Clock::now();
        }
        xcb_flush(connection_);
    }

    void on_clear(const xcb_selection_clear_event_t& event)
    {
        // The process may have claimed the selection again before this event was handled. Removing
        // without asking would then throw away the newly stored formats.
        const auto cookie = xcb_get_selection_owner(connection_, event.selection);
        XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(connection_, cookie, nullptr));
        if (reply && reply->owner == setup_.window)
            return; // taken again after the event was generated
        setup_.selections->remove(event.selection);
    }

    void forget_window(xcb_window_t window)
    {
        // One window can have several transfers on different properties, so the whole map is
        // searched.
        std::erase_if(transfers_, [&](const auto& entry) { return entry.first.first == window; });
    }

    SelectionServerSetup setup_;
    xcb_connection_t* connection_;
    std::size_t chunk_;
    std::map<TransferKey, IncrTransfer> transfers_;
};

// Waits for the socket when transfers need expiring; queued events are taken first.
Event next_event_or_tick(xcb_connection_t* connection)
{
    // Events that xcb has already read no longer show on the socket, so polling it first could
    // wait with work at hand.
    if (Event event{xcb_poll_for_event(connection)})
        return event;
    if (xcb_connection_has_error(connection))
        return nullptr;
    pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
    ::poll(&socket, 1, kIdleSweepMs);
    // May still be null after a timeout or an incomplete read; the caller takes that as a tick
    // unless the connection has failed.
    return Event{xcb_poll_for_event(connection)};
}

} // namespace

void send_selection_notify(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
                           xcb_atom_t property)
{
    // SendEvent always carries 32 bytes.
    std::array<char, 32> buffer{};
    auto& notify = *reinterpret_cast<xcb_selection_notify_event_t*>(buffer.data());
    notify.response_type = XCB_SELECTION_NOTIFY;
    // The request's time, selection and target are echoed so that the requestor can match the
    // answer to its request.
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer.data());
    xcb_flush(connection);
}

std::size_t incr_chunk_size(xcb_connection_t* connection)
{
    // The server's limit is in units of 4 bytes: 65535 units are 262140 bytes, and a quarter of
    // that is 65535, further capped by kMaxIncrPiece. The rest leaves ample room for the request
    // header.
    const std::size_t max_bytes = static_cast<std::size_t>(xcb_get_maximum_request_length(connection)) * 4;
    return std::min(max_bytes / 4, kMaxIncrPiece);
}

void x11_selection_loop(const SelectionServerSetup& setup, std::stop_token stop)
{
    xcb_connection_t* connection = setup.connection;
    SelectionServer server(setup);
    while (!stop.stop_requested()) {
        Event event;
        // Only running transfers need the regular wake-up; without them the loop blocks and uses
        // no time while idle.
        if (server.transferring()) {
            event = next_event_or_tick(connection);
            // Runs before the event is handled, so a deletion that arrives after the idle limit
            // finds no transfer and gets no piece.
            server.expire_idle(Clock::now());
            server.publish();
            if (!event) {
                if (xcb_connection_has_error(connection))
                    return;
                continue;
            }
        } else {
            // A stop request alone does not end this wait; the owner's destructor sends a message
            // to wake it.
            event.reset(xcb_wait_for_event(connection));
            if (!event)
                return; // the connection broke or the server closed it
        }
        server.handle(*event);
        server.publish();
    }
}

} // namespace ov::platform::x11
