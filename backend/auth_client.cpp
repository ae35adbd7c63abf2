/*
 * Obtains, renews, saves and ends a user's session through JSON POSTs to an HTTP auth service.
 * Requests are built by auth_request and exchanged by send_auth_request, and a reply becomes
 * either a Session or an AuthServiceError whose status decides between trying again, keeping the
 * sign-in and ending it. The session is held in state_ for running code and in store_ for the next
 * start. refresh_lock_ lets one renewal run at a time, so a caller that waited for it finds the
 * new session instead of spending the old refresh token again. At start-up start_restore loads the
 * saved session, releases the waiters and then starts the refresh loop.
 */
#include "backend/auth_client.hpp"
#include "core/base/error.hpp"

#include "backend/background.hpp"
#include "backend/json_fields.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <stdexcept>

namespace ov::backend {

namespace {

constexpr std::string_view kAuthPrefix = "/auth/v1";
constexpr auto kAuthRequestTimeout = 30s;
constexpr std::uint64_t kMinimumMarginSecs = 90;
constexpr std::uint64_t kEnsureFreshSecs = 330;
// With the default loop period of 30 s, about four ticks fall inside these two minutes, so a
// renewal that fails once is tried again before the session runs out.
constexpr std::int64_t kLoopRefreshBeforeMs = 120'000;
constexpr auto kFirstRetryDelay = 200ms;
constexpr std::int64_t kSignOutRefreshWindowSecs = 90;
constexpr std::string_view kSignInFailedText = "Sign-in failed. Please try again.";
constexpr std::string_view kNoRefreshSessionText = "No session in the refresh response";
constexpr std::uint64_t kRestoreRefreshMarginSecs = 120;
constexpr auto kKeyringRetryMaxDelay = 60s;

const auto& auth_log()
{
    static const auto log = ov::log::get("ov_backend::auth");
    return log;
}

// White space trimmed at both ends and full Unicode lower-casing, so one address is one account.
std::string normalise_email(std::string_view email)
{
    return ov::text::unicode_lower(ov::text::trim_unicode_space(email));
}

Json gotrue_meta_security()
{
    Json meta = Json::object();
    meta["captcha_token"] = nullptr;
    return meta;
}

// One line of JSON. Bytes that are not valid UTF-8 are replaced instead of making dump throw, so
// odd text typed as an address or code still becomes a request.
std::string compact(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends the content type without looking for an earlier one, so it is meant to be called once
// per request.
void attach_json(HttpRequest& request, const Json& body)
{
    request.body = compact(body);
    request.headers.emplace_back("Content-Type", "application/json");
}

// now + margin >= expires_at, without overflow for any margin.
bool expires_within(std::int64_t now_secs, std::uint64_t margin_secs, std::int64_t expires_at)
{
    // An expiry that is zero or negative counts as already passed, which leads to a refresh.
    if (expires_at <= 0)
        return true;
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_secs, 0));
    // The sum stops at the maximum instead of wrapping. With kForceRefresh as margin, reach is
    // that maximum and the answer is true for any expiry. Ordinary case: now 1000 and margin 90
    // reach 1090, so an expiry of 1090 is due and 1091 is not.
    const std::uint64_t reach = margin_secs > std::numeric_limits<std::uint64_t>::max() - now
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : now + margin_secs;
    return reach >= static_cast<std::uint64_t>(expires_at);
}

// expires_at × 1000 − now_ms, saturated at the ends of the signed range.
std::int64_t remaining_millis(std::int64_t expires_at, std::int64_t now_ms)
{
    std::int64_t expires_ms = 0;
    if (__builtin_mul_overflow(expires_at, std::int64_t{1000}, &expires_ms))
        expires_ms = expires_at > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    std::int64_t remaining = 0;
    // This subtraction can overflow only when the two signs differ, so the sign of now_ms alone
    // tells which end was passed.
    if (__builtin_sub_overflow(expires_ms, now_ms, &remaining))
        remaining = now_ms < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return remaining;
}

// Doubles from 200 ms: attempt 0 waits 200 ms, attempt 1 400 ms, attempt 6 12.8 s. The waits
// before attempt 7 add up to 25.4 s and its own would be 25.6 s, so the default budget of 30 s
// allows at most eight requests.
std::chrono::milliseconds retry_delay(int attempt)
{
    if (attempt >= 64)
        return 0ms;
    if (attempt > 40)   // far beyond any budget; keeps the shift in range
        return std::chrono::milliseconds::max();
    return kFirstRetryDelay * (std::int64_t{1} << attempt);
}

// Narrower than "not transient": a 404 or 422, for example, stops the retries in refresh_session
// but does not end the sign-in.
bool refuses_refresh_token(const AuthServiceError& error)
{
    return error.status && (*error.status == 400 || *error.status == 401 || *error.status == 403);
}

} // namespace

