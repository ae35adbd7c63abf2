#pragma once

// Blocking HTTP on libcurl. One HttpClient per application keeps a pool of
// easy handles so connections are reused; callers run `send` on a blocking
// worker. TLS verification is always on, proxies come from the environment
// (http_proxy, https_proxy, no_proxy) and HTTP/2 is used when the server offers it.

#include "backend/exchange_progress.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::backend {

using namespace std::chrono_literals;

enum class HttpMethod { Get, Post, Put, Delete, Head };
std::string_view to_string(HttpMethod method);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// JSON replies of the services are a few kilobytes.
inline constexpr std::size_t kDefaultReplyLimit = 16 * 1024 * 1024;

// Takes the body of a reply piece by piece, bytes as received, with the
// Content-Length of the reply when it named one; false abandons the exchange.
using BodySink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total_length)>;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url{};
    HeaderList headers{};                 // sent in this order, after nothing of our own
    std::optional<std::string> body{};    // absent: no body and no Content-Type
    std::chrono::milliseconds timeout = 30s;   // the whole exchange, connect to last byte
    std::stop_token cancel{};             // abandons the exchange once stop is requested
    std::size_t reply_limit = kDefaultReplyLimit;   // bytes of decoded body kept at most
    BodySink body_sink{};                 // set: the body goes here, not into the response
    // Certificate authorities trusted instead of the system's; only tests name one.
    std::optional<std::filesystem::path> ca_file{};
};

struct HttpResponse {
    std::uint16_t status = 0;
    HeaderList headers{};   // names in lower case, in the order received; a name may repeat
    std::string body{};     // as text, ill-formed UTF-8 replaced
    bool body_over_limit = false;   // the body passed the request's limit: the rest was not read, `body` is empty

    // First value of a header, name in lower case.
    std::optional<std::string> header(std::string_view name) const;
};

// Why an exchange produced no reply, as the client library classified it.
enum class HttpErrorKind { Timeout, Dns, Connect, Tls, Status, Body, Decode, Request, Canceled };

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Request;
    std::string detail{};          // the library's own words, for diagnostics only
    std::uint16_t status = 0;    // for Status
};

// The kind of a libcurl result code. A connection lost or refused between the
// connect and the end of the TLS handshake is a TLS failure.
HttpErrorKind classify_curl_failure(int curl_code, ExchangeProgress progress = {});

// Whether the text parses as an absolute URL; the parser's reason otherwise.
std::expected<void, std::string> check_url(const std::string& url);

class HttpClient {
public:
    HttpClient();
    ~HttpClient();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // One exchange; blocks until the reply has been read or the exchange failed.
    // A non-2xx status is a reply, not an error.
    std::expected<HttpResponse, HttpError> send(const HttpRequest& request);

private:
    struct Handle;
    std::unique_ptr<Handle> acquire();
    void release(std::unique_ptr<Handle> handle);

    std::mutex mutex_{};
    std::vector<std::unique_ptr<Handle>> idle_{};
};

} // namespace ov::backend
