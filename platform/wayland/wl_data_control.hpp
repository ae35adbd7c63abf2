#pragma once

// One connection to the Wayland compositor's data-control manager
// (ext-data-control-v1, else wlr-data-control-unstable-v1) on the first seat:
// what the selections offer, a transfer out of one, and offering bytes on one.
// Every wait also watches a stop descriptor, so that a compositor that never
// answers holds the calling thread only until the owner stops it.

#include "platform/clipboard_backup.hpp"
#include "platform/x11/x11_selection_owner.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::platform::wayland {

using Bytes = std::vector<std::uint8_t>;

// Why a data-control request failed; the text is the client's own wording.
enum class DataControlFailure {
    Connect,     // no compositor at the display
    Unsupported, // neither protocol, or no primary selection in it
    NoSeat,      // nothing to offer a selection on
    Broken,      // the connection broke or a protocol error arrived
    Transfer,    // a pipe of a transfer failed
    Stopped,     // the owner's stop descriptor fired
};

struct DataControlError {
    DataControlFailure kind;
    std::string text;
};

template <class T>
using DataControlResult = std::expected<T, DataControlError>;

class DataControlConnection {
public:
    // Connects to `display` (WAYLAND_DISPLAY's value; the environment's when
    // empty) and binds the seat and the manager; `stop_fd` becomes readable
    // when the owner wants every wait to end.
    static DataControlResult<DataControlConnection> open(const std::string& display, int stop_fd);

    DataControlConnection(DataControlConnection&&) noexcept;
    DataControlConnection& operator=(DataControlConnection&&) noexcept;
    ~DataControlConnection();

    // Which protocol the compositor offered: "ext-data-control-v1" or "wlr-data-control-unstable-v1".
    std::string_view protocol() const;

    // The MIME types offered on the regular clipboard in the order the owner
    // announced them; empty without a seat or an owner.
    DataControlResult<std::vector<std::string>> list_types();

    // The bytes of `kind` in `mime_type`, or in a text type when none is given;
    // nothing without a seat, an owner or a suitable type. A transfer longer
    // than `kMaxSelectionBytes` fails.
    DataControlResult<std::optional<Bytes>> receive(x11::SelectionKind kind,
                                                    const std::optional<std::string>& mime_type);

    // Takes `kind` with `items` (MIME type and bytes each) and waits until the
    // compositor has accepted it.
    DataControlResult<void> offer(x11::SelectionKind kind, std::vector<ClipboardItem> items);

    // Serves what `offer` put on the selection until another client takes it,
    // the compositor goes away, or the stop descriptor fires.
    void serve();

    struct State;

private:
    explicit DataControlConnection(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The text types a copy is offered under, and the order a text read prefers.
const std::vector<std::string>& text_mime_types();

} // namespace ov::platform::wayland
