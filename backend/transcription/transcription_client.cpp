#include "backend/transcription/transcription_client.hpp"

#include "backend/errors.hpp"
#include "backend/transcription/body_stream.hpp"
#include "backend/transcription/transcription_log.hpp"

#include <exception>

namespace ov::backend {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t whole_ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

// Everything one upload task needs, copied from the client when it starts.
struct TranscriptionClient::Job {
    std::string api_base;
    UploadIdentity identity;
    std::shared_ptr<AuthClient> auth;
    std::shared_ptr<TicketCache> tickets;
    std::chrono::milliseconds ticket_wait;
    TranscriptionOptions options;
    std::shared_ptr<UploadBody> body;

    bool cancelled() const { return body->cancel.stop_requested(); }

    std::optional<std::string> ticket() const
    {
        if (!tickets)
            return std::nullopt;
        if (auto ticket = tickets->cached_ticket(tickets->now()))
            return ticket;
        tickets->fetch_transcribe_ticket(body->cancel.get_token(), Clock::now() + ticket_wait);
        return tickets->cached_ticket(tickets->now());
    }

    UploadResult run() const
    {
        auto url = upload_url(api_base, options);
        if (!url)
            return std::unexpected(TranscriptionError::network(url.error()));
        if (cancelled())
            return std::unexpected(TranscriptionError::cancelled());
        // A cancel does not wait for a refresh that is still backing off.
        auto token = auth->ensure_fresh_session_until(body->cancel.get_token());
        if (!token || cancelled())
            return std::unexpected(TranscriptionError::cancelled());
        if (!*token)
            return std::unexpected(TranscriptionError::auth_failed(token->error()));
        const auto ticket = this->ticket();
        if (cancelled())
            return std::unexpected(TranscriptionError::cancelled());

        const auto start = Clock::now();
        auto reply = post_streamed(*url, upload_headers(**token, identity, ticket), *body);
        const std::string outcome = cancelled() ? "cancelled"
                                    : !reply    ? http_error_kind(reply.error())
                                                : "HTTP " + std::to_string(reply->status);
        transcription_log()->info("Transcription upload: {} after {} ms, {} KB sent, {}", outcome, whole_ms_since(start),
                           body->sent.load() / 1024, ticket ? "ticket" : "bearer only");
        if (cancelled())
            return std::unexpected(TranscriptionError::cancelled());
        if (!reply)
            return std::unexpected(TranscriptionError::network(http_error_kind(reply.error())));
        return interpret_reply(reply->status, reply->body);
    }
};

TranscriptionClient::TranscriptionClient(TranscriptionClientOptions options) : options_(std::move(options)) {}

TranscriptionClient::~TranscriptionClient()
{
    abort_live_upload();
    workers_.stop_all();
}

void TranscriptionClient::release_upload(const std::shared_ptr<LiveUpload>& upload)
{
    std::lock_guard lock(slot_mutex_);
    if (current_ == upload)
        current_.reset();
}

std::shared_ptr<LiveUpload> TranscriptionClient::current_upload() const
{
    std::lock_guard lock(slot_mutex_);
    return current_;
}

void TranscriptionClient::abort_live_upload()
{
    std::lock_guard lock(slot_mutex_);
    if (auto upload = std::move(current_))
        upload->cancel();
}

std::shared_ptr<LiveUpload> TranscriptionClient::spawn_live_upload(TranscriptionOptions options)
{
    abort_live_upload();
    auto upload = start_upload(std::move(options));
    std::lock_guard lock(slot_mutex_);
    current_ = upload;
    return upload;
}

std::shared_ptr<LiveUpload> TranscriptionClient::start_upload(TranscriptionOptions options)
{
    auto body = std::make_shared<UploadBody>();
    auto task = std::make_shared<UploadTask>();
    Job job{options_.api_base,  {options_.app_version, options_.device_id}, options_.auth, options_.tickets,
            options_.ticket_wait, std::move(options), body};
    const bool started = workers_.start("ov-upload", [job = std::move(job), task](std::stop_token stop) {
        // The client going away cancels its uploads.
        std::stop_callback on_stop(stop, [&] { job.body->cancel.request_stop(); });
        UploadResult result = [&]() -> UploadResult {
            try {
                return job.run();
            } catch (const std::exception& e) {
                return std::unexpected(TranscriptionError::network(std::string("upload task failed: ") + e.what()));
            }
        }();
        job.body->close_receiver();
        task->finish(std::move(result));
        if (job.tickets && !stop.stop_requested())
            job.tickets->fetch_in_background();
    });
    if (!started)
        task->finish(std::unexpected(TranscriptionError::network("upload task failed: no thread")));

    return std::make_shared<LiveUpload>(std::move(body), std::move(task));
}

UploadResult TranscriptionClient::upload_entire_take(TranscriptionOptions options, std::span<const std::byte> audio,
                                                     std::chrono::milliseconds wait, std::stop_token cancel)
{
    // Not the current upload: the next take's live upload must not end this one.
    auto upload = start_upload(std::move(options));
    std::stop_callback on_cancel(cancel, [&upload] { upload->cancel(); });
    upload->push_chunk(audio);
    auto result = upload->finish_and_wait(wait);
    if (!result && result.error().kind == TranscriptionError::Kind::SignedOut)
        (void)options_.auth->sign_out_remote();
    return result;
}

} // namespace ov::backend
