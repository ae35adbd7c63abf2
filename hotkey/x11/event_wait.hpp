#pragma once

// Waiting for the next event of an xcb connection in a thread that must also
// end on request: the connection's socket and a wake-up descriptor are polled
// together. Other threads that send requests on the same connection call
// `wake`, since the client library may have read an event off the socket for
// them and queued it where poll cannot see it.

#include "core/base/fd.hpp"
#include "core/base/owned.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <stop_token>

namespace ov::hotkey::x11 {

using XcbEvent = Owned<xcb_generic_event_t, std::free>;

class XcbEventWait {
public:
    XcbEventWait();

    // False when no wake-up descriptor could be made.
    explicit operator bool() const { return static_cast<bool>(wake_); }

    // The next event; none once `stop` is requested or the connection broke.
    XcbEvent next(xcb_connection_t* connection, std::stop_token stop) const;
    void wake() const;

private:
    Fd wake_;
};

} // namespace ov::hotkey::x11
