/*
 * Sleeps until an xcb connection has an event, a stop is requested or the connection breaks,
 * looking at xcb's own queue before each sleep.
 */
#include "hotkey/x11/event_wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace ov::hotkey::x11 {

XcbEventWait::XcbEventWait() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void XcbEventWait::wake() const
{
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
}

XcbEvent XcbEventWait::next(xcb_connection_t* connection, std::stop_token stop) const
{
    // A stop request must also end a sleep that has no time limit.
    std::stop_callback on_stop(stop, [this] { wake(); });
    while (!stop.stop_requested()) {
        if (XcbEvent event{xcb_poll_for_event(connection)})
            return event;
        if (xcb_connection_has_error(connection))
            return nullptr;
        std::array<pollfd, 2> fds{{{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return nullptr;
        // Cleared before the queue is looked at again, so a wake that comes later still ends the
        // next poll. Several wakes add up in one counter, and one read clears them all.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_.get(), &count, sizeof count);
        }
    }
    return nullptr;
}

} // namespace ov::hotkey::x11