// `body` is the parsed form of `body_text`, or null when that was not JSON. The message is the
// first of the four members found as text, then the raw body, then the bare status, so it is not
// left unset. `retryable` covers the gateway statuses alone; refresh_session adds the others
// through is_transient_status.
AuthServiceError parse_auth_error(std::uint16_t status, std::string_view body_text, const Json& body)
{
    AuthServiceError error{.status = status, .retryable = status == 502 || status == 503 || status == 504};
    std::optional<std::string> message;
    for (const char* name : {"msg", "message", "error_description", "error"})
        if ((message = string_member(body, name)))
            break;
    if (message)
        error.message = *message;
    else if (!body_text.empty())
        error.message = std::string(body_text);
    else
        error.message = "HTTP " + std::to_string(status);
    error.code = string_member(body, "error_code");
    if (!error.code)
        error.code = string_member(body, "code");
    return error;
}

std::string auth_service_error_text(const AuthServiceError& error)
{
    // Without a status the message was made in this code, as for a network error or a refresh
    // reply without a session, so it can go to the log as it is.
    if (!error.status)
        return error.message;
    std::string text = "HTTP " + std::to_string(*error.status);
    if (error.code)
        text += " " + *error.code;
    return text;
}

bool is_transient_status(std::uint16_t status)
{
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// Every 30 s, and at once when started: renews a session with less than two minutes
// left. Holds only a weak reference, so the client can go away; ends when it has.
asio::awaitable<void> session_refresh_loop(std::weak_ptr<AuthClient> weak, core::async::Runtime& runtime,
                                          std::chrono::milliseconds period)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // The strong reference lasts for one look and, at most, one renewal. If it is the last
        // one, the client is destroyed when it is dropped.
        auto client = weak.lock();
        if (!client)
            co_return;
        // Most ticks find the session fresh. That look is cheap and stays on this thread, so such a
        // tick wakes one thread; only a renewal, which may wait on the network, goes to the pool.
        if (client->due_session()) {
            // Named, not a temporary of the co_await: the job owns its reference outright.
            auto tick = [client = std::move(client)] { client->refresh_tick(); };
            // Waiting for the job keeps ticks from overlapping: the next period starts after a
            // renewal has ended, with its back-off included.
            co_await runtime.spawn_blocking(std::move(tick));
        }
        // Dropped before the wait. Held across it, this reference would keep the client alive from
        // tick to tick and the loop would never see it go.
        client.reset();
        // A late tick is not made up for: the next one comes a period after it.
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Repeats the restore while the keyring cannot be used: after 2 s, then waits
// doubling up to 60 s. Holds only a weak reference; ends when the client is gone.
asio::awaitable<void> keyring_retry_task(std::weak_ptr<AuthClient> weak, core::async::Runtime& runtime,
                                         std::chrono::milliseconds delay)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // Waits before the first pass, because start_restore has just made one.
        timer.expires_after(delay);
        co_await timer.async_wait(asio::use_awaitable);
        // Starting from 2 s the waits are 2, 4, 8, 16, 32 and then 60 s, as the doubled 64 is cut
        // to the limit.
        delay = std::min<std::chrono::milliseconds>(delay * 2, kKeyringRetryMaxDelay);
        auto client = weak.lock();
        if (!client)
            co_return;
        // Readiness is asked after the restore and on the same pool thread, so the answer belongs
        // to the pass just made.
        auto pass = [client] {
            const bool restored = client->restore_saved_sign_in();
            return std::pair(restored, client->store_->keyring_ready());
        };
        const auto [restored, ready] = co_await runtime.spawn_blocking(std::move(pass));
        // A usable keyring ends the task even when nothing was restored: it held no sign-in, the
        // service refused it, or a newer sign-in is already in use.
        if (ready) {
            if (restored)
                auth_log()->info("Linux keyring is usable now; using the saved sign-in");
            co_return;
        }
    }
}

