/*
 * Speaks the two Wayland data-control protocols directly, so the selections can be listed, read
 * and replaced without a focused window. open() connects, collects the compositor's globals in one
 * roundtrip and wraps the manager in a Binding, for the ext protocol if it is there and otherwise
 * for the wlr one. The public calls forward to that Binding, which opens the seat's data device on
 * first use and keeps the offers its events announce. Waits for the compositor or a transfer pipe
 * go through wait_for(), which also watches the caller's stop descriptor. A copy needs offer() and
 * then serve() on the same connection, because the data is handed out from this process while
 * events are dispatched.
 */
#include "platform/wayland/wl_data_control.hpp"

#include "core/base/fd.hpp"
#include "core/base/pipe_signal_guard.hpp"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace ov::platform::wayland {

namespace {

DataControlError error(DataControlFailure kind, std::string text)
{
    return {kind, std::move(text)};
}

std::string system_text(int code)
{
    return std::strerror(code);
}

// The C API of the two protocols under one set of names; they have the same
// requests and events in the same order.
struct ExtApi {
    using Manager = ext_data_control_manager_v1;
    using Device = ext_data_control_device_v1;
    using Source = ext_data_control_source_v1;
    using Offer = ext_data_control_offer_v1;
    using DeviceListener = ext_data_control_device_v1_listener;
    using SourceListener = ext_data_control_source_v1_listener;
    using OfferListener = ext_data_control_offer_v1_listener;
    static constexpr std::string_view kName = "ext-data-control-v1";
    static const wl_interface* manager_interface() { return &ext_data_control_manager_v1_interface; }
    // The manager version that first has the primary selection. ext has it from version 1, so the
    // version checks in Binding never refuse it here.
    static constexpr std::uint32_t kPrimarySince = 1;
    static Device* device(Manager* m, wl_seat* seat) { return ext_data_control_manager_v1_get_data_device(m, seat); }
    static Source* source(Manager* m) { return ext_data_control_manager_v1_create_data_source(m); }
    static void listen(Device* d, const DeviceListener* l, void* data)
    {
        ext_data_control_device_v1_add_listener(d, l, data);
    }
    static void listen(Source* s, const SourceListener* l, void* data)
    {
        ext_data_control_source_v1_add_listener(s, l, data);
    }
    static void listen(Offer* o, const OfferListener* l, void* data)
    {
        ext_data_control_offer_v1_add_listener(o, l, data);
    }
    static void add_type(Source* s, const char* mime) { ext_data_control_source_v1_offer(s, mime); }
    static void set_selection(Device* d, Source* s) { ext_data_control_device_v1_set_selection(d, s); }
    static void set_primary(Device* d, Source* s) { ext_data_control_device_v1_set_primary_selection(d, s); }
    static void receive(Offer* o, const char* mime, int fd) { ext_data_control_offer_v1_receive(o, mime, fd); }
    static void destroy(Manager* m) { ext_data_control_manager_v1_destroy(m); }
    static void destroy(Device* d) { ext_data_control_device_v1_destroy(d); }
    static void destroy(Source* s) { ext_data_control_source_v1_destroy(s); }
    static void destroy(Offer* o) { ext_data_control_offer_v1_destroy(o); }
};

// Carries the same member names as ExtApi, so Binding compiles against either. The overloads of
// listen() and destroy() are picked by proxy type, so a new request has to be added to both
// structs.
struct WlrApi {
    using Manager = zwlr_data_control_manager_v1;
    using Device = zwlr_data_control_device_v1;
    using Source = zwlr_data_control_source_v1;
    using Offer = zwlr_data_control_offer_v1;
    using DeviceListener = zwlr_data_control_device_v1_listener;
    using SourceListener = zwlr_data_control_source_v1_listener;
    using OfferListener = zwlr_data_control_offer_v1_listener;
    static constexpr std::string_view kName = "wlr-data-control-unstable-v1";
    static const wl_interface* manager_interface() { return &zwlr_data_control_manager_v1_interface; }
    // A manager bound at version 1 knows no primary selection: 1 < 2 makes receive() and offer()
    // answer Unsupported instead of sending a request the compositor would treat as a protocol
    // error.
    static constexpr std::uint32_t kPrimarySince = 2;
    static Device* device(Manager* m, wl_seat* seat) { return zwlr_data_control_manager_v1_get_data_device(m, seat); }
    static Source* source(Manager* m) { return zwlr_data_control_manager_v1_create_data_source(m); }
    static void listen(Device* d, const DeviceListener* l, void* data)
    {
        zwlr_data_control_device_v1_add_listener(d, l, data);
    }
    static void listen(Source* s, const SourceListener* l, void* data)
    {
        zwlr_data_control_source_v1_add_listener(s, l, data);
    }
    static void listen(Offer* o, const OfferListener* l, void* data)
    {
        zwlr_data_control_offer_v1_add_listener(o, l, data);
    }
    static void add_type(Source* s, const char* mime) { zwlr_data_control_source_v1_offer(s, mime); }
    static void set_selection(Device* d, Source* s) { zwlr_data_control_device_v1_set_selection(d, s); }
    static void set_primary(Device* d, Source* s) { zwlr_data_control_device_v1_set_primary_selection(d, s); }
    static void receive(Offer* o, const char* mime, int fd) { zwlr_data_control_offer_v1_receive(o, mime, fd); }
    static void destroy(Manager* m) { zwlr_data_control_manager_v1_destroy(m); }
    static void destroy(Device* d) { zwlr_data_control_device_v1_destroy(d); }
    static void destroy(Source* s) { zwlr_data_control_source_v1_destroy(s); }
    static void destroy(Offer* o) { zwlr_data_control_offer_v1_destroy(o); }
};

// Yes means poll() reported something on the descriptor, which includes a hang-up or an error. The
// read or write that follows finds out which.
enum class Ready { Yes, Stopped, Failed };

// Waits for `events` on `fd` or for the stop descriptor.
Ready wait_for(int fd, short events, int stop_fd)
{
    for (;;) {
        // A negative stop_fd means there is no stop descriptor: poll() is then told to look at one
        // entry, and the second is ignored.
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Ready::Failed;
        // Stop is tested first, so it wins when both descriptors are ready. The descriptor is not
        // read here, so once readable it stays so and ends the later waits of the same connection
        // as well.
        if (stop_fd >= 0 && (fds[1].revents & POLLIN))
            return Ready::Stopped;
        return Ready::Yes;
    }
}

// Writes all of `data` to a non-blocking descriptor, or returns false when the reader has gone,
// the stop descriptor fires or another error occurs. Empty data succeeds without a write.
bool write_all(int fd, const Bytes& data, int stop_fd)
{
    // Writing to a pipe with no reader raises SIGPIPE, whose default action ends the process, so
    // the guard has to live as long as the loop.
    const PipeSignalGuard quiet;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            // A pipe may take only part of the data: if 60 of 100 bytes go through, `done` becomes
            // 60 and the next write offers the remaining 40 from there.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means the pipe is full. Waiting in wait_for() rather than inside write() is what
        // lets the stop descriptor interrupt a slow transfer.
        if (n < 0 && errno == EAGAIN && wait_for(fd, POLLOUT, stop_fd) == Ready::Yes)
            continue;
        return false;
    }
    return true;
}

} // namespace

