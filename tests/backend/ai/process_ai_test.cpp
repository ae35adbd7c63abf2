#include "backend/ai/command_runner.hpp"
#include "backend/ai/process_ai.hpp"

#include <gtest/gtest.h>

namespace ov::backend::ai {
namespace {

using namespace std::chrono_literals;

TEST(AiRequestBody, KeepsKeyOrderAndLeavesOutAbsentOptions)
{
    AiCommand reply{.prompt = "say yes, Thursday works", .clipboardContent = "Can we meet on Thursday?",
                    .userName = "Ada", .mode = AiMode::Reply};
    EXPECT_EQ(ai_request_body("Reply: say yes, Thursday works", reply).dump(),
              R"({"text":"Reply: say yes, Thursday works","options":{"mode":"reply","prompt":"say yes, Thursday works",)"
              R"("clipboardContent":"Can we meet on Thursday?","userName":"Ada"}})");

    AiCommand rewrite{.prompt = "", .context = "ctx", .selectedText = "Long text.", .userName = "", .mode = AiMode::Rewrite};
    EXPECT_EQ(ai_request_body("rewrite.", rewrite).dump(),
              R"({"text":"rewrite.","options":{"mode":"rewrite","prompt":"","context":"ctx","selectedText":"Long text.","userName":""}})");

    const ApiRequest request = ai_request(ai_request_body("x", reply));
    EXPECT_EQ(request.method, HttpMethod::Post);
    EXPECT_EQ(request.path, "/api/ai/process-ai");
    EXPECT_TRUE(request.query.empty());
    EXPECT_EQ(request.timeout, 15s);
}

TEST(AiReply, RepliesComeToTheirAnswersOrFailureTexts)
{
    struct Case {
        const char* body;
        AiResult expected;
    };
    const Case cases[] = {
        {R"({"success":true,"data":{"response":"Yes, Thursday works."}})", AiAnswer{"Yes, Thursday works."}},
        {R"({"success":true,"data":{"response":""}})", AiAnswer{""}},
        {R"({"success":true,"data":{}})", AiAnswer{}},
        {R"({"success":true,"data":{"response":42}})", AiAnswer{}},
        {R"({"success":true,"data":"text"})", AiAnswer{}},
        {R"({"success":true})", AiAnswer{}},
        {R"({"success":false,"error":"quota used up"})", AiFailure{"AI processing failed: quota used up"}},
        {R"({"success":false,"error":""})", AiFailure{"AI processing failed"}},
        {R"({"success":"true","data":{"response":"x"}})", AiFailure{"AI processing failed"}},
        {R"({"success":1,"data":{"response":"x"}})", AiFailure{"AI processing failed"}},
        {R"({"error":{"message":"nested"}})", AiFailure{"AI processing failed"}},
        {R"([true])", AiFailure{"AI processing failed"}},
        {R"("<html>gateway</html>")", AiFailure{"AI processing failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const AiResult got = interpret_ai_reply(Json::parse(c.body));
        ASSERT_EQ(got.index(), c.expected.index());
        if (const auto* answer = std::get_if<AiAnswer>(&got))
            EXPECT_EQ(answer->text, std::get<AiAnswer>(c.expected).text);
        else
            EXPECT_EQ(std::get<AiFailure>(got), std::get<AiFailure>(c.expected));
    }
}

TEST(AiReply, FinalRequestFailuresGiveTheirTexts)
{
    const auto http = [](std::uint16_t status, Json body = Json::object(), HeaderList headers = {}) {
        return ApiError::http_status(HttpFailure{std::move(headers), std::move(body), status});
    };
    struct Case {
        const char* name;
        ApiError error;
        AiFailure expected;
    };
    const Case cases[] = {
        {"signed out keeps its message",
         ApiError::signed_out("Your session expired. Please sign in again."),
         {"Your session expired. Please sign in again.", true, false}},
        {"edge proxy", http(403, Json("error code: 1020"), {{"cf-ray", "abc"}}), {std::string(kEdgeBlockedText)}},
        {"403 of the service itself", http(403, Json{{"error", "forbidden"}}), {"AI processing failed: forbidden"}},
        {"408", http(408, Json{{"error", "slow"}}), {"AI processing timed out. Try a shorter or simpler request."}},
        {"502",
         http(502),
         {"Backend service temporarily unavailable. Please try again.", false, false,
          FailureCause::ServiceUnavailable}},
        {"503",
         http(503, Json{{"error", "starting"}}),
         {"Backend service temporarily unavailable. Please try again.", false, false,
          FailureCause::ServiceUnavailable}},
        {"504",
         http(504),
         {"Backend service temporarily unavailable. Please try again.", false, false,
          FailureCause::ServiceUnavailable}},
        {"500 with error", http(500, Json{{"error", "bad prompt"}}), {"AI processing failed: bad prompt"}},
        {"500 not JSON", http(500, Json("Internal Server Error")), {"AI processing failed"}},
        {"transport",
         ApiError::transport("Network error: connect"),
         {"Connection failed. Please check your internet connection and try again.", false, false,
          FailureCause::ConnectionFailed}},
        {"canceled", ApiError::canceled(), {"Request aborted by user", false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(interpret_ai_failure(c.error), c.expected);
    }
}

TEST(AiRetry, OnlyTransportAndGatewayFailuresAreRetriedWithDoublingWaits)
{
    EXPECT_TRUE(is_retryable(ApiError::transport("Network error: timeout")));
    for (std::uint16_t status : {502, 503, 504})
        EXPECT_TRUE(is_retryable(ApiError::http_status({.status = status}))) << status;
    for (std::uint16_t status : {400, 401, 403, 408, 429, 500, 501, 505})
        EXPECT_FALSE(is_retryable(ApiError::http_status({.status = status}))) << status;
    EXPECT_FALSE(is_retryable(ApiError::signed_out("gone")));
    EXPECT_FALSE(is_retryable(ApiError::canceled()));

    EXPECT_EQ(retry_delay(0), 200ms);
    EXPECT_EQ(retry_delay(1), 400ms);
    EXPECT_EQ(retry_delay(2), 800ms);
    EXPECT_EQ(retry_delay(3), 1600ms);
    EXPECT_EQ(retry_delay(4), 2000ms);
    EXPECT_EQ(retry_delay(60), 2000ms);
}

TEST(AiSummary, LineNamesStatusModeCharsTimeAndInsertion)
{
    EXPECT_EQ(ai_command_summary(AiSummaryStatus::Ok, AiMode::Reply, 21, 1534, "paste"),
              "command ok: reply, 21 chars, total 1534ms, insert paste");
    EXPECT_EQ(ai_command_summary(AiSummaryStatus::Empty, AiMode::Rewrite, 0, 0), "command empty: rewrite, 0 chars, total 0ms");
    EXPECT_EQ(ai_command_summary(AiSummaryStatus::Cancelled, AiMode::Reply, 0, 7),
              "command cancelled: reply, 0 chars, total 7ms");
}

TEST(AiFailureDialog, CommandFailuresChooseTheirDialog)
{
    struct Case {
        ProcessingFailure failure;
        FailureDialogText expected;
    };
    const Case cases[] = {
        {{.reason = FailureReason::Command,
          .message = "Backend service temporarily unavailable. Please try again.",
          .cause = FailureCause::ServiceUnavailable},
         {"Service starting up",
          "The transcription service is starting up. This may take a moment on the first request. Please try again."}},
        {{.reason = FailureReason::Command,
          .message = "Connection failed. Please check your internet connection and try again.",
          .cause = FailureCause::ConnectionFailed},
         {"Connection error",
          "Unable to connect to the transcription service. Please check your internet connection and try again."}},
        {{FailureReason::Command, "AI processing failed: bad prompt"},
         {"Processing error", "AI processing failed: bad prompt"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_dialog_text(c.failure), c.expected);
}

} // namespace
} // namespace ov::backend::ai
