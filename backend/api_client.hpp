#pragma once

// Authorised requests to the web service: the signed-in user's bearer token,
// one refresh and one resend when the service answers 401.

#include "backend/auth_client.hpp"
#include "backend/errors.hpp"
#include "backend/form.hpp"
#include "backend/http.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace ov::backend {

struct ApiRequest {
    HttpMethod method = HttpMethod::Get;
    std::string path{};               // appended to the base address as given
    QueryPairs query{};               // form-encoded; none adds no "?"
    std::optional<Json> body{};       // sent as compact JSON
    std::chrono::milliseconds timeout = 10s;
    std::stop_token cancel{};
};

// A 2xx reply. A body that is not JSON comes as a JSON string of its text ("" when empty).
struct ApiResponse {
    std::uint16_t status = 0;
    HeaderList headers{};
    Json body{};
};

class ApiClient {
public:
    ApiClient(std::string api_base, std::optional<std::string> device_id, std::shared_ptr<HttpClient> http,
              std::shared_ptr<AuthClient> auth);

    std::expected<ApiResponse, ApiError> authed_request(const ApiRequest& request) const;

    AuthClient& auth() const { return *auth_; }
    const std::shared_ptr<AuthClient>& auth_handle() const { return auth_; }

private:
    std::expected<ApiResponse, ApiError> attempt(const ApiRequest& request, const std::string& url,
                                                 const std::optional<std::string>& token) const;

    std::string api_base_{};
    std::optional<std::string> device_id_{};
    std::shared_ptr<HttpClient> http_{};
    std::shared_ptr<AuthClient> auth_{};
};

// The body of a reply as ApiResponse and HttpFailure hold it.
Json reply_body_value(const std::string& text);

} // namespace ov::backend