// The only way to make a client. Shared ownership is needed because the loops take weak_from_this
// and start_restore takes shared_from_this. The runtime is checked here because the constructor
// dereferences it at once.
std::shared_ptr<AuthClient> AuthClient::create(AuthClientOptions options)
{
    if (!options.runtime)
        throw std::invalid_argument("AuthClient needs the async runtime");
    return std::shared_ptr<AuthClient>(new AuthClient(std::move(options)));
}

// A missing HTTP client or store is replaced by a default, so the other methods use http_ and
// store_ without a null test. Slashes at the end of the base are cut because the prefix added
// later begins with one.
AuthClient::AuthClient(AuthClientOptions options)
    : runtime_(*options.runtime),
      auth_base_(trim_trailing_slashes(options.config.auth_base)),
      anon_key_(std::move(options.config.anon_key)),
      http_(options.http ? std::move(options.http) : std::make_shared<HttpClient>()),
      store_(options.store ? std::move(options.store) : std::make_shared<MemorySessionStore>()),
      clock_(std::move(options.clock)),
      refresh_retry_budget_(options.refresh_retry_budget),
      refresh_loop_period_(options.refresh_loop_period),
      keyring_retry_delay_(options.keyring_retry_delay)
{
}

// Runs before any member is destroyed. session_steps_ then goes first, so a step still running
// finishes while the state, store and lock it uses exist.
AuthClient::~AuthClient()
{
    std::lock_guard lock(refresh_task_mutex_);
    refresh_task_.abort();
}

// Rounds down to whole seconds, and a clock set before 1970 gives 0.
std::int64_t AuthClient::unix_seconds() const
{
    return std::max<std::int64_t>(clock_.unix_millis(), 0) / 1000;
}

// `path` starts with a slash and may carry a query: "/otp" becomes the base followed by
// "/auth/v1/otp". Without a user's token the anon key serves as bearer too, which is how calls
// made before a sign-in are authorised.
HttpRequest AuthClient::auth_request(std::string_view path, std::optional<std::string> bearer) const
{
    HttpRequest request{.method = HttpMethod::Post, .url = auth_base_ + std::string(kAuthPrefix) + std::string(path)};
    request.headers.emplace_back("apikey", anon_key_);
    request.headers.emplace_back("Authorization", "Bearer " + (bearer ? *bearer : anon_key_));
    request.timeout = kAuthRequestTimeout;
    return request;
}

std::expected<Json, AuthServiceError> AuthClient::send_auth_request(const HttpRequest& request) const
{
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function. The free one exists apart so that start_logout can use it without a client.
    return backend::send_auth_request(*http_, request);
}

std::expected<Json, AuthServiceError> send_auth_request(HttpClient& http, const HttpRequest& request)
{
    auto reply = http.send(request);
    // No reply means no status. refresh_session relies on that to set no_reply, and on `retryable`
    // to try again.
    if (!reply)
        return std::unexpected(AuthServiceError{
            .message = "Network error: " + http_error_kind(reply.error()), .retryable = true});
    // A body that is not JSON becomes null rather than a failure, so a 2xx with an empty body
    // still succeeds for calls that need no content, such as a logout.
    Json value = ov::json::parse<Json>(reply->body).value_or(nullptr);
    if (reply->status >= 200 && reply->status <= 299)
        return value;
    return std::unexpected(parse_auth_error(reply->status, reply->body, value));
}

