#pragma once

// A signed-in web-service client talking to the loopback stand-in's AI routes,
// with waits that are recorded instead of slept.

#include "backend/ai/command_runner.hpp"
#include "backend/api_client.hpp"
#include "backend/auth_client.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "support/stand_in_ai.hpp"
#include "support/stand_in_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace ov::backend::ai {

// Records every wait asked for; `during` runs inside each one (to cancel, say).
class RecordedSleeps {
public:
    CancellableSleep sleeper()
    {
        return [this](std::chrono::milliseconds duration, std::stop_token cancel) {
            {
                std::lock_guard lock(mutex_);
                waits_.push_back(duration);
            }
            if (during)
                during();
            return !cancel.stop_requested();
        };
    }

    std::vector<std::chrono::milliseconds> waits() const
    {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    std::function<void()> during{};

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> waits_;
};

class AiFixture : public ::testing::Test {
protected:
    AiFixture()
    {
        auth->session_state().set_session(Session{"access-u1", "refresh-u1", unix_seconds_now() + 3600,
                                                  User{"u1", "u1@example.com", "c", "u"}});
    }

    std::shared_ptr<AuthClient> make_auth()
    {
        return AuthClient::create({.runtime = &runtime,
                                   .config = {.api_base = service.base_url(), .auth_base = service.base_url(), .anon_key = "k"},
                                   .http = http});
    }

    AiCommandServices services(SelectionReader* selection = nullptr)
    {
        return AiCommandServices{.selection = selection,
                                 .has_session = [this] { return auth->session_state().has_session(); },
                                 .send = [this](const ApiRequest& request) { return api.authed_request(request); },
                                 .sleep = sleeps.sleeper(),
                                 .now_ms = [] { return std::int64_t{1'900'000'000'000}; }};
    }

    std::vector<test::RecordedRequest> ai_requests() const { return service.requests_to(std::string(kProcessAiPath)); }

    log::Capture capture;
    core::async::Runtime runtime{{.workers = 1}};
    test::StandInService service;
    test::StandInAi stand_in{service};
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    std::shared_ptr<AuthClient> auth = make_auth();
    ApiClient api{service.base_url(), "device-7", http, auth};
    RecordedSleeps sleeps;
};

} // namespace ov::backend::ai