// The order is the preference: choose_type() takes the first of these names that the offer has, so
// moving an entry changes which text a paste receives.
const std::vector<std::string>& text_mime_types()
{
    static const std::vector<std::string> types{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                                "TEXT"};
    return types;
}

// Everything of one connection; the protocol-specific part sits in `Binding<Api>`.
struct DataControlConnection::State {
    // Owned by State and disconnected last, since the other proxies here belong to it.
    wl_display* display = nullptr;
    // Borrowed: State does not close it, so the caller keeps it open for as long as the connection
    // lives. -1 means waits cannot be stopped.
    int stop_fd = -1;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    // The registry's number for the bound seat, which is how on_global_remove() recognises it.
    std::uint32_t seat_name = 0;
    // Both managers sit here only until open() picks one and moves it into a Binding. A manager
    // still set when State is destroyed was not picked.
    ext_data_control_manager_v1* ext = nullptr;
    zwlr_data_control_manager_v1* wlr = nullptr;
    std::uint32_t wlr_version = 0;

    // Hides which Api a Binding was built for, so the connection can hold either behind one
    // pointer.
    struct Protocol {
        virtual ~Protocol() = default;
        virtual std::string_view name() const = 0;
        virtual DataControlResult<std::vector<std::string>> list_types() = 0;
        virtual DataControlResult<std::optional<Bytes>> receive(x11::SelectionKind,
                                                                const std::optional<std::string>&) = 0;
        virtual DataControlResult<void> offer(x11::SelectionKind, std::vector<ClipboardItem>) = 0;
        virtual void serve() = 0;
    };
    std::unique_ptr<Protocol> protocol;