std::expected<void, std::string> AuthClient::request_sign_in_code(std::string_view email)
{
    Json body = Json::object();
    body["email"] = normalise_email(email);
    body["data"] = Json::object();
    // Lets an address the service does not know yet sign up by the same code, so there is no
    // separate registration call.
    body["create_user"] = true;
    body["gotrue_meta_security"] = gotrue_meta_security();
    body["code_challenge"] = nullptr;
    body["code_challenge_method"] = nullptr;
    HttpRequest request = auth_request("/otp");
    attach_json(request, body);
    auto reply = send_auth_request(request);
    if (!reply) {
        auth_log()->error("Sign-in code request failed ({}) [{}]", auth_service_error_text(reply.error()),
                          ov::Code::Auth03);
        return std::unexpected(reply.error().message);
    }
    return {};
}

std::expected<User, std::string> AuthClient::verify_sign_in_code(std::string_view email, const std::string& code)
{
    Json body = Json::object();
    // Must be normalised exactly as in request_sign_in_code, or the code would be checked against
    // a different address from the one it was sent to.
    body["email"] = normalise_email(email);
    body["token"] = code;
    body["type"] = "email";
    body["gotrue_meta_security"] = gotrue_meta_security();
    HttpRequest request = auth_request("/verify");
    attach_json(request, body);
    auto reply = send_auth_request(request);
    if (!reply) {
        auth_log()->error("Sign-in code verification failed ({}) [{}]", auth_service_error_text(reply.error()),
                          ov::Code::Auth04);
        return std::unexpected(reply.error().message);
    }
    // A 2xx alone is not a sign-in: the reply must also yield a session, otherwise nothing is
    // stored and the page gets the general text.
    auto session = session_from_reply(*reply, unix_seconds());
    if (!session) {
        auth_log()->error("Sign-in code verification returned no session [{}]", ov::Code::Auth04);
        return std::unexpected(std::string(kSignInFailedText));
    }
    {
        // Taken after the network exchange, so a slow verification holds up no refresh. A refresh
        // already running finishes first and cannot write its older session over this one.
        std::lock_guard lock(refresh_lock_);
        store_->save_session(*session);
        state_.set_session(*session);
    }
    return session->user;
}

// One request, with no change to state_ or store_. refresh_session adds the retries and the
// saving; sign_out uses it directly because it must not bring the session back.
std::expected<Session, AuthServiceError> AuthClient::refresh_attempt(const std::string& refresh_token) const
{
    Json body = Json::object();
    body["refresh_token"] = refresh_token;
    HttpRequest request = auth_request("/token?grant_type=refresh_token");
    attach_json(request, body);
    auto reply = send_auth_request(request);
    if (!reply)
        return std::unexpected(reply.error());
    auto session = session_from_reply(*reply, unix_seconds());
    // The service did answer, with success: a reply without a session is its
    // failure, not a connection that gave none.
    if (!session)
        return std::unexpected(
            AuthServiceError{.message = std::string(kNoRefreshSessionText), .success_without_session = true});
    return *session;
}

