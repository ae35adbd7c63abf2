#include "backend/transcription/ticket_cache.hpp"
#include "core/base/error.hpp"

#include "backend/errors.hpp"
#include "backend/transcription/options.hpp"
#include "backend/transcription/transcription_log.hpp"
#include "core/json/bounded_parse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ov::backend {

namespace {

using Clock = std::chrono::steady_clock;

// expires_at - now without overflow: a far-off or far-past value saturates.
std::int64_t millis_left(std::int64_t expires_at, std::int64_t now)
{
    std::int64_t left = 0;
    if (__builtin_sub_overflow(expires_at, now, &left))
        return now < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return left;
}

// A JSON number as whole milliseconds: fraction dropped, clamped, not-a-number as 0.
std::int64_t whole_millis(const Json& value)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (value.is_number_unsigned())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), kMax));
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    const double number = value.get<double>();
    if (std::isnan(number))
        return 0;
    if (number >= 9223372036854775807.0)
        return kMax;
    if (number <= -9223372036854775808.0)
        return kMin;
    return static_cast<std::int64_t>(number);
}

void log_failed(std::string_view why)
{
    transcription_log()->warn("Transcription pre-authorisation failed ({}) [{}]", why, ov::Code::Net01);
}

} // namespace

TicketCache::TicketCache(TicketCacheOptions options) : options_(std::move(options)) {}

TicketCache::~TicketCache()
{
    background_.stop_all();
}

std::int64_t TicketCache::now() const
{
    return std::max<std::int64_t>(options_.now_ms(), 0);
}

std::optional<CachedTicket> TicketCache::entry() const
{
    std::lock_guard lock(entry_mutex_);
    return entry_;
}

std::optional<std::string> TicketCache::cached_ticket(std::int64_t now) const
{
    const auto user = options_.auth->session_state().current_user();
    if (!user)
        return std::nullopt;
    std::lock_guard lock(entry_mutex_);
    if (!entry_ || entry_->owner != user->id || millis_left(entry_->expires_at, now) < kTicketUsableMs)
        return std::nullopt;
    return entry_->ticket;
}

void TicketCache::fetch_transcribe_ticket(std::stop_token stop, std::optional<Clock::time_point> give_up)
{
    {
        // A flag under a plain mutex rather than a timed mutex: ThreadSanitizer
        // does not follow a lock taken with a deadline, and reports its unlock.
        std::unique_lock lock(fetch_mutex_);
        const auto idle = [this] { return !fetching_; };
        if (give_up) {
            if (!fetch_ended_.wait_until(lock, *give_up, idle))
                return;
        } else {
            fetch_ended_.wait(lock, idle);
        }
        fetching_ = true;
    }
    struct Done {
        TicketCache& cache;
        ~Done()
        {
            {
                std::lock_guard lock(cache.fetch_mutex_);
                cache.fetching_ = false;
            }
            cache.fetch_ended_.notify_all();
        }
    } done{*this};
    fetch_locked(std::move(stop), give_up);
}

void TicketCache::fetch_in_background()
{
    background_.start("ov-ticket", [this](std::stop_token stop) { fetch_transcribe_ticket(stop); });
}

void TicketCache::fetch_locked(std::stop_token stop, std::optional<Clock::time_point> give_up)
{
    const std::int64_t start_ms = now();
    if (cached_ticket(start_ms)) {
        std::lock_guard lock(entry_mutex_);
        if (entry_ && millis_left(entry_->expires_at, start_ms) >= kTicketRenewMs)
            return;
    }

    const auto own_deadline = Clock::now() + options_.fetch_limit;
    const bool callers_deadline = give_up && *give_up < own_deadline;
    const auto deadline = callers_deadline ? *give_up : own_deadline;
    // A caller that stopped waiting drops the fetch without a word; our own limit is a failure.
    const auto ran_out = [&] {
        if (!callers_deadline)
            log_failed("timed out");
    };

    const auto user = options_.auth->session_state().current_user();
    if (!user)
        return;
    // The session step counts against the limit too: a refresh backing off does not hold the upload up.
    auto fresh = options_.auth->ensure_fresh_session_until(stop, deadline);
    if (!fresh) {
        if (!stop.stop_requested())
            ran_out();
        return;
    }
    auto& token = *fresh;
    if (!token) {
        log_failed(token.error().message);
        return;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining <= 0ms) {
        ran_out();
        return;
    }

    HttpRequest request{.method = HttpMethod::Post,
                        .url = options_.api_base + std::string(kTicketPath),
                        .headers = {{"Authorization", "Bearer " + *token}},
                        .timeout = remaining,
                        .cancel = stop};
    if (options_.device_id)
        request.headers.emplace_back("X-Device-Id", *options_.device_id);
    auto reply = options_.http->send(request);
    if (!reply) {
        if (reply.error().kind == HttpErrorKind::Canceled)
            return;
        if (reply.error().kind == HttpErrorKind::Timeout)
            ran_out();
        else
            log_failed(http_error_kind(reply.error()));
        return;
    }
    if (reply->status < 200 || reply->status > 299) {
        transcription_log()->warn("Transcription pre-authorisation refused (HTTP {}) [{}]", reply->status,
                                  ov::Code::Net02);
        return;
    }
    const auto parsed = ov::json::parse<Json>(reply->body);
    if (!parsed) {
        log_failed("decode");
        return;
    }
    const Json& body = *parsed;
    const auto ticket = body.is_object() ? body.find("ticket") : body.end();
    const auto expires = body.is_object() ? body.find("expiresAt") : body.end();
    if (ticket == body.end() || !ticket->is_string() || expires == body.end() || !expires->is_number()) {
        log_failed("Malformed ticket response");
        return;
    }
    std::lock_guard lock(entry_mutex_);
    entry_ = CachedTicket{ticket->get<std::string>(), user->id, whole_millis(*expires)};
}

} // namespace ov::backend