    // Also runs when open() fails halfway, so each pointer may still be null.
    ~State()
    {
        // The Binding goes first because its destructor destroys proxies, which needs the display
        // still connected.
        protocol.reset();
        if (seat)
            wl_seat_destroy(seat);
        if (ext)
            ext_data_control_manager_v1_destroy(ext);
        if (wlr)
            zwlr_data_control_manager_v1_destroy(wlr);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    DataControlError connection_error() const
    {
        // libwayland remembers the first fatal error of a display, so this can be asked after any
        // failed call.
        const int code = wl_display_get_error(display);
        // EPROTO means the compositor rejected a request. Code 2 on object 7 of interface wl_seat
        // would read "Wayland protocol error 2 on wl_seat@7".
        if (code == EPROTO) {
            const wl_interface* interface = nullptr;
            std::uint32_t id = 0;
            const std::uint32_t protocol_code = wl_display_get_protocol_error(display, &interface, &id);
            return error(DataControlFailure::Broken,
                         fmt::format("Wayland protocol error {} on {}@{}", protocol_code,
                                     interface ? interface->name : "an unknown object", id));
        }
        // With no error recorded on the display, code is 0 and EPIPE is reported, so the text
        // never describes a failure as success.
        return error(DataControlFailure::Broken,
                     fmt::format("Wayland connection failed ({})", system_text(code ? code : EPIPE)));
    }

    // Sends what is queued, waiting while the socket is full.
    DataControlResult<void> flush()
    {
        while (wl_display_flush(display) < 0) {
            // EAGAIN only means the socket is full and the rest is still queued, so the loop waits
            // for room and flushes again. Other errors are final.
            if (errno != EAGAIN)
                return std::unexpected(connection_error());
            const Ready ready = wait_for(wl_display_get_fd(display), POLLOUT, stop_fd);
            if (ready == Ready::Stopped)
                return std::unexpected(error(DataControlFailure::Stopped, "stopped"));
            if (ready == Ready::Failed)
                return std::unexpected(connection_error());
        }
        return {};
    }

    // Dispatches events until `done` holds.
    DataControlResult<void> dispatch_until(const std::function<bool()>& done)
    {
        while (!done()) {
            // prepare_read() refuses while events are already queued, so those are dispatched
            // first. Polling with events still queued could wait for an answer that has already
            // arrived.
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0)
                    return std::unexpected(connection_error());
                // The dispatch above may have delivered the awaited event. No read has been
                // announced at this point, so returning needs no cancel_read().
                if (done())
                    return {};
            }
            // Requests must leave before the poll, or the compositor would have nothing to answer.
            // After a successful prepare_read(), each way out has to either read or cancel, hence
            // the cancel_read() in the failure branches.
            if (auto flushed = flush(); !flushed) {
                wl_display_cancel_read(display);
                return flushed;
            }
            const Ready ready = wait_for(wl_display_get_fd(display), POLLIN, stop_fd);
            if (ready != Ready::Yes) {
                wl_display_cancel_read(display);
                if (ready == Ready::Stopped)
                    return std::unexpected(error(DataControlFailure::Stopped, "stopped"));
                return std::unexpected(connection_error());
            }
            if (wl_display_read_events(display) < 0)
                return std::unexpected(connection_error());
            if (wl_display_dispatch_pending(display) < 0)
                return std::unexpected(connection_error());
        }
        return {};
    }

    // Returns once the compositor has handled the requests sent before it. Wayland keeps requests
    // and events in order, so events those requests caused have been dispatched by then.
    DataControlResult<void> roundtrip()
    {
        bool answered = false;
        static const wl_callback_listener listener{
            .done =
                [](void* data, wl_callback* callback, std::uint32_t) {
                    *static_cast<bool*>(data) = true;
                    wl_callback_destroy(callback);
                },
        };
        wl_callback* callback = wl_display_sync(display);
        wl_callback_add_listener(callback, &listener, &answered);
        auto result = dispatch_until([&] { return answered; });
        // The callback holds the address of the local `answered`. Left alive after a stop or an
        // error, it could write there once this frame is gone.
        if (!answered)
            wl_callback_destroy(callback);
        return result;
    }
};