std::expected<Session, AuthError> AuthClient::refresh_session(const std::string& refresh_token)
{
    // The budget is measured on the monotonic clock, so a change of the system time neither
    // shortens nor extends the retries.
    const auto start = clock_.monotonic();
    int attempt = 0;
    AuthServiceError failure;
    for (;;) {
        auto result = refresh_attempt(refresh_token);
        if (result) {
            // Saved before it is published, so whoever reacts to the new state finds the store
            // already up to date.
            store_->save_session(*result);
            state_.set_session(*result);
            return *result;
        }
        failure = std::move(result.error());
        // A busy or rate-limited service may answer the same refresh later; so may a silent one.
        const bool transient = failure.retryable || (failure.status && is_transient_status(*failure.status));
        if (!transient)
            break;
        const auto delay = retry_delay(attempt);
        const auto elapsed = clock_.monotonic() - start;
        // Gives up when the next wait would reach the budget, rather than sleeping first. The
        // delay is tested alone before the sum, since retry_delay can return the largest duration
        // and adding to that would overflow.
        if (delay >= refresh_retry_budget_ || elapsed + delay >= refresh_retry_budget_)
            break;
        // Sleeps with the caller's refresh_lock_ held, so others who need a fresh token wait as
        // well. ensure_fresh_session_until is for callers that cannot afford this.
        clock_.sleep(delay);
        ++attempt;
    }
    const std::string text = auth_service_error_text(failure);
    auth_log()->warn("Session refresh failed ({}) [{}]", text, ov::Code::Auth01);
    // Only the service refusing the refresh token ends the sign-in; anything else keeps it for a later try.
    if (!refuses_refresh_token(failure))
        return std::unexpected(AuthError{.kind = AuthError::Kind::Failed,
                                         .message = text,
                                         .no_reply = !failure.status && !failure.success_without_session,
                                         .timed_out = failure.status == 408 || failure.status == 504});
    // The store is cleared only if a session was in memory. During a restore there is none yet, so
    // restore_saved_sign_in clears the saved copy itself.
    if (state_.take_session())
        store_->save_session(std::nullopt);
    // With the session taken just above, this finds none and merely builds the SessionExpired
    // answer; no logout is sent for a sign-in the service has already refused.
    return std::unexpected(sign_out_remote());
}

// Used when the local sign-in is already gone, so a failure is logged and changes nothing for the
// caller, who does not wait for it.
void AuthClient::start_logout(const std::string& access_token)
{
    // Holds the request and the HTTP client only: the sign-in may be long gone when it ends.
    spawn_blocking_detached(runtime_, [http = http_, request = auth_request("/logout?scope=local", access_token)] {
        if (auto reply = backend::send_auth_request(*http, request); !reply)
            auth_log()->warn("Server sign-out after session expiry failed ({}) [{}]",
                             auth_service_error_text(reply.error()), ov::Code::Auth02);
    });
}

AuthError AuthClient::sign_out_remote(std::optional<std::string> reason)
{
    // Storage is cleared only for a session really taken out here: with none in memory
    // (a keyring not yet restored, say) the stored sign-in is not this call's to delete.
    if (auto taken = state_.take_session()) {
        store_->save_session(std::nullopt);
        start_logout(taken->access_token);
    }
    return AuthError{AuthError::Kind::SessionExpired, reason ? *reason : std::string(kSessionExpiredText)};
}

std::expected<void, std::string> AuthClient::sign_out()
{
    // Taken before waiting for the lock, so the user is signed out at once even while a refresh is
    // backing off.
    std::optional<Session> session = state_.take_session();
    std::lock_guard lock(refresh_lock_);
    // A refresh that held the lock may have put a renewed session back in the meantime. That one
    // must go too, and its tokens replace the older ones for the logout.
    if (auto later = state_.take_session())
        session = std::move(later);

    std::string access_token = session ? session->access_token : std::string();
    // The logout needs a token the service still accepts, so one about to expire is renewed first:
    // at 1000 s an expiry of 1090 is renewed, 1091 is used as it is. There is one attempt, and if
    // it fails the old token is sent.
    if (session && unix_seconds() + kSignOutRefreshWindowSecs >= session->expires_at) {
        if (auto renewed = refresh_attempt(session->refresh_token))
            access_token = renewed->access_token;
    }
    // With nothing held there is nothing of ours to remove: a sign-in still waiting
    // in a locked keyring must survive a sign-out that never saw it.
    if (!session)
        return {};
    // Cleared before the request, so a network failure still leaves this device signed out.
    store_->save_session(std::nullopt);

    auto reply = send_auth_request(auth_request("/logout?scope=local", access_token));
    if (reply)
        return {};
    const auto& error = reply.error();
    // The service no longer accepts the token or knows the session, which is the state a sign-out
    // wants, so it counts as done.
    if (error.status && (*error.status == 401 || *error.status == 403 || *error.status == 404))
        return {};
    auth_log()->error("Sign-out failed ({}) [{}]", auth_service_error_text(error), ov::Code::Auth05);
    return std::unexpected(error.message);
}

