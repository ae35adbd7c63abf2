#include "backend/api_client.hpp"
#include "core/base/error.hpp"

#include "backend/json_fields.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"

namespace ov::backend {

namespace {

constexpr std::uint64_t kRequestMinValidSecs = 300;

const auto& api_log()
{
    static const auto log = ov::log::get("ov_backend::api");
    return log;
}

// The service's own sentence in a 401 reply, when it gave one.
std::optional<std::string> rejection_message(const Json& body)
{
    auto message = string_member(body, "error");
    if (!message || message->empty())
        return std::nullopt;
    return message;
}

bool is_rejection(const std::expected<ApiResponse, ApiError>& result)
{
    return !result && result.error().kind == ApiError::Kind::HttpStatus && result.error().failure.status == 401;
}

} // namespace

Json reply_body_value(const std::string& text)
{
    auto value = ov::json::parse<Json>(text);
    if (!value)
        return Json(text);
    return std::move(*value);
}

ApiClient::ApiClient(std::string api_base, std::optional<std::string> device_id, std::shared_ptr<HttpClient> http,
                     std::shared_ptr<AuthClient> auth)
    : api_base_(std::move(api_base)), device_id_(std::move(device_id)), http_(std::move(http)), auth_(std::move(auth))
{
}

std::expected<ApiResponse, ApiError> ApiClient::attempt(const ApiRequest& request, const std::string& url,
                                                        const std::optional<std::string>& token) const
{
    HttpRequest http{.method = request.method, .url = url, .timeout = request.timeout, .cancel = request.cancel};
    if (token)
        http.headers.emplace_back("Authorization", "Bearer " + *token);
    if (device_id_)
        http.headers.emplace_back("X-Device-Id", *device_id_);
    if (request.body) {
        http.body = request.body->dump(-1, ' ', false, Json::error_handler_t::replace);
        http.headers.emplace_back("Content-Type", "application/json");
    }
    auto reply = http_->send(http);
    if (!reply) {
        if (reply.error().kind == HttpErrorKind::Canceled)
            return std::unexpected(ApiError::canceled());
        return std::unexpected(ApiError::transport("Network error: " + http_error_kind(reply.error())));
    }
    // A body over its limit was never read: it reads as no JSON at all.
    Json body = reply->body_over_limit ? Json(nullptr) : reply_body_value(reply->body);
    if (reply->status >= 200 && reply->status <= 299)
        return ApiResponse{reply->status, std::move(reply->headers), std::move(body)};
    return std::unexpected(ApiError::http_status(HttpFailure{std::move(reply->headers), std::move(body), reply->status}));
}

std::expected<ApiResponse, ApiError> ApiClient::authed_request(const ApiRequest& request) const
{
    const std::string address = api_base_ + request.path;
    if (auto valid = check_url(address); !valid)
        return std::unexpected(ApiError::transport("Invalid backend URL: " + valid.error()));
    const std::string url = with_query(address, request.query);

    // A refresh that failed for now leaves the old token, which may still be accepted.
    if (auto fresh = auth_->fresh_access_token(kRequestMinValidSecs);
        !fresh && fresh.error().kind == AuthError::Kind::SessionExpired)
        return std::unexpected(ApiError::signed_out(fresh.error().message));

    auto first = attempt(request, url, auth_->session_state().current_access_token());
    if (!is_rejection(first))
        return first;

    auto forced = auth_->fresh_access_token(kForceRefresh);
    if (!forced) {
        if (forced.error().kind == AuthError::Kind::SessionExpired)
            return std::unexpected(ApiError::signed_out(forced.error().message));
        // The service is out of reach for now: the session stays for the refresh loop to renew.
        api_log()->warn("Request rejected (HTTP 401) and session refresh failed; not retried [{}]", ov::Code::Auth16);
        return first;
    }

    auto second = attempt(request, url, auth_->session_state().current_access_token());
    if (!is_rejection(second))
        return second;
    const AuthError ended = auth_->sign_out_remote(rejection_message(second.error().failure.body));
    return std::unexpected(ApiError::signed_out(ended.message));
}

} // namespace ov::backend
