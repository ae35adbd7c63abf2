/*
 * Supplies what the transports share: a key tap made of two send_key calls with a pause between
 * them, and the pause itself.
 */
#include "platform/wayland/key_transport.hpp"

#include <cerrno>
#include <ctime>

namespace ov::platform::wayland {

KeyTransport::Result KeyTransport::tap_key(std::uint16_t code, std::chrono::microseconds hold)
{
    if (auto pressed = send_key(code, 1); !pressed)
        return pressed;
    sleep(hold);
    return send_key(code, 0);
}

void KeyTransport::sleep(std::chrono::microseconds duration)
{
    sleep_monotonic(duration);
}

void sleep_monotonic(std::chrono::microseconds duration)
{
    if (duration.count() <= 0)
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // The nanoseconds must stay below one second: 1500000 microseconds become 1 second and
    // 500000000 nanoseconds.
    timespec request{.tv_sec = static_cast<time_t>(seconds.count()),
                     .tv_nsec = static_cast<long>(std::chrono::nanoseconds(duration - seconds).count())};
    timespec remaining{};
    // This call returns its error number directly instead of setting errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR)
        request = remaining;
}

} // namespace ov::platform::wayland