std::expected<std::optional<Session>, AuthError> AuthClient::fresh_access_token(std::uint64_t min_valid_secs)
{
    // Locked before looking: a caller that waited out another's refresh sees the renewed expiry
    // and returns without a request of its own.
    std::lock_guard lock(refresh_lock_);
    auto snapshot = state_.session_expiry_snapshot();
    // Being signed out is not an error here but an empty result, which the caller must tell apart
    // from a session.
    if (!snapshot)
        return std::optional<Session>{};
    const std::uint64_t margin = std::max(min_valid_secs, kMinimumMarginSecs);
    if (!expires_within(unix_seconds(), margin, snapshot->expires_at))
        return snapshot;
    auto renewed = refresh_session(snapshot->refresh_token);
    if (!renewed)
        return std::unexpected(renewed.error());
    return std::optional<Session>(*renewed);
}

std::expected<std::string, AuthError> AuthClient::ensure_fresh_session()
{
    if (auto fresh = fresh_access_token(kEnsureFreshSecs); !fresh)
        return std::unexpected(fresh.error());
    // Read again from the state instead of using the returned session, since a sign-out may have
    // come between. Without a token the last line answers SessionExpired.
    if (auto token = state_.current_access_token())
        return *token;
    return std::unexpected(sign_out_remote());
}

std::optional<std::expected<std::string, AuthError>>
AuthClient::ensure_fresh_session_until(std::stop_token stop,
                                       std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // Shared by the waiting caller and the worker, so it lives until the later of the two is done
    // with it.
    struct Step {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<std::expected<std::string, AuthError>> result;
    };
    auto step = std::make_shared<Step>();
    // `this` is captured without a reference count; that holds because the client joins
    // session_steps_ before its other members are destroyed.
    const bool started = session_steps_.start("ov-session-step", [this, step] {
        auto result = ensure_fresh_session();
        // The mutex is taken after the refresh, not around it, so the caller can stop waiting
        // while the refresh still runs.
        std::lock_guard lock(step->mutex);
        step->result = std::move(result);
        step->done.notify_all();
    });
    // If no worker could be started, the step runs on the caller's own thread and is waited for to
    // its end, whatever `stop` and `deadline` say.
    if (!started)
        return ensure_fresh_session();
    std::unique_lock lock(step->mutex);
    const auto finished = [&] { return step->result.has_value(); };
    // Both waits return the predicate's value, so a result that is already there is delivered even
    // if the stop or the deadline came at the same moment.
    const bool ready =
        deadline ? step->done.wait_until(lock, stop, *deadline, finished) : step->done.wait(lock, stop, finished);
    if (!ready)
        return std::nullopt;
    return std::move(step->result);
}

std::optional<Session> AuthClient::due_session() const
{
    auto snapshot = state_.session_expiry_snapshot();
    // Strictly less: with exactly 120'000 ms left the session is not yet due, one millisecond
    // later it is. An expiry in the past gives a negative rest and is due as well.
    if (snapshot && remaining_millis(snapshot->expires_at, clock_.unix_millis()) < kLoopRefreshBeforeMs)
        return snapshot;
    return std::nullopt;
}

