#include "backend/ai/health_probe.hpp"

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

std::string_view to_string(HealthWait result)
{
    switch (result) {
    case HealthWait::Back: return "back";
    case HealthWait::GaveUp: return "gave up";
    case HealthWait::Cancelled: return "cancelled";
    }
    return "gave up";
}

HealthWait wait_for_service(const HealthProbeOptions& options, std::stop_token cancel)
{
    const auto probe = [&](std::stop_token token) {
        if (options.probe)
            return options.probe(std::move(token));
        return options.http && probe_health(*options.http, options.api_base, options.probe_timeout, std::move(token));
    };
    const auto deadline = options.now() + options.window;
    for (;;) {
        if (cancel.stop_requested() || !options.sleep(options.interval, cancel))
            return HealthWait::Cancelled;
        if (options.now() > deadline)
            return HealthWait::GaveUp;
        const bool answered = probe(cancel);
        if (cancel.stop_requested())
            return HealthWait::Cancelled;
        if (answered)
            return HealthWait::Back;
    }
}

} // namespace ov::backend::ai
