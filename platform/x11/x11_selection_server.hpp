#pragma once

// The owner thread's loop: answers SelectionRequest (TARGETS, one property, or
// INCR in pieces), feeds INCR transfers on each deletion by the requestor, and
// forgets a selection that another client took over.

#include "platform/x11/owned_selections.hpp"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stop_token>

namespace ov::platform::x11 {

// Larger pieces would come near the server's request size limit.
inline constexpr std::size_t kMaxIncrPiece = 256 * 1024;
// A requestor that stops taking pieces, or whose window goes away, loses its transfer.
inline constexpr auto kIncrServeIdle = std::chrono::seconds(5);

struct SelectionServerSetup {
    xcb_connection_t* connection = nullptr;
    OwnedSelections* selections = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
    // The number of INCR transfers being served, published after every event.
    std::atomic<std::size_t>* serving = nullptr;
};

// Tells the requestor where its answer is: `property`, or None for a refusal.
void send_selection_notify(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
                           xcb_atom_t property);

// A quarter of the server's maximum request length, at most kMaxIncrPiece.
std::size_t incr_chunk_size(xcb_connection_t* connection);

// Runs until the connection breaks or `stop` is requested (and a ClientMessage to
// the window wakes the loop).
void x11_selection_loop(const SelectionServerSetup& setup, std::stop_token stop);

} // namespace ov::platform::x11
