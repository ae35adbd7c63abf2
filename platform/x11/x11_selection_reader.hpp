#pragma once

// One read or backup of another client's selection over a short-lived
// connection of its own. Every wait polls every 2 ms against a monotonic
// deadline, so an owner that never answers delays the caller by a bounded time.

#include "platform/x11/x11_connection.hpp"
#include "platform/x11/x11_selection_owner.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ov::platform::x11 {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr auto kSelectionPollInterval = std::chrono::milliseconds(2);
// Each piece of an INCR transfer being read.
inline constexpr auto kIncrPieceLimit = std::chrono::seconds(1);

struct X11SelectionReader {
    X11Connection connection;
    xcb_window_t window = XCB_WINDOW_NONE;
    SelectionAtoms atoms;

    xcb_connection_t* get() const { return connection.connection.get(); }
    xcb_atom_t selection_atom(SelectionKind kind) const
    {
        return kind == SelectionKind::Primary ? xcb_atom_t{XCB_ATOM_PRIMARY} : atoms.clipboard;
    }
};

std::expected<X11SelectionReader, X11Error> open_selection_reader();

std::expected<bool, X11Error> selection_has_owner(const X11SelectionReader& reader, SelectionKind kind);

// The selection converted to `target`: its bytes, nothing when the owner refuses,
// or a failure. The deadline bounds the whole conversion, INCR transfer included,
// and no more than `max_bytes` are taken.
std::expected<std::optional<std::vector<std::uint8_t>>, X11Error>
convert_selection(const X11SelectionReader& reader, SelectionKind kind, xcb_atom_t target, Deadline deadline,
                  std::size_t max_bytes = kMaxSelectionBytes);

// UTF8_STRING (invalid sequences as U+FFFD), else STRING as Latin-1, else the empty text.
std::expected<std::string, X11Error> read_selection_text(const X11SelectionReader& reader, SelectionKind kind,
                                                         Deadline deadline);

// The names the owner offers, in its order.
std::expected<std::vector<std::string>, X11Error> read_targets(const X11SelectionReader& reader, SelectionKind kind,
                                                               Deadline deadline);

} // namespace ov::platform::x11