void AuthClient::refresh_tick()
{
    std::lock_guard lock(refresh_lock_);
    // Looked at again under the lock: a renewal may have happened since the loop looked.
    if (const auto due = due_session())
        (void)refresh_session(due->refresh_token); // failures are logged and handled inside
}

void AuthClient::start_refresh_loop()
{
    // Abort and replacement happen under one lock, so two starts at the same time cannot leave an
    // earlier loop running without a handle to stop it.
    std::lock_guard lock(refresh_task_mutex_);
    refresh_task_.abort();
    refresh_task_ = runtime_.spawn(session_refresh_loop(weak_from_this(), runtime_, refresh_loop_period_));
}

void AuthClient::stop_refresh_loop()
{
    std::lock_guard lock(refresh_task_mutex_);
    refresh_task_.abort();
    refresh_task_ = {};
}

bool AuthClient::restore_saved_sign_in()
{
    std::lock_guard lock(refresh_lock_);
    // Loaded under refresh_lock_, so a code sign-in cannot store its session between this read and
    // the checks that follow.
    std::optional<Session> saved = store_->load_session();
    // A sign-in that happened meanwhile wins over what was saved.
    if (!saved || state_.has_session())
        return false;
    // Decides whether the saved session can be used without asking the service: at 1000 s an
    // expiry of 1121 is taken as it is, 1120 is renewed first.
    if (!expires_within(unix_seconds(), kRestoreRefreshMarginSecs, saved->expires_at)) {
        state_.set_session(*saved);
        return true;
    }
    auto renewed = refresh_session(saved->refresh_token);
    if (renewed)
        return true;
    if (renewed.error().kind == AuthError::Kind::SessionExpired) {
        auth_log()->info("Stored sign-in expired at startup; signed out");
        // The service refused this very session: its saved copy is really signed out.
        store_->save_session(std::nullopt);
        return false;
    }
    auth_log()->warn("Could not verify stored sign-in at startup; keeping it for now [{}]", ov::Code::Auth06);
    // The session may already have expired. It is put in use all the same, so the user stays
    // signed in and the next loop tick or token request tries the renewal again.
    state_.set_session(*saved);
    return true;
}

void AuthClient::start_restore()
{
    // The client is passed as a parameter, not captured: a coroutine keeps its parameters in its
    // own frame, while captures would vanish with this lambda when start_restore returns.
    auto task = [](std::shared_ptr<AuthClient> self) -> asio::awaitable<void> {
        auto pass = [self] { (void)self->restore_saved_sign_in(); };
        try {
            co_await self->runtime_.spawn_blocking(std::move(pass));
        } catch (const core::async::JobCancelled&) {
            co_return;   // the runtime is stopping
        } catch (const std::exception& error) {
            // The pages still get their answer: the start-up goes on signed out.
            auth_log()->error("Restoring the saved sign-in failed ({}) [{}]", error.what(), ov::Code::Auth12);
        }
        // Marked before the keyring retry starts, so a keyring that stays locked does not hold up
        // those waiting for the start-up.
        self->mark_restore_finished();
        if (!self->store_->keyring_ready())
            (void)self->runtime_.spawn(keyring_retry_task(self->weak_from_this(), self->runtime_, self->keyring_retry_delay_));
        self->start_refresh_loop();
    };
    (void)runtime_.spawn(task(shared_from_this()));
}

void AuthClient::mark_restore_finished()
{
    {
        // Set under the mutex, or a waiter that had just found the flag false could miss the
        // notification and sleep on. The flag is not reset, so later waiters return at once.
        std::lock_guard lock(restore_mutex_);
        restore_finished_ = true;
    }
    restore_cv_.notify_all();
}

void AuthClient::wait_restore_finished()
{
    std::unique_lock lock(restore_mutex_);
    restore_cv_.wait(lock, [&] { return restore_finished_; });
}

bool AuthClient::wait_restore_finished_for(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(restore_mutex_);
    return restore_cv_.wait_for(lock, timeout, [&] { return restore_finished_; });
}

} // namespace ov::backend
