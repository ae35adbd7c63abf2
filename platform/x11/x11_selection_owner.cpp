/*
 * Runs this process's side of CLIPBOARD and PRIMARY: a connection, a window and a thread that
 * answers conversion requests. A caller gets the owner from x11_selection_owner, turns its items
 * into formats with intern_format_atoms and passes them to x11_take_selection. Callers and the
 * thread share the connection, the stored formats and two atomics that tell whether the thread
 * runs and how many transfers it serves. An owner whose thread has ended or whose connection has
 * broken is replaced at the next x11_selection_owner call.
 */
#include "platform/x11/x11_selection_owner.hpp"

#include "core/base/pipe_signal_guard.hpp"
#include "platform/x11/x11_selection_server.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>

namespace ov::platform::x11 {

namespace {

// Exactly one owner is current; the lock is held while it is looked up or created.
struct OwnerSlot {
    std::mutex mutex;
    std::shared_ptr<X11SelectionOwner> owner;
};

// Built on the first call, which the language makes safe between threads.
OwnerSlot& owner_slot()
{
    static OwnerSlot slot;
    return slot;
}

// Clears the count before the flag, so whoever sees the thread as ended also reads zero transfers.
struct Ended {
    std::atomic<std::size_t>* serving;
    std::atomic<bool>* alive;
    ~Ended()
    {
        serving->store(0);
        alive->store(false);
    }
};

} // namespace

std::string_view to_string(SelectionKind kind)
{
    return kind == SelectionKind::Clipboard ? "Clipboard" : "Primary";
}

// The alive flag starts true before there is a thread; the thread only ever lowers it, and start()
// fills thread_ last.
X11SelectionOwner::X11SelectionOwner(XcbConnection connection, xcb_window_t window, SelectionAtoms atoms)
    : connection_(std::move(connection)),
      window_(window),
      atoms_(atoms),
      selections_(std::make_shared<OwnedSelections>()),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      serving_(std::make_shared<std::atomic<std::size_t>>(0))
{
}

std::expected<std::shared_ptr<X11SelectionOwner>, X11Error> X11SelectionOwner::start()
{
    auto opened = open_x11_connection();
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    xcb_connection_t* connection = opened->connection.get();
    auto atoms = intern_selection_atoms(connection);
    if (!atoms)
        return std::unexpected(std::move(atoms.error()));
    auto window = create_selection_window(connection);
    if (!window)
        return std::unexpected(std::move(window.error()));

    // The constructor is private, so make_shared cannot reach it. The setup below holds raw
    // pointers into this owner, which stay valid because the destructor joins the thread before
    // the members go.
    std::shared_ptr<X11SelectionOwner> owner(new X11SelectionOwner(std::move(opened->connection), *window, *atoms));
    const SelectionServerSetup setup{connection,  owner->selections_.get(), *window, atoms->targets,
                                     atoms->incr, owner->serving_.get()};
    // The thread shares the three states but not the owner itself: a reference to the owner would
    // keep the destructor, which is what stops the loop, from running.
    auto thread = core::async::NamedThread::try_start(
        "ov-x11-selection", [setup, selections = owner->selections_, serving = owner->serving_,
                             alive = owner->alive_](std::stop_token stop) {
            // However the loop ends, the next caller must see a dead owner and start a new one.
            const Ended ended{serving.get(), alive.get()};
            // A server that ends under us (an Xwayland that crashed) fails our writes, not the process.
            const PipeSignalGuard no_pipe_signal;
            x11_selection_loop(setup, stop);
        });
    if (!thread)
        return std::unexpected(x11_protocol_error(thread.error().message()));
    owner->thread_ = std::move(*thread);
    return owner;
}

X11SelectionOwner::~X11SelectionOwner()
{
    // There is no thread to stop when starting it failed.
    if (!thread_.joinable())
        return;
    // The stop must be requested before the wake-up message: the loop tests it between events, so
    // a message handled first would let it block again.
    thread_.request_stop();
    // With an empty event mask the server delivers the message to the window's creator: this connection.
    std::array<char, 32> buffer{};
    auto& message = *reinterpret_cast<xcb_client_message_event_t*>(buffer.data());
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = atoms_.orvane_selection;
    // The server may have gone before the thread saw it; the write must not end the process.
    const PipeSignalGuard no_pipe_signal;
    xcb_send_event(connection_.get(), 0, window_, XCB_EVENT_MASK_NO_EVENT, buffer.data());
    xcb_flush(connection_.get());
    thread_.join();
}

xcb_atom_t X11SelectionOwner::selection_atom(SelectionKind kind) const
{
    return kind == SelectionKind::Primary ? xcb_atom_t{XCB_ATOM_PRIMARY} : atoms_.clipboard;
}

// The connection can break before the thread has noticed and ended, so both are tested.
bool X11SelectionOwner::alive() const
{
    return alive_->load() && !xcb_connection_has_error(connection_.get());
}

std::expected<std::shared_ptr<X11SelectionOwner>, X11Error> x11_selection_owner()
{
    OwnerSlot& slot = owner_slot();
    // Held through start() as well, so two callers that find no living owner cannot create two. If
    // the start fails, the slot keeps what it had and the next call tries again.
    std::lock_guard lock(slot.mutex);
    if (slot.owner && slot.owner->alive())
        return slot.owner;
    auto owner = X11SelectionOwner::start();
    if (!owner)
        return std::unexpected(std::move(owner.error()));
    slot.owner = *owner;
    return slot.owner;
}

std::shared_ptr<X11SelectionOwner> current_x11_selection_owner()
{
    OwnerSlot& slot = owner_slot();
    std::lock_guard lock(slot.mutex);
    return slot.owner;
}

std::expected<FormatList, X11Error> intern_format_atoms(const X11SelectionOwner& owner,
                                                        std::span<const ClipboardItem> items)
{
    std::vector<std::string_view> names;
    names.reserve(items.size());
    for (const ClipboardItem& item : items)
        names.push_back(item.format);
    auto atoms = intern_atoms(owner.connection(), names);
    if (!atoms)
        return std::unexpected(std::move(atoms.error()));
    FormatList formats;
    formats.reserve(items.size());
    // Pairs by index, so the atoms must come back in the order of the names. The bytes are copied
    // once and then shared, which lets a running transfer keep them after the selection has been
    // replaced.
    for (std::size_t i = 0; i < items.size(); ++i)
        formats.push_back({(*atoms)[i], std::make_shared<const std::vector<std::uint8_t>>(items[i].data)});
    return formats;
}

std::expected<void, X11Error> x11_take_selection(const X11SelectionOwner& owner, SelectionKind kind, FormatList formats)
{
    xcb_connection_t* connection = owner.connection();
    const xcb_atom_t selection = owner.selection_atom(kind);
    // Stored before the claim, because a request can reach the thread as soon as the server has
    // made the window the owner.
    owner.selections().store(selection, std::move(formats));

    xcb_set_selection_owner(connection, owner.window(), selection, XCB_CURRENT_TIME);
    if (xcb_connection_has_error(connection))
        return std::unexpected(x11_reply_error(connection, "SetSelectionOwner", nullptr));
    // SetSelectionOwner has no reply, so the server is asked who owns the selection now. Waiting
    // for this reply also pushes the claim out.
    const auto cookie = xcb_get_selection_owner(connection, selection);
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(connection, cookie, &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return std::unexpected(x11_reply_error(connection, "GetSelectionOwner", error.get()));
    if (reply->owner == owner.window())
        return {};
    // Another client holds the selection, so the formats stored above would serve nobody.
    owner.selections().remove(selection);
    return std::unexpected(
        X11Error{X11ErrorKind::NotTaken, fmt::format("[Linux X11] Could not take the {} selection", to_string(kind))});
}

} // namespace ov::platform::x11
