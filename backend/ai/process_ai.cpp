#include "backend/ai/process_ai.hpp"

#include "backend/json_fields.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace ov::backend::ai {

Json ai_request_body(std::string_view transcript, const AiCommand& command)
{
    Json options = Json::object();
    options["mode"] = std::string(core::transcription::to_string(command.mode));
    options["prompt"] = command.prompt;
    const auto put = [&](const char* key, const std::optional<std::string>& value) {
        if (value)
            options[key] = *value;
    };
    put("context", command.context);
    put("selectedText", command.selectedText);
    put("clipboardContent", command.clipboardContent);
    put("userName", command.userName);

    Json body = Json::object();
    body["text"] = std::string(transcript);
    body["options"] = std::move(options);
    return body;
}

ApiRequest ai_request(Json body, std::stop_token cancel)
{
    return ApiRequest{.method = HttpMethod::Post,
                      .path = std::string(kProcessAiPath),
                      .body = std::move(body),
                      .timeout = kProcessAiTimeout,
                      .cancel = std::move(cancel)};
}

std::string ai_error_message(const Json& body)
{
    auto error = string_member(body, "error");
    if (error && !error->empty())
        return "AI processing failed: " + *error;
    return "AI processing failed";
}

namespace {

bool is_gateway_status(std::uint16_t status)
{
    return status == 502 || status == 503 || status == 504;
}

} // namespace

bool is_retryable(const ApiError& error)
{
    switch (error.kind) {
    case ApiError::Kind::Transport: return true;
    case ApiError::Kind::HttpStatus: return is_gateway_status(error.failure.status);
    case ApiError::Kind::SignedOut:
    case ApiError::Kind::Canceled: return false;
    }
    return false;
}

std::chrono::milliseconds retry_delay(int retry)
{
    constexpr std::int64_t kFirst = 200;
    constexpr std::int64_t kCap = 2000;
    const int shift = std::clamp(retry, 0, 16);
    return std::chrono::milliseconds(std::min(kFirst << shift, kCap));
}

bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token cancel)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, cancel, duration, [] { return false; });
    return !cancel.stop_requested();
}

std::expected<ApiResponse, ApiError> send_with_retries(const AiSender& send, const Json& body, std::stop_token cancel,
                                                       const CancellableSleep& sleep)
{
    for (int retry = 0;; ++retry) {
        if (cancel.stop_requested())
            return std::unexpected(ApiError::canceled());
        auto reply = send(ai_request(body, cancel));
        if (reply || !is_retryable(reply.error()) || retry >= kMaxRetries)
            return reply;
        if (!sleep(retry_delay(retry), cancel))
            return std::unexpected(ApiError::canceled());
    }
}

AiResult interpret_ai_reply(const Json& body)
{
    if (!is_true_member(body, "success"))
        return AiFailure{.text = ai_error_message(body)};
    auto data = body.find("data");
    if (data == body.end())
        return AiAnswer{};
    return AiAnswer{.text = string_member(*data, "response")};
}

AiFailure interpret_ai_failure(const ApiError& error)
{
    switch (error.kind) {
    case ApiError::Kind::SignedOut: return AiFailure{.text = error.message, .signed_out = true};
    case ApiError::Kind::Canceled: return AiFailure{.text = std::string(kAbortedText), .canceled = true};
    case ApiError::Kind::Transport:
        return AiFailure{.text = std::string(kConnectionFailedText), .cause = FailureCause::ConnectionFailed};
    case ApiError::Kind::HttpStatus: break;
    }
    const HttpFailure& failure = error.failure;
    if (is_edge_proxy_block(failure))
        return AiFailure{.text = std::string(kEdgeBlockedText)};
    if (failure.status == 408)
        return AiFailure{.text = std::string(kTimedOutText)};
    if (is_gateway_status(failure.status))
        return AiFailure{.text = std::string(kUnavailableText), .cause = FailureCause::ServiceUnavailable};
    return AiFailure{.text = ai_error_message(failure.body)};
}

AiResult interpret_ai_exchange(const std::expected<ApiResponse, ApiError>& exchange)
{
    if (!exchange)
        return interpret_ai_failure(exchange.error());
    return interpret_ai_reply(exchange->body);
}

} // namespace ov::backend::ai
