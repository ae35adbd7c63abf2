#pragma once

// The AI request of a spoken command: what is sent to /api/ai/process-ai, how
// often a busy service is asked again, and what its reply or failure means.
// Blocking; the command runner calls it from a blocking worker.

#include "backend/api_client.hpp"
#include "backend/transcription/failures.hpp"
#include "core/transcription/ai_command.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace ov::backend::ai {

using core::transcription::AiCommand;
using core::transcription::AiMode;

inline constexpr std::string_view kProcessAiPath = "/api/ai/process-ai";
inline constexpr std::chrono::milliseconds kProcessAiTimeout = std::chrono::seconds(15);
inline constexpr int kMaxRetries = 3;   // four attempts in all

inline constexpr std::string_view kEdgeBlockedText =
    "Cloudflare blocked this request. This usually happens when using a VPN or a network with suspicious activity. "
    "Please disable the VPN or switch networks and try again.";
inline constexpr std::string_view kTimedOutText = "AI processing timed out. Try a shorter or simpler request.";
inline constexpr std::string_view kUnavailableText = "Backend service temporarily unavailable. Please try again.";
inline constexpr std::string_view kConnectionFailedText =
    "Connection failed. Please check your internet connection and try again.";
inline constexpr std::string_view kAbortedText = "Request aborted by user";

// {"text": transcript, "options": {"mode", "prompt", then whichever of "context",
// "selectedText", "clipboardContent", "userName" are present}}.
Json ai_request_body(std::string_view transcript, const AiCommand& command);

ApiRequest ai_request(Json body, std::stop_token cancel = {});

// "AI processing failed: <error>" when the body holds a non-empty "error" text,
// else "AI processing failed".
std::string ai_error_message(const Json& body);

// Transport failures and 502, 503, 504 are worth asking again.
bool is_retryable(const ApiError& error);

// The wait before retry n (0, 1, 2 …): 200 × 2^n ms, at most 2 s.
std::chrono::milliseconds retry_delay(int retry);

// Sends one request; ApiClient::authed_request in the application.
using AiSender = std::function<std::expected<ApiResponse, ApiError>(const ApiRequest&)>;
// Waits the given time; returns early (false) once `cancel` is stopped.
using CancellableSleep = std::function<bool(std::chrono::milliseconds, std::stop_token cancel)>;

// A real wait that wakes as soon as the token is stopped.
bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token cancel);

// Sends the request, asking again as `is_retryable` and `retry_delay` say. A stop
// before an attempt or during a wait ends it with ApiError::canceled().
std::expected<ApiResponse, ApiError> send_with_retries(const AiSender& send, const Json& body, std::stop_token cancel,
                                                       const CancellableSleep& sleep = sleep_unless_stopped);

// What a reply or a final failure comes to.
struct AiAnswer {
    std::optional<std::string> text{};   // none when "/data/response" is missing or not a string
};
struct AiFailure {
    std::string text{};
    bool signed_out = false;
    bool canceled = false;   // stopped by the take's cancellation
    FailureCause cause = FailureCause::Other;

    bool operator==(const AiFailure&) const = default;
};
using AiResult = std::variant<AiAnswer, AiFailure>;

AiResult interpret_ai_reply(const Json& body);
AiFailure interpret_ai_failure(const ApiError& error);
AiResult interpret_ai_exchange(const std::expected<ApiResponse, ApiError>& exchange);

} // namespace ov::backend::ai
