#pragma once

// How far a failed exchange had come: what tells a TLS failure from a refused
// connection when the client library's own code does not.

namespace ov::backend {

// How far a failed exchange had come, as the client library recorded it.
struct ExchangeProgress {
    bool secure = false;    // the address asked for TLS
    bool connected = false; // the connection to the server (or through the proxy) was made
    bool secured = false;   // the TLS handshake completed
};

} // namespace ov::backend