namespace {

using State = DataControlConnection::State;

// One protocol's side of a connection. Its address is given to libwayland as listener data, so it
// must not move; it is held through a unique_ptr, and moving the connection leaves it in place.
template <class Api>
class Binding final : public State::Protocol {
public:
    // Takes over `manager`, which the destructor destroys. `state` is only referenced and must
    // outlive the Binding, as it does by owning it.
    Binding(State& state, typename Api::Manager* manager, std::uint32_t version)
        : state_(state),
          manager_(manager),
          version_(version)
    {
    }

    // Objects made through the manager are destroyed before the manager itself.
    ~Binding() override
    {
        for (auto& [offer, types] : offers_)
            Api::destroy(offer);
        if (source_)
            Api::destroy(source_);
        if (device_)
            Api::destroy(device_);
        Api::destroy(manager_);
    }

    std::string_view name() const override { return Api::kName; }

    DataControlResult<std::vector<std::string>> list_types() override
    {
        if (auto ready = open_device(); !ready)
            return std::unexpected(std::move(ready.error()));
        // No seat or an empty clipboard is not an error: the list is simply empty.
        if (!device_ || !clipboard_)
            return std::vector<std::string>{};
        return offers_[clipboard_];
    }

    DataControlResult<std::optional<Bytes>> receive(x11::SelectionKind kind,
                                                    const std::optional<std::string>& mime_type) override
    {
        if (kind == x11::SelectionKind::Primary && version_ < Api::kPrimarySince)
            return std::unexpected(no_primary());
        if (auto ready = open_device(); !ready)
            return std::unexpected(std::move(ready.error()));
        auto* offer = kind == x11::SelectionKind::Clipboard ? clipboard_ : primary_;
        // nullopt means there is nothing to read: no seat, no selection or no fitting type. A
        // selection whose owner writes zero bytes gives an empty Bytes instead.
        if (!device_ || !offer)
            return std::optional<Bytes>{};
        // Events are not dispatched between here and the request below, as flush() only sends, so
        // the offer cannot be replaced in between.
        const auto& types = offers_[offer];
        const auto chosen = choose_type(types, mime_type);
        if (!chosen)
            return std::optional<Bytes>{};

        int ends[2];
        // O_CLOEXEC keeps a child process started meanwhile from inheriting the write end, which
        // would hold the pipe open and delay the end of data.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return std::unexpected(error(DataControlFailure::Transfer,
                                         fmt::format("Could not open a transfer pipe ({})", system_text(errno))));
        Fd read_end(ends[0]);
        Fd write_end(ends[1]);
        // The compositor passes the write end to the selection's owner, which writes the data into
        // it.
        Api::receive(offer, chosen->c_str(), write_end.get());
        if (auto flushed = state_.flush(); !flushed)
            return std::unexpected(std::move(flushed.error()));
        // read() reports the end only when no write end is open any more. Keeping this one would
        // leave read_to_end() waiting after the owner has finished.
        write_end.reset();
        return read_to_end(read_end.get());
    }

    DataControlResult<void> offer(x11::SelectionKind kind, std::vector<ClipboardItem> items) override
    {
        if (kind == x11::SelectionKind::Primary && version_ < Api::kPrimarySince)
            return std::unexpected(no_primary());
        // Checked here because open_device() succeeds without a seat, while the requests below
        // need a real device.
        if (!state_.seat)
            return std::unexpected(error(DataControlFailure::NoSeat, "The compositor has no seat"));
        if (auto ready = open_device(); !ready)
            return std::unexpected(std::move(ready.error()));
        // Filled before the source is announced: a paste may ask for data as early as the
        // roundtrip below, and send() looks in here.
        served_ = std::move(items);
        source_ = Api::source(manager_);
        // libwayland keeps the pointer to a listener rather than a copy, so it has to be static.
        static const typename Api::SourceListener listener{
            .send = [](void* data, typename Api::Source*, const char* mime,
                       int fd) { static_cast<Binding*>(data)->send(mime, Fd(fd)); },
            .cancelled = [](void* data, typename Api::Source*) { static_cast<Binding*>(data)->cancelled_ = true; },
        };
        Api::listen(source_, &listener, this);
        // The types have to be announced before the source becomes a selection; the protocol does
        // not accept further ones afterwards.
        for (const auto& item : served_)
            Api::add_type(source_, item.format.c_str());
        if (kind == x11::SelectionKind::Clipboard)
            Api::set_selection(device_, source_);
        else
            Api::set_primary(device_, source_);
        // Waiting for the answer brings a rejected request to the caller as an error instead of
        // leaving it to surface in serve().
        return state_.roundtrip();
    }

    // Blocks while the copy is being served. It ends when another client takes the selection, the
    // device is finished, the stop descriptor fires or the connection breaks; the result is
    // dropped because there is nothing left to serve in any of these cases. If the cancellation
    // arrived during offer(), it returns at once.
    void serve() override
    {
        if (!source_)
            return;
        (void)state_.dispatch_until([&] { return cancelled_ || finished_; });
    }

