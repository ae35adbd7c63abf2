/*
 * Builds a two-field JSON body and posts it when a session exists, passing a five-second timeout.
 * A failed request ends in one logged warning, and the caller gets no result. No earlier report is
 * remembered, so a second call with a session posts again.
 */
#include "backend/platform_report.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

namespace ov::backend {

namespace {

constexpr auto kReportTimeout = 5s;

} // namespace

Json platform_report_body(bool wayland_session, const std::string& app_version)
{
    Json body = Json::object();
    body["platform"] = wayland_session ? "linux-wayland" : "linux-x11";
    body["app_version"] = app_version;
    return body;
}

void report_platform(const ApiClient& api, bool wayland_session, const std::string& app_version)
{
    // Signed out again before the report ran: nothing to report for.
    if (!api.auth().session_state().has_session())
        return;
    auto reply = api.authed_request(ApiRequest{.method = HttpMethod::Post,
                                               .path = "/api/users/platform",
                                               .body = platform_report_body(wayland_session, app_version),
                                               .timeout = kReportTimeout});
    if (reply)
        return;
    const ApiError& error = reply.error();
    const std::string reason = error.kind == ApiError::Kind::SignedOut ? std::string("signed out") : api_error_text(error);
    // Reached only on failure, since a good reply has returned above. The logger is looked up at
    // the first failure and kept for later ones.
    static const auto log = ov::log::get("ov_backend::api");
    log->warn("Usage check-in failed ({}) [{}]", reason, ov::Code::Net04);
}

} // namespace ov::backend
