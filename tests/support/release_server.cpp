#include "support/release_server.hpp"

#include "support/files.hpp"
#include "support/wait.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace ov::test {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPieceSize = 16 * 1024;

void run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

} // namespace

std::string package_bytes(std::size_t size)
{
    std::mt19937 gen(static_cast<std::mt19937::result_type>(size));
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(gen() & 0xff);
    return bytes;
}

std::string base64(const std::string& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

namespace {

// A test certificate authority and a certificate for 127.0.0.1 signed by it.
void make_certificates(const fs::path& dir)
{
    const auto ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run(std::string("openssl req -x509 ") + ec + " -days 1 -subj /CN=Orvane-Test-CA -keyout " +
        quoted(dir / "ca.key") + " -out " + quoted(dir / "ca.pem") +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    run(std::string("openssl req ") + ec + " -subj /CN=127.0.0.1 -keyout " + quoted(dir / "server.key") + " -out " +
        quoted(dir / "server.csr"));
    write_file(dir / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    run("openssl x509 -req -days 1 -in " + quoted(dir / "server.csr") + " -CA " + quoted(dir / "ca.pem") +
        " -CAkey " + quoted(dir / "ca.key") + " -CAcreateserial -extfile " + quoted(dir / "server.ext") + " -out " +
        quoted(dir / "server.pem"));
}

} // namespace

SigningKey::SigningKey(const fs::path& folder)
    : public_file_(folder / "minisign.pub"), secret_file_(folder / "minisign.key")
{
    fs::create_directories(folder);
    run("minisign -G -W -f -p " + quoted(public_file_) + " -s " + quoted(secret_file_));
}

std::string SigningKey::public_key_base64() const
{
    return base64(read_file(public_file_));
}

std::string SigningKey::sign(const fs::path& file, const std::string& trusted_comment, bool legacy) const
{
    const fs::path signature = file.string() + ".minisig";
    fs::remove(signature);
    run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + quoted(secret_file_) + " -x " +
        quoted(signature) + " -t '" + trusted_comment + "' -m " + quoted(file));
    return base64(read_file(signature));
}

ReleaseServer::ReleaseServer() : dir_("orvane-release")
{
    make_certificates(dir_.path());
    server_ = std::make_unique<httplib::SSLServer>((dir_.path() / "server.pem").c_str(),
                                                   (dir_.path() / "server.key").c_str());
    if (!server_->is_valid())
        throw std::runtime_error("the release server did not accept its certificate");
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            ++requests_[req.path];
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            route = it->second;
        }
        auto body = std::make_shared<std::string>(std::move(route.body));
        switch (route.delivery) {
        case Delivery::WithLength:
            res.set_content_provider(body->size(), route.content_type,
                                     [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         sink.write(body->data() + offset, std::min({length, kPieceSize}));
                                         return true;
                                     });
            break;
        case Delivery::WithoutLength:
            res.set_chunked_content_provider(route.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                sink.write(body->data() + offset, std::min(body->size() - offset, kPieceSize));
                return true;
            });
            break;
        case Delivery::Truncated:
            res.set_content_provider(body->size(), route.content_type,
                                     [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         if (offset >= body->size() / 2)
                                             return false;
                                         sink.write(body->data() + offset, std::min({length, kPieceSize}));
                                         return true;
                                     });
            break;
        }
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    if (!wait_until([&] { return server_->is_running(); }))
        throw std::runtime_error("the release server did not start");
}

ReleaseServer::~ReleaseServer()
{
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string ReleaseServer::url(std::string_view path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ReleaseServer::serve(const std::string& path, std::string body, Delivery delivery, std::string content_type)
{
    std::lock_guard lock(mutex_);
    routes_[path] = Route{std::move(body), delivery, std::move(content_type)};
}

std::size_t ReleaseServer::requests(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

std::string release_feed(const std::string& version, const std::string& platform, const std::string& url,
                         const std::string& signature)
{
    nlohmann::ordered_json feed;
    feed["version"] = version;
    feed["notes"] = "Faster and smaller.";
    feed["date"] = "2026-05-01T10:00:00Z";
    feed["platforms"][platform] = {{"url", url}, {"signature", signature}};
    return feed.dump();
}

} // namespace ov::test