private:
    DataControlError no_primary() const
    {
        return error(DataControlFailure::Unsupported, "The compositor does not support the primary selection");
    }

    // The data device of the seat, with the current offers received.
    DataControlResult<void> open_device()
    {
        // Later calls reuse the device and the offers gathered so far. Without a seat this
        // succeeds with device_ still null, which the callers check.
        if (device_ || !state_.seat)
            return {};
        static const typename Api::DeviceListener listener{
            .data_offer = [](void* data, typename Api::Device*,
                             typename Api::Offer* offer) { static_cast<Binding*>(data)->introduce(offer); },
            .selection = [](void* data, typename Api::Device*,
                            typename Api::Offer* offer) { static_cast<Binding*>(data)->select(false, offer); },
            .finished = [](void* data, typename Api::Device*) { static_cast<Binding*>(data)->finished_ = true; },
            .primary_selection = [](void* data, typename Api::Device*,
                                    typename Api::Offer* offer) { static_cast<Binding*>(data)->select(true, offer); },
        };
        device_ = Api::device(manager_, state_.seat);
        Api::listen(device_, &listener, this);
        // The compositor describes the current selections as soon as a device exists, so one
        // roundtrip is enough for clipboard_ and primary_ to be set.
        return state_.roundtrip();
    }

    // A serving connection hears of every later selection: the offers it replaces go.
    void select(bool primary, typename Api::Offer* offer)
    {
        // `offer` is null when the selection was cleared. The new value is stored before the test
        // below, so an offer still in use by either selection is kept.
        auto* replaced = std::exchange(primary ? primary_ : clipboard_, offer);
        if (replaced && replaced != clipboard_ && replaced != primary_) {
            offers_.erase(replaced);
            Api::destroy(replaced);
        }
    }

    // Handles a new offer, announced before the event that says which selection it belongs to.
    void introduce(typename Api::Offer* offer)
    {
        // Creates the entry even if no type follows, so the destructor finds and destroys the
        // offer.
        offers_[offer];
        static const typename Api::OfferListener listener{
            .offer = [](void* data, typename Api::Offer* offer,
                        const char* mime) { static_cast<Binding*>(data)->offers_[offer].emplace_back(mime); },
        };
        // The offer's types arrive in the events right after this one, so the listener has to be
        // attached before this handler returns.
        Api::listen(offer, &listener, this);
    }

    // Given {"text/html", "STRING"} and no wish, this picks "STRING", because the known plain-text
    // names are tried before any other text/ type. {"image/png", "text/html"} gives "text/html",
    // and {"image/png"} alone gives nothing.
    static std::optional<std::string> choose_type(const std::vector<std::string>& offered,
                                                  const std::optional<std::string>& wanted)
    {
        auto has = [&](const std::string& type) { return std::ranges::find(offered, type) != offered.end(); };
        // A type asked for by name is matched exactly and has no fallback, so the caller never
        // gets data in another format.
        if (wanted)
            return has(*wanted) ? wanted : std::nullopt;
        for (const auto& type : text_mime_types())
            if (has(type))
                return type;
        for (const auto& type : offered)
            if (type.starts_with("text/"))
                return type;
        return std::nullopt;
    }

    // Collects the owner's data until it closes its end, in steps of at most 65536 bytes; 100000
    // bytes therefore take at least two reads.
    DataControlResult<std::optional<Bytes>> read_to_end(int fd)
    {
        Bytes data;
        char chunk[65536];
        for (;;) {
            const Ready ready = wait_for(fd, POLLIN, state_.stop_fd);
            if (ready == Ready::Stopped)
                return std::unexpected(error(DataControlFailure::Stopped, "stopped"));
            // A failed wait is turned into -1 so that it shares the error path of read(), with
            // errno still set by poll().
            const ssize_t n = ready == Ready::Yes ? ::read(fd, chunk, sizeof chunk) : -1;
            if (n == 0)
                return std::optional<Bytes>(std::move(data));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::unexpected(error(DataControlFailure::Transfer,
                                             fmt::format("Reading the transfer failed ({})", system_text(errno))));
            // Tested before appending, so `data` never grows beyond the limit. A selection of
            // exactly kMaxSelectionBytes is still accepted.
            if (data.size() + static_cast<std::size_t>(n) > kMaxSelectionBytes)
                return std::unexpected(
                    error(DataControlFailure::Transfer,
                          fmt::format("The selection data is larger than {} MiB", kMaxSelectionBytes / (1024 * 1024))));
            data.insert(data.end(), chunk, chunk + n);
        }
    }

    // Answers one paste of our copy. `fd` is taken by value so that it goes with this call, since
    // the reader waits for that end to close. A type that was not offered gets no data, and among
    // items with the same format the first one is sent.
    void send(const char* mime, Fd fd)
    {
        const auto item = std::ranges::find(served_, std::string_view(mime), &ClipboardItem::format);
        // A reader that stops reading or goes away mid-transfer only ends its own transfer.
        if (item != served_.end() && ::fcntl(fd.get(), F_SETFL, O_NONBLOCK) == 0)
            (void)write_all(fd.get(), item->data, state_.stop_fd);
    }

    State& state_;
    typename Api::Manager* manager_;
    std::uint32_t version_;
    typename Api::Device* device_ = nullptr;
    typename Api::Source* source_ = nullptr;
    // Types by offer, in the order announced. An offer that is set in clipboard_ or primary_ has
    // its entry here, and select() removes entry and proxy together.
    std::map<typename Api::Offer*, std::vector<std::string>> offers_;
    typename Api::Offer* clipboard_ = nullptr;
    typename Api::Offer* primary_ = nullptr;
    std::vector<ClipboardItem> served_;
    // Set by the source's event once its selection is replaced; serve() reads it between
    // dispatches.
    bool cancelled_ = false;
    bool finished_ = false;
};

