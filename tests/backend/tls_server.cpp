#include "tls_server.hpp"

#include "support/wait.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

namespace ov::test {

namespace {

// A socket bound to 127.0.0.1 on a free port, and that port.
std::pair<ov::Fd, int> bound_loopback_socket()
{
    ov::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return {std::move(fd), ntohs(addr.sin_port)};
}

} // namespace

SelfSignedTlsServer::SelfSignedTlsServer() : dir_("orvane-tls")
{
    const std::string cert = (dir_.path() / "cert.pem").string();
    const std::string key = (dir_.path() / "key.pem").string();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                                " -subj /CN=127.0.0.1 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a self-signed certificate");
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server_->is_valid())
        throw std::runtime_error("TLS server did not accept its certificate");
    server_->Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    if (!wait_until([&] { return server_->is_running(); }))
        throw std::runtime_error("TLS server did not start");
}

SelfSignedTlsServer::~SelfSignedTlsServer()
{
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

SilentServer::SilentServer()
{
    auto [fd, port] = bound_loopback_socket();
    if (::listen(fd.get(), 16) != 0)
        throw std::runtime_error("cannot listen on a loopback socket");
    socket_ = std::move(fd);
    port_ = port;
}

int closed_port()
{
    // A port the kernel just handed out and nobody listens on: connecting is refused.
    return bound_loopback_socket().second;
}

} // namespace ov::test
