#pragma once

// Failures of web-service requests and their texts, shared by every caller.

#include "backend/http.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace ov::backend {

using Json = nlohmann::ordered_json;

// "timeout", "dns", "tls", "connect", "HTTP <status>", "body", "decode" or "request".
std::string http_error_kind(const HttpError& error);

// A reply of the web service with a status outside 200 to 299.
struct HttpFailure {
    HeaderList headers{};   // names in lower case
    Json body{};            // the parsed body; a body that is not JSON as a JSON string of its text
    std::uint16_t status = 0;
};

// Why an authorised request to the web service failed.
struct ApiError {
    enum class Kind { SignedOut, HttpStatus, Transport, Canceled };

    Kind kind = Kind::Transport;
    std::string message{};    // SignedOut and Transport
    HttpFailure failure{};    // HttpStatus

    static ApiError signed_out(std::string message) { return {Kind::SignedOut, std::move(message), {}}; }
    static ApiError http_status(HttpFailure failure) { return {Kind::HttpStatus, {}, std::move(failure)}; }
    static ApiError transport(std::string message) { return {Kind::Transport, std::move(message), {}}; }
    static ApiError canceled() { return {Kind::Canceled, {}, {}}; }
};

// The message of SignedOut and Transport, "HTTP <status>" or "canceled".
std::string api_error_text(const ApiError& error);

// Whether a 403 was produced by the edge proxy in front of the web service
// refusing the request, rather than by the service itself.
bool is_edge_proxy_block(const HttpFailure& failure);

// The sentence shown when a sign-in has ended because its session could not be used.
inline constexpr std::string_view kSessionExpiredText = "Your session expired. Please sign in again.";

} // namespace ov::backend
