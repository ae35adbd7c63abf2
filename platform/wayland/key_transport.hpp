#pragma once

// The sink for raw key-code events through which keys reach a Wayland
// compositor (the uinput keyboard or the RemoteDesktop portal session).
// Dropping the transport closes it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace ov::platform::wayland {

// A failed key event: the system error's kind and, for a portal, its own description.
struct KeyError {
    KeyError(std::error_code error, std::string description = {}) // NOLINT: a bare code is a KeyError
        : code(error),
          detail(std::move(description))
    {
    }

    std::error_code code;
    std::string detail;

    // The description, else the system error's text.
    std::string text() const { return detail.empty() ? code.message() : detail; }
    bool operator==(std::errc e) const { return code == e; }
};

class KeyTransport {
public:
    using Result = std::expected<void, KeyError>;

    virtual ~KeyTransport() = default;

    // One key event: `pressed` 1 presses, 0 releases.
    virtual Result send_key(std::uint16_t code, std::int32_t pressed) = 0;
    // Press, hold for `hold`, release; a failed press sends no release.
    virtual Result tap_key(std::uint16_t code, std::chrono::microseconds hold);
    // Pauses the calling thread; shared by every transport.
    virtual void sleep(std::chrono::microseconds duration);
};

// No pause for zero; otherwise a monotonic sleep that resumes for the rest after a signal.
void sleep_monotonic(std::chrono::microseconds duration);

} // namespace ov::platform::wayland
