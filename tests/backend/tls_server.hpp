#pragma once

// Loopback peers that fail in particular ways, for the HTTP layer's failure kinds.

#include "core/base/fd.hpp"
#include "support/temp_dir.hpp"

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace ov::test {

// An HTTPS server on 127.0.0.1 whose certificate nobody signed.
class SelfSignedTlsServer {
public:
    SelfSignedTlsServer();
    ~SelfSignedTlsServer();
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    TempDir dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
};

// A port that accepts connections (the kernel completes them) and never answers.
class SilentServer {
public:
    SilentServer();
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    ov::Fd socket_;
    int port_ = 0;
};

// A loopback port on which nothing listens.
int closed_port();

} // namespace ov::test
