#pragma once

// Whether the web service can be reached: one HEAD <api>/healthz, blocking and
// cancellable. The retry of kept takes asks it before sending a take again.

#include "backend/http.hpp"

#include <chrono>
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

} // namespace ov::backend::ai
