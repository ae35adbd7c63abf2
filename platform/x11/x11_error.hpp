#pragma once

#include <string>

namespace ov::platform::x11 {

// Why an X11 clipboard or selection operation failed. The text is what callers
// show or log; the kind is what they decide on.
enum class X11ErrorKind {
    NoDisplay, // the X server could not be reached
    Protocol,  // a request or reply failed, or the connection broke
    NoAnswer,  // the owner sent no SelectionNotify before the deadline
    Stalled,   // an INCR piece did not arrive in time
    TimedOut,  // an INCR transfer outlived the caller's deadline
    TooLarge,  // the data passed the byte cap
    NotTaken,  // another client owned the selection right after our take
};

struct X11Error {
    X11ErrorKind kind;
    std::string text;

    bool operator==(const X11Error&) const = default;
};

inline bool is_timeout(X11ErrorKind kind)
{
    return kind == X11ErrorKind::NoAnswer || kind == X11ErrorKind::Stalled || kind == X11ErrorKind::TimedOut;
}

} // namespace ov::platform::x11
