#pragma once

// The process's side of the X11 selections: one owner with its own connection,
// window and thread "ov-x11-selection" that answers other clients' conversion
// requests for whatever the process put on CLIPBOARD or PRIMARY.

#include "core/async/named_thread.hpp"
#include "platform/clipboard_backup.hpp"
#include "platform/x11/owned_selections.hpp"
#include "platform/x11/x11_connection.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace ov::platform::x11 {

enum class SelectionKind { Clipboard, Primary };

std::string_view to_string(SelectionKind kind); // "Clipboard", "Primary"

class X11SelectionOwner {
public:
    // Connects, interns the atoms, creates the window and starts the thread.
    static std::expected<std::shared_ptr<X11SelectionOwner>, X11Error> start();

    // Stops the thread (a message to its own window wakes it) and joins it.
    ~X11SelectionOwner();

    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    xcb_connection_t* connection() const { return connection_.get(); }
    xcb_window_t window() const { return window_; }
    const SelectionAtoms& atoms() const { return atoms_; }
    OwnedSelections& selections() const { return *selections_; }
    xcb_atom_t selection_atom(SelectionKind kind) const;

    // False once the thread has ended or the connection has broken.
    bool alive() const;
    // INCR transfers the thread is serving now.
    std::size_t incr_transfers() const { return serving_->load(); }

private:
    X11SelectionOwner(XcbConnection connection, xcb_window_t window, SelectionAtoms atoms);

    XcbConnection connection_;
    xcb_window_t window_;
    SelectionAtoms atoms_;
    std::shared_ptr<OwnedSelections> selections_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::shared_ptr<std::atomic<std::size_t>> serving_;
    core::async::NamedThread thread_;
};

// The current owner, created when there is none or the current one has died.
std::expected<std::shared_ptr<X11SelectionOwner>, X11Error> x11_selection_owner();

// The current owner as it is, dead or alive, without creating one.
std::shared_ptr<X11SelectionOwner> current_x11_selection_owner();

// Interns the items' names on the owner's connection in one batch and pairs each
// atom with a shared copy of its bytes, keeping order and empty items.
std::expected<FormatList, X11Error> intern_format_atoms(const X11SelectionOwner& owner,
                                                        std::span<const ClipboardItem> items);

// Stores the formats for the selection and makes the owner's window its owner.
std::expected<void, X11Error> x11_take_selection(const X11SelectionOwner& owner, SelectionKind kind,
                                                 FormatList formats);

} // namespace ov::platform::x11
