#pragma once

// The transcription ticket: a short-lived credential the web service hands out
// and uploads send next to the bearer token. One is kept per signed-in user,
// renewed once fewer than 5 minutes remain and sent while at least 60 s remain.
// Fetches run one at a time and give up after 3 s; a failed fetch only logs,
// and the upload then goes with the bearer token alone.

#include "backend/auth_client.hpp"
#include "backend/http.hpp"
#include "core/async/workers.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace ov::backend {

using namespace std::chrono_literals;

inline constexpr std::int64_t kTicketUsableMs = 60'000;
inline constexpr std::int64_t kTicketRenewMs = 300'000;
inline constexpr auto kTicketFetchLimit = 3s;

struct CachedTicket {
    std::string ticket{};
    std::string owner{};          // id of the user signed in when it was fetched
    std::int64_t expires_at = 0;  // Unix milliseconds

    bool operator==(const CachedTicket&) const = default;
};

struct TicketCacheOptions {
    std::string api_base{};                  // used as given
    std::optional<std::string> device_id{};
    std::shared_ptr<HttpClient> http{};
    std::shared_ptr<AuthClient> auth{};
    std::chrono::milliseconds fetch_limit = kTicketFetchLimit;
    std::function<std::int64_t()> now_ms = [] { return unix_millis_now(); };
};

class TicketCache {
public:
    explicit TicketCache(TicketCacheOptions options);
    ~TicketCache();

    TicketCache(const TicketCache&) = delete;
    TicketCache& operator=(const TicketCache&) = delete;

    // The ticket usable at `now` (Unix milliseconds) for the user signed in now.
    std::optional<std::string> cached_ticket(std::int64_t now) const;

    // Makes sure a ticket with enough time left is cached; waits while another
    // fetch runs. `give_up` ends the wait and the fetch early, quietly: the
    // caller has stopped caring. Failures are logged, never returned.
    void fetch_transcribe_ticket(std::stop_token stop = {},
                                 std::optional<std::chrono::steady_clock::time_point> give_up = std::nullopt);

    // The same on a thread of its own; the cache joins it when destroyed.
    void fetch_in_background();

    std::int64_t now() const;
    std::optional<CachedTicket> entry() const;

private:
    struct Attempt;
    void fetch_locked(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> give_up);

    TicketCacheOptions options_;
    std::mutex fetch_mutex_;
    std::condition_variable fetch_ended_;
    bool fetching_ = false; // a fetch runs; one at a time
    mutable std::mutex entry_mutex_;
    std::optional<CachedTicket> entry_{};
    ov::core::async::Workers background_; // last: joined before the rest goes
};

} // namespace ov::backend