// Called once for each global the compositor announces, in no order the code relies on. Only the
// first seat and the first manager of each kind are bound.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto& state = *static_cast<State*>(data);
    const std::string_view kind(interface);
    if (kind == wl_seat_interface.name && !state.seat) {
        state.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        state.seat_name = name;
    } else if (kind == ext_data_control_manager_v1_interface.name && !state.ext) {
        state.ext = static_cast<ext_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1));
    } else if (kind == zwlr_data_control_manager_v1_interface.name && !state.wlr) {
        // Version 2 is the newest these bindings use and binding above the announced version is an
        // error: an announced 3 binds as 2, an announced 1 stays 1 and goes without the primary
        // selection.
        state.wlr_version = std::min<std::uint32_t>(version, 2);
        state.wlr = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, state.wlr_version));
    }
}

void on_global_remove(void* data, wl_registry*, std::uint32_t name)
{
    auto& state = *static_cast<State*>(data);
    if (state.seat && name == state.seat_name) {
        wl_seat_destroy(state.seat);
        // Cleared so that a later open_device() does not use the destroyed seat; without a device,
        // reads then come back empty and offer() reports NoSeat.
        state.seat = nullptr;
    }
}

} // namespace

DataControlResult<DataControlConnection> DataControlConnection::open(const std::string& display, int stop_fd)
{
    auto state = std::make_unique<State>();
    state->stop_fd = stop_fd;
    // A null name makes libwayland use the environment's WAYLAND_DISPLAY.
    state->display = wl_display_connect(display.empty() ? nullptr : display.c_str());
    if (!state->display)
        return std::unexpected(error(DataControlFailure::Connect,
                                     fmt::format("Could not connect to the Wayland display ({})", system_text(errno))));
    static const wl_registry_listener listener{.global = on_global, .global_remove = on_global_remove};
    state->registry = wl_display_get_registry(state->display);
    // The listener keeps the raw State address. The State lives on the heap, so moving the
    // unique_ptr into the connection does not change it.
    wl_registry_add_listener(state->registry, &listener, state.get());
    // The globals are known only after this roundtrip, so the choice of protocol cannot come
    // earlier.
    if (auto listed = state->roundtrip(); !listed)
        return std::unexpected(std::move(listed.error()));

    if (state->ext) {
        // exchange() hands the manager over and leaves null behind, so that ~State does not
        // destroy it a second time. If wlr was bound too, it stays in the State, which destroys
        // it.
        state->protocol = std::make_unique<Binding<ExtApi>>(*state, std::exchange(state->ext, nullptr), 1);
    } else if (state->wlr) {
        state->protocol =
            std::make_unique<Binding<WlrApi>>(*state, std::exchange(state->wlr, nullptr), state->wlr_version);
    } else {
        return std::unexpected(error(DataControlFailure::Unsupported,
                                     "The compositor supports neither ext-data-control-v1 nor "
                                     "wlr-data-control-unstable-v1"));
    }
    return DataControlConnection(std::move(state));
}

DataControlConnection::DataControlConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because State is complete only in this file, and
// unique_ptr needs that to delete it. A moved-from connection has no State, so its other methods
// must not be called.
DataControlConnection::DataControlConnection(DataControlConnection&&) noexcept = default;
DataControlConnection& DataControlConnection::operator=(DataControlConnection&&) noexcept = default;
DataControlConnection::~DataControlConnection() = default;

// The view points at a string literal, so it stays valid after the connection is gone.
std::string_view DataControlConnection::protocol() const
{
    return state_->protocol->name();
}

DataControlResult<std::vector<std::string>> DataControlConnection::list_types()
{
    return state_->protocol->list_types();
}

DataControlResult<std::optional<Bytes>> DataControlConnection::receive(x11::SelectionKind kind,
                                                                       const std::optional<std::string>& mime_type)
{
    return state_->protocol->receive(kind, mime_type);
}

DataControlResult<void> DataControlConnection::offer(x11::SelectionKind kind, std::vector<ClipboardItem> items)
{
    return state_->protocol->offer(kind, std::move(items));
}

void DataControlConnection::serve()
{
    state_->protocol->serve();
}

} // namespace ov::platform::wayland
