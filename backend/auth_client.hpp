#pragma once

// The authentication service's client and the owner of the sign-in: sign-in by
// e-mail code, refresh with retries, sign-out, and the fresh access token every
// request asks for. Calls block; tasks run them on the runtime's blocking pool.

#include "backend/config.hpp"
#include "backend/errors.hpp"
#include "core/async/fifo_mutex.hpp"
#include "backend/http.hpp"
#include "backend/session.hpp"
#include "backend/session_state.hpp"
#include "backend/session_store.hpp"
#include "core/async/runtime.hpp"
#include "core/async/workers.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace ov::backend {

// One failed call to the authentication service.
struct AuthServiceError {
    std::string message{};                 // what the pages are shown
    std::optional<std::string> code{};     // the service's machine code, when it sent one as text
    std::optional<std::uint16_t> status{}; // absent when no reply arrived
    bool retryable = false;
    bool success_without_session = false; // the service answered 2xx, with no usable session in it

    bool operator==(const AuthServiceError&) const = default;
};

AuthServiceError parse_auth_error(std::uint16_t status, std::string_view body_text, const Json& body);
// One exchange with the service: its JSON on 2xx, else why it failed.
std::expected<Json, AuthServiceError> send_auth_request(HttpClient& http, const HttpRequest& request);
// For log lines: the message without a status, else "HTTP <status>[ <code>]". Never the service's words.
std::string auth_service_error_text(const AuthServiceError& error);
// Statuses after which the same refresh may succeed later: 408, 429 and 5xx.
bool is_transient_status(std::uint16_t status);

struct AuthError {
    enum class Kind { SessionExpired, Failed };
    Kind kind = Kind::Failed;
    std::string message{};
    bool no_reply = false; // the service could not be reached at all
    bool timed_out = false; // the service, or the gateway in front of it, answered that time ran out (408, 504)

    bool operator==(const AuthError&) const = default;
};

// The clocks and the sleep of the client, replaceable so tests need not wait out a back-off.
struct AuthClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    std::function<std::int64_t()> unix_millis = [] { return unix_millis_now(); };
};

struct AuthClientOptions {
    core::async::Runtime* runtime = nullptr;   // required; runs the refresh loop and background sign-outs
    BackendConfig config;
    std::shared_ptr<HttpClient> http{};
    std::shared_ptr<SessionStore> store{};   // an in-memory store when none is given
    AuthClock clock{};
    std::chrono::milliseconds refresh_retry_budget = 30s;
    std::chrono::milliseconds refresh_loop_period = 30s;
    std::chrono::milliseconds keyring_retry_delay = 2s;   // first wait of the keyring retry, doubled up to 60 s
};

inline constexpr std::uint64_t kForceRefresh = std::numeric_limits<std::uint64_t>::max();

class AuthClient : public std::enable_shared_from_this<AuthClient> {
public:
    static std::shared_ptr<AuthClient> create(AuthClientOptions options);
    ~AuthClient();

    AuthClient(const AuthClient&) = delete;
    AuthClient& operator=(const AuthClient&) = delete;

    // Requests and replies of the service.
    HttpRequest auth_request(std::string_view path, std::optional<std::string> bearer = std::nullopt) const;
    std::expected<Json, AuthServiceError> send_auth_request(const HttpRequest& request) const;

    // Signing in: a code to the address, then the code back. Failure: the text for the page.
    std::expected<void, std::string> request_sign_in_code(std::string_view email);
    std::expected<User, std::string> verify_sign_in_code(std::string_view email, const std::string& code);

    // A new session from the refresh token, retried within the budget. The caller holds refresh_lock().
    std::expected<Session, AuthError> refresh_session(const std::string& refresh_token);
    // Ends a sign-in found expired; always SessionExpired, with `reason` or the default sentence.
    AuthError sign_out_remote(std::optional<std::string> reason = std::nullopt);
    // The user's own sign-out: local in every case, and on the server when a session existed.
    std::expected<void, std::string> sign_out();

    // The session to use, refreshed first when it expires within `min_valid_secs` (at least 90 s).
    std::expected<std::optional<Session>, AuthError> fresh_access_token(std::uint64_t min_valid_secs);
    // The access token with 330 s of validity; ends the sign-in when there is none.
    std::expected<std::string, AuthError> ensure_fresh_session();
    // The same for a caller that may stop waiting for it (a cancelled upload, a
    // fetch with a time limit): nothing once `stop` is requested or `deadline`
    // passed, at once, however long a refresh's back-off still runs. The
    // refresh finishes on its own thread, which this client joins at its end.
    std::optional<std::expected<std::string, AuthError>>
    ensure_fresh_session_until(std::stop_token stop,
                               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // Starts the background refresh, replacing a loop started earlier.
    void start_refresh_loop();
    void stop_refresh_loop();

    // One pass over the saved sign-in: taken into use when fresh, renewed when it
    // expires within two minutes, kept when the service cannot be reached. Answers
    // whether a saved sign-in was taken into use. Blocks.
    bool restore_saved_sign_in();
    // The start-up: one restore pass, then the finished mark, the keyring retry
    // while the keyring cannot be used, and the refresh loop. Returns at once.
    void start_restore();

    // The start-up restore tells waiters (the current-user query) when it is done.
    void mark_restore_finished();
    void wait_restore_finished();
    // False when the restore is still running after `timeout`.
    bool wait_restore_finished_for(std::chrono::milliseconds timeout);

    SessionState& session_state() { return state_; }
    const SessionState& session_state() const { return state_; }
    ov::core::async::FifoMutex& refresh_lock() { return refresh_lock_; }
    SessionStore& store() { return *store_; }
    std::int64_t unix_seconds() const;

private:
    explicit AuthClient(AuthClientOptions options);

    std::expected<Session, AuthServiceError> refresh_attempt(const std::string& refresh_token) const;
    void start_logout(const std::string& access_token);
    // The session when it has less than two minutes left, else none; takes no lock and reaches no service.
    std::optional<Session> due_session() const;
    void refresh_tick();
    friend asio::awaitable<void> keyring_retry_task(std::weak_ptr<AuthClient> weak, core::async::Runtime& runtime,
                                                    std::chrono::milliseconds delay);
    friend asio::awaitable<void> session_refresh_loop(std::weak_ptr<AuthClient> weak, core::async::Runtime& runtime,
                                                      std::chrono::milliseconds period);

    core::async::Runtime& runtime_;
    std::string auth_base_{};
    std::string anon_key_{};
    std::shared_ptr<HttpClient> http_{};
    std::shared_ptr<SessionStore> store_{};
    AuthClock clock_;
    std::chrono::milliseconds refresh_retry_budget_{};
    std::chrono::milliseconds refresh_loop_period_{};
    std::chrono::milliseconds keyring_retry_delay_{};

    SessionState state_;
    ov::core::async::FifoMutex refresh_lock_;

    std::mutex restore_mutex_{};
    std::condition_variable restore_cv_{};
    bool restore_finished_ = false;

    std::mutex refresh_task_mutex_{};
    core::async::JoinHandle<void> refresh_task_{};

    // The session steps that callers stopped waiting for; last, so it is joined first.
    core::async::Workers session_steps_{};
};

} // namespace ov::backend
