#pragma once

// What self-update tests need: minisign keys made at test time, and an HTTPS
// server on loopback whose certificate a test certificate authority signed
// (trusted only by whoever is handed its file).

#include "support/temp_dir.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace ov::test {

// A minisign key pair, made with `minisign -G -W`.
class SigningKey {
public:
    explicit SigningKey(const std::filesystem::path& folder);

    // The public key file as base64, the form the application builds in.
    std::string public_key_base64() const;
    // Signs `file` with `minisign -S -t` (`-l` for the legacy form) and gives
    // the base64 of the signature file, as the release feed carries it.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const;

private:
    std::filesystem::path public_file_;
    std::filesystem::path secret_file_;
};

// How the server sends one body.
enum class Delivery {
    WithLength,      // Content-Length, in several pieces
    WithoutLength,   // chunked transfer coding, no Content-Length
    Truncated,       // Content-Length of the whole, then half of it and the connection closed
};

class ReleaseServer {
public:
    ReleaseServer();
    ~ReleaseServer();

    std::string url(std::string_view path) const;
    // The certificate authority that signed the server's certificate (PEM).
    std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
    const std::filesystem::path& folder() const { return dir_.path(); }

    void serve(const std::string& path, std::string body, Delivery delivery = Delivery::WithLength,
               std::string content_type = "application/octet-stream");
    std::size_t requests(const std::string& path) const;

private:
    struct Route {
        std::string body;
        Delivery delivery;
        std::string content_type;
    };

    TempDir dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, std::size_t> requests_;
};

// Bytes that stand in for a package, the same for the same size.
std::string package_bytes(std::size_t size);

// Standard base64 with padding.
std::string base64(const std::string& bytes);

// A feed document for one release with one package for `platform`.
std::string release_feed(const std::string& version, const std::string& platform, const std::string& url,
                         const std::string& signature);

} // namespace ov::test
