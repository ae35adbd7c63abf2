#pragma once

// How a talk with the compositor over its socket failed. The kind is set where
// the failure happens; the text is what a log line shows of it.

#include <string>

namespace ov::platform::compositor {

enum class IpcErrorKind {
    NoSocket,      // the socket's path is not known or does not exist
    Connect,       // the socket refused the connection
    Option,        // a socket option (a time-out) could not be set
    WrongPeer,     // the process listening belongs to another user
    Send,          // writing failed or stopped short
    Receive,       // reading failed
    TimedOut,      // a read or write waited longer than its limit
    EndOfStream,   // the compositor closed the connection before a whole message
    NotIpcMessage, // a reply header without the i3-ipc magic
    TooLong,       // a reply longer than the cap
    NotUtf8,       // a reply that is not UTF-8 text
    NotJson,       // a reply payload that does not parse
    Refused,       // the compositor answered that the command failed
};

struct IpcError {
    IpcErrorKind kind;
    std::string text;
    int system_code = 0; // errno of a failed system call, else 0
};

// An error of a failed system call, with the system's own text.
IpcError system_error(IpcErrorKind kind, int code);

} // namespace ov::platform::compositor
