#include "backend/http.hpp"
#include "backend/curl_progress.hpp"

#include "core/base/owned.hpp"
#include "core/text/utf8.hpp"

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace ov::backend {

namespace {

constexpr std::size_t kIdleHandlesKept = 8;

using EasyHandle = ov::Owned<CURL, curl_easy_cleanup>;
using HeaderSlist = ov::Owned<curl_slist, curl_slist_free_all>;
using UrlHandle = ov::Owned<CURLU, curl_url_cleanup>;

void global_init_once()
{
    static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)ready;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct Exchange {
    const HttpRequest* request = nullptr;
    std::string body{};
    bool over_limit = false;
    HeaderList headers{};
};

std::optional<std::uint64_t> content_length(const HeaderList& headers)
{
    auto it = std::ranges::find(headers, std::string("content-length"), &HeaderList::value_type::first);
    if (it == headers.end())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto* end = it->second.data() + it->second.size();
    auto [ptr, ec] = std::from_chars(it->second.data(), end, value);
    return ec == std::errc() && ptr == end ? std::optional(value) : std::nullopt;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // A streamed body keeps its own limits.
    if (const auto& sink = exchange->request->body_sink)
        return sink(std::string_view(data, length), content_length(exchange->headers)) ? length : 0;
    // Taking less than offered makes curl end the transfer here.
    if (length > exchange->request->reply_limit - exchange->body.size()) {
        exchange->over_limit = true;
        return 0;
    }
    exchange->body.append(data, length);
    return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    // A new status line (after a 100 Continue or a redirect) starts a new header block.
    if (line.starts_with("HTTP/")) {
        exchange->headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        exchange->headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Exchange*>(user)->request->cancel.stop_requested() ? 1 : 0;
}

// The charset parameter of a Content-Type value, lower-cased; empty when none is named.
std::string charset_of(std::string_view content_type)
{
    const std::string text = lower(content_type);
    auto at = text.find("charset=");
    if (at == std::string::npos)
        return {};
    std::string_view value = std::string_view(text).substr(at + 8);
    value = value.substr(0, value.find(';'));
    value = trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// The body as UTF-8: converted from the named charset, ill-formed sequences replaced.
// A charset nobody knows is read as UTF-8, the service's own encoding.
std::string decode_body(const std::string& bytes, const std::string& charset)
{
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || bytes.empty())
        return ov::text::to_valid_utf8(bytes);
    UErrorCode status = U_ZERO_ERROR;
    std::string out(bytes.size() * 4 + 4, '\0');
    const int32_t length = ucnv_convert("UTF-8", charset.c_str(), out.data(), static_cast<int32_t>(out.size()),
                                        bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        return ov::text::to_valid_utf8(bytes);
    out.resize(static_cast<std::size_t>(length));
    return ov::text::to_valid_utf8(out);
}

} // namespace

struct HttpClient::Handle {
    EasyHandle easy;
};

std::string_view to_string(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
    case HttpMethod::Head: return "HEAD";
    }
    return "GET";
}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    auto it = std::ranges::find(headers, name, &HeaderList::value_type::first);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

HttpErrorKind classify_curl_failure(int curl_code, ExchangeProgress progress)
{
    switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpErrorKind::Dns;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return progress.secure && progress.connected && !progress.secured ? HttpErrorKind::Tls : HttpErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::Tls;
    case CURLE_HTTP_RETURNED_ERROR:
        return HttpErrorKind::Status;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP2:
        return HttpErrorKind::Body;
    case CURLE_BAD_CONTENT_ENCODING:
        return HttpErrorKind::Decode;
    case CURLE_ABORTED_BY_CALLBACK:
        return HttpErrorKind::Canceled;
    default:
        return HttpErrorKind::Request;
    }
}

std::expected<void, std::string> check_url(const std::string& url)
{
    UrlHandle handle(curl_url());
    if (!handle)
        return std::unexpected("out of memory");
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
    if (code != CURLUE_OK)
        return std::unexpected(curl_url_strerror(code));
    return {};
}

HttpClient::HttpClient()
{
    global_init_once();
}

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handle> HttpClient::acquire()
{
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            // Reset drops the options of the last exchange but keeps its live connections.
            curl_easy_reset(handle->easy.get());
            return handle;
        }
    }
    auto handle = std::make_unique<Handle>();
    handle->easy.reset(curl_easy_init());
    return handle->easy ? std::move(handle) : nullptr;
}

void HttpClient::release(std::unique_ptr<Handle> handle)
{
    std::lock_guard lock(mutex_);
    if (idle_.size() < kIdleHandlesKept)
        idle_.push_back(std::move(handle));
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request)
{
    if (request.cancel.stop_requested())
        return std::unexpected(HttpError{.kind = HttpErrorKind::Canceled, .detail = "canceled before sending"});
    auto handle = acquire();
    if (!handle)
        return std::unexpected(HttpError{.kind = HttpErrorKind::Request, .detail = "cannot create a curl handle"});
    CURL* easy = handle->easy.get();

    Exchange exchange{.request = &request};
    std::array<char, CURL_ERROR_SIZE> error_text{};

    HeaderSlist headers;
    const auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    for (const auto& [name, value] : request.headers)
        add_header(name + ": " + value);
    // curl would otherwise add headers of its own that this exchange does not want.
    add_header("Expect:");
    if (!request.body)
        add_header("Content-Type:");

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);   // verbose output would show tokens
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // A streamed body is taken as sent, so its length matches its Content-Length,
    // and only from a 2xx reply: an error page is not the body asked for.
    if (!request.body_sink)
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    else
        curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    if (request.ca_file)
        curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    switch (request.method) {
    case HttpMethod::Get: break;
    case HttpMethod::Head: curl_easy_setopt(easy, CURLOPT_NOBODY, 1L); break;
    case HttpMethod::Post: curl_easy_setopt(easy, CURLOPT_POST, 1L); break;
    case HttpMethod::Put:
    case HttpMethod::Delete: curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, to_string(request.method).data()); break;
    }
    if (request.body || request.method == HttpMethod::Post) {
        const std::string& body = request.body ? *request.body : std::string();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }

    const CURLcode code = curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.over_limit)) {
        std::string detail = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        release(std::move(handle));
        const HttpErrorKind kind = request.cancel.stop_requested()
                                       ? HttpErrorKind::Canceled
                                       : classify_curl_failure(code, exchange_progress(easy));
        return std::unexpected(HttpError{.kind = kind, .detail = std::move(detail),
                                         .status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L))});
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    release(std::move(handle));
    HttpResponse response{.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L)),
                          .headers = std::move(exchange.headers)};
    if (exchange.over_limit)
        response.body_over_limit = true;
    else
        response.body = decode_body(exchange.body, charset_of(response.header("content-type").value_or("")));
    return response;
}

} // namespace ov::backend
