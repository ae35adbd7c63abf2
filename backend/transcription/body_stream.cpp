#include "backend/transcription/body_stream.hpp"
#include "backend/curl_progress.hpp"

#include "core/base/owned.hpp"
#include "core/text/utf8.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ov::backend {

namespace {

using EasyHandle = ov::Owned<CURL, curl_easy_cleanup>;
using MultiHandle = ov::Owned<CURLM, curl_multi_cleanup>;
using HeaderSlist = ov::Owned<curl_slist, curl_slist_free_all>;

// How long one wait for socket activity may last; a cancel also wakes it at once.
constexpr int kPollMs = 250;

void global_init_once()
{
    static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)ready;
}

// The request's side of the body: the chunk being sent and how far it got.
struct Reader {
    UploadBody* body = nullptr;
    std::string current{};
    std::size_t offset = 0;
    bool paused = false;
    bool aborted = false;
};

size_t on_read(char* buffer, size_t size, size_t count, void* user)
{
    auto& reader = *static_cast<Reader*>(user);
    UploadBody& body = *reader.body;
    if (body.cancel.stop_requested()) {
        reader.aborted = true;   // "upload aborted"
        return CURL_READFUNC_ABORT;
    }
    if (reader.offset == reader.current.size()) {
        std::lock_guard lock(body.mutex);
        if (body.chunks.empty()) {
            if (!body.open)
                return 0;   // closed and drained: the body ends here
            body.waiting = true;
            reader.paused = true;
            return CURL_READFUNC_PAUSE;
        }
        reader.current = std::move(body.chunks.front());
        body.chunks.pop_front();
        reader.offset = 0;
        body.queued -= reader.current.size();
        body.sent += reader.current.size();
    }
    const size_t n = std::min(size * count, reader.current.size() - reader.offset);
    std::memcpy(buffer, reader.current.data() + reader.offset, n);
    reader.offset += n;
    return n;
}

// The reply as it arrives, kept only up to the limit every reply of the services has.
struct Reply {
    std::string body{};
    bool over_limit = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user)
{
    auto& reply = *static_cast<Reply*>(user);
    const std::size_t length = size * count;
    // Taking less than offered makes curl end the transfer here.
    if (length > kDefaultReplyLimit - reply.body.size()) {
        reply.over_limit = true;
        return 0;
    }
    reply.body.append(data, length);
    return length;
}

HeaderSlist header_list(const HeaderList& headers)
{
    HeaderSlist list;
    const auto add = [&](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
            (void)list.release();
            list.reset(grown);
        }
    };
    for (const auto& [name, value] : headers)
        add(name + ": " + value);
    add("Expect:");   // no wait for "100 Continue" before the first audio goes out
    return list;
}

// Wakes the transfer loop while it is registered with the body, and unregisters itself.
class WakeRegistration {
public:
    WakeRegistration(UploadBody& body, CURLM* multi) : body_(body)
    {
        std::lock_guard lock(body_.mutex);
        body_.wake = [multi] { curl_multi_wakeup(multi); };
    }
    ~WakeRegistration() { body_.close_receiver(); }
    WakeRegistration(const WakeRegistration&) = delete;
    WakeRegistration& operator=(const WakeRegistration&) = delete;

private:
    UploadBody& body_;
};

bool has_work(UploadBody& body)
{
    std::lock_guard lock(body.mutex);
    return !body.chunks.empty() || !body.open || body.cancel.stop_requested();
}

HttpError canceled()
{
    return HttpError{.kind = HttpErrorKind::Canceled, .detail = "upload aborted"};
}

} // namespace

std::expected<StreamedReply, HttpError> post_streamed(const std::string& url, const HeaderList& headers, UploadBody& body)
{
    global_init_once();
    EasyHandle easy(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!easy || !multi)
        return std::unexpected(HttpError{.kind = HttpErrorKind::Request, .detail = "cannot create a curl handle"});

    Reader reader{.body = &body};
    Reply reply;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    HeaderSlist header_lines = header_list(headers);

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);   // verbose output would show the token
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, &reader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_lines.get());
    curl_multi_add_handle(multi.get(), e);

    CURLcode code = CURLE_OK;
    {
        WakeRegistration wake(body, multi.get());
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                    if (message->msg == CURLMSG_DONE)
                        code = message->data.result;
                break;
            }
            // A cancel ends the exchange wherever it is, also while the reply is awaited.
            if (body.cancel.stop_requested()) {
                reader.aborted = true;
                break;
            }
            if (reader.paused && has_work(body)) {
                reader.paused = false;
                curl_easy_pause(e, CURLPAUSE_CONT);
                continue;
            }
            curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
        }
    }
    curl_multi_remove_handle(multi.get(), e);

    if (reader.aborted || body.cancel.stop_requested())
        return std::unexpected(canceled());
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    const auto status_code = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
    // A reply past the limit is read no further and counts as one without a readable body.
    if (reply.over_limit)
        return StreamedReply{.status = status_code, .body = {}, .body_over_limit = true};
    if (code != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
        return std::unexpected(
            HttpError{.kind = classify_curl_failure(code, exchange_progress(e)), .detail = std::move(detail)});
    }
    return StreamedReply{.status = status_code, .body = ov::text::to_valid_utf8(reply.body)};
}

} // namespace ov::backend
