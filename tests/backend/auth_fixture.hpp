#pragma once

// An authentication client talking to a loopback stand-in, with a virtual
// monotonic clock so back-off schedules run without waiting them out.

#include "backend/auth_client.hpp"
#include "core/async/runtime.hpp"
#include "support/stand_in_service.hpp"
#include "support/wait.hpp"
#include "tls_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace ov::backend {

inline constexpr std::int64_t kWallStartMs = 1'800'000'000'000;
inline constexpr std::int64_t kWallStartSecs = kWallStartMs / 1000;

class AuthFixture : public ::testing::Test {
protected:
    AuthFixture()
    {
        auth = AuthClient::create(AuthClientOptions{
            .runtime = &runtime,
            .config = config(),
            .http = http,
            .store = store,
            .clock = AuthClock{
                .monotonic = [this] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(virtual_ms.load()); },
                .sleep = [this](std::chrono::milliseconds d) { virtual_ms += d.count(); },
                .unix_millis = [this] {
                    ++wall_reads;
                    if (!core::async::Runtime::on_worker_thread())
                        ++wall_reads_off_workers;
                    return kWallStartMs + virtual_ms.load();
                },
            },
        });
    }

    BackendConfig config() const
    {
        return BackendConfig{.api_base = service.base_url(), .auth_base = service.base_url() + "//", .anon_key = "anon-key"};
    }

    static Session session_for(const std::string& user_id, std::int64_t expires_at, const std::string& access = "access-0",
                               const std::string& refresh = "refresh-0")
    {
        return Session{access, refresh, expires_at, User{user_id, user_id + "@example.com", "c", "u"}};
    }

    // Signs in directly, as a restored sign-in would.
    void hold(const Session& session)
    {
        store->save_session(session);
        auth->session_state().set_session(session);
    }

    // Runs the refresh loop over `session` until its first tick has looked at the clock
    // and let go of the lock, and, when it renews, until the renewal is in.
    ::testing::AssertionResult one_refresh_tick(const Session& session, bool renews)
    {
        hold(session);
        const int reads_before = wall_reads.load();
        auth->start_refresh_loop();
        const bool ticked = test::wait_until([&] {
            return wall_reads.load() > reads_before && auth->refresh_lock().queued() == 0 &&
                   (!renews || auth->session_state().session_expiry_snapshot() != session);
        });
        auth->stop_refresh_loop();
        if (!ticked)
            return ::testing::AssertionFailure() << "the refresh loop's tick did not end";
        return ::testing::AssertionSuccess();
    }

    // Answers every refresh with a new session of the same user.
    void refresh_succeeds(const std::string& user_id = "u1", std::int64_t expires_in = 3600)
    {
        service.on("POST", "/auth/v1/token", [this, user_id, expires_in](const test::RecordedRequest&) {
            const int n = ++refreshes;
            return test::ScriptedReply{
                .status = 200,
                .body = nlohmann::json{{"access_token", "access-" + std::to_string(n)},
                                       {"refresh_token", "refresh-" + std::to_string(n)},
                                       {"expires_in", expires_in},
                                       {"user", {{"id", user_id}, {"email", user_id + "@example.com"}}}}
                            .dump()};
        });
    }

    std::size_t requests_to(const std::string& path) const { return service.requests_to(path).size(); }

    // A client of a service that is not there.
    std::shared_ptr<AuthClient> offline_client()
    {
        return AuthClient::create({.runtime = &runtime,
                                   .config = {.api_base = "", .auth_base = "http://127.0.0.1:" + std::to_string(test::closed_port()),
                                              .anon_key = "k"}});
    }

    core::async::Runtime runtime{{.workers = 2}};   // first: outlives everything that uses it
    test::StandInService service;
    std::atomic<std::int64_t> virtual_ms{0};
    std::atomic<int> refreshes{0};
    std::atomic<int> wall_reads{0};
    std::atomic<int> wall_reads_off_workers{0}; // on the blocking pool or a caller's own thread
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
    std::shared_ptr<AuthClient> auth;
};

} // namespace ov::backend
