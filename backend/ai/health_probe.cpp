#include "backend/ai/health_probe.hpp"

#include "backend/errors.hpp"
#include "core/log/log.hpp"

namespace ov::backend::ai {

namespace {

const auto& health_log()
{
    static const auto log = ov::log::get("ov_backend::health");
    return log;
}

} // namespace

bool probe_health(HttpClient& http, const std::string& api_base, std::chrono::milliseconds timeout,
                  std::stop_token cancel)
{
    auto reply = http.send(HttpRequest{.method = HttpMethod::Head,
                                       .url = api_base + std::string(kHealthPath),
                                       .timeout = timeout,
                                       .cancel = std::move(cancel)});
    if (!reply) {
        health_log()->debug("Health probe got no answer ({})", http_error_kind(reply.error()));
        return false;
    }
    return reply->status >= 200 && reply->status <= 499;
}

} // namespace ov::backend::ai
