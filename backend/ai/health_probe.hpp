#pragma once

// Waiting for the web service to come back: HEAD <api>/healthz every 2 s until
// the service answers or the window has passed. Blocking and cancellable; the
// clock and the waits can be replaced so tests run it without waiting.

#include "backend/ai/process_ai.hpp"
#include "backend/http.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace ov::backend::ai {

inline constexpr std::string_view kHealthPath = "/healthz";

// Whether one HEAD <api_base>/healthz got an answer with a status from 200 to
// 499: anything the service itself says proves it can be reached. No answer
// (time-out, refused connection) and 5xx do not.
bool probe_health(HttpClient& http, const std::string& api_base, std::chrono::milliseconds timeout,
                  std::stop_token cancel = {});

enum class HealthWait { Back, GaveUp, Cancelled };
std::string_view to_string(HealthWait result);   // "back", "gave up", "cancelled"

struct HealthProbeOptions {
    std::shared_ptr<HttpClient> http{};
    std::string api_base{};
    std::chrono::milliseconds interval = std::chrono::seconds(2);
    std::chrono::milliseconds window = std::chrono::seconds(120);
    std::chrono::milliseconds probe_timeout = std::chrono::seconds(2);
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    CancellableSleep sleep = sleep_unless_stopped;
    // One probe; probe_health over `http` when empty.
    std::function<bool(std::stop_token)> probe{};
};

// Waits an interval, then probes, again and again; a probe is still made when
// the window ends exactly at it. Gives up once the window has passed.
HealthWait wait_for_service(const HealthProbeOptions& options, std::stop_token cancel);

} // namespace ov::backend::ai
