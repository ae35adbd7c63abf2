#include "ai_fixture.hpp"

#include <atomic>

namespace ov::backend::ai {
namespace {

using namespace std::chrono_literals;
using test::StandInAi;

class FixedSelection final : public SelectionReader {
public:
    explicit FixedSelection(SelectionOutcome outcome) : outcome_(std::move(outcome)) {}
    SelectionOutcome read_selected_text() override
    {
        ++reads;
        return outcome_;
    }
    int reads = 0;

private:
    SelectionOutcome outcome_;
};

AiCommand reply_command(std::string prompt = "say yes, Thursday works")
{
    return AiCommand{.prompt = std::move(prompt), .clipboardContent = "Can we meet on Thursday?", .mode = AiMode::Reply};
}

class AiCommandTest : public AiFixture {};

TEST_F(AiCommandTest, ReplySendsTheCommandWithTokenDeviceAndJsonAndHandsBackTheAnswer)
{
    stand_in.answer_with("Yes, Thursday works for me.");
    AiCommand command = reply_command();
    command.userName = "Ada";

    const AiCommandOutcome outcome = run_ai_command(services(), "Reply: say yes, Thursday works", {}, command);

    ASSERT_TRUE(std::holds_alternative<AiAnswered>(outcome));
    EXPECT_EQ(std::get<AiAnswered>(outcome).answer, "Yes, Thursday works for me.");
    EXPECT_EQ(std::get<AiAnswered>(outcome).started_ms, 1'900'000'000'000);
    const auto requests = ai_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/ai/process-ai");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-u1");
    EXPECT_EQ(requests[0].header("X-Device-Id"), "device-7");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"text":"Reply: say yes, Thursday works","options":{"mode":"reply","prompt":"say yes, Thursday works",)"
              R"("clipboardContent":"Can we meet on Thursday?","userName":"Ada"}})");
    EXPECT_TRUE(sleeps.waits().empty());
}

TEST_F(AiCommandTest, BusyServiceIsAskedFourTimesThenTheCommandFailsAsServiceStartingUp)
{
    stand_in.script(std::vector(5, StandInAi::failure(503, "warming up")));

    const AiCommandOutcome outcome = run_ai_command(services(), "Reply: yes", {}, reply_command("yes"));

    EXPECT_EQ(ai_requests().size(), 4u);
    EXPECT_EQ(sleeps.waits(), (std::vector<std::chrono::milliseconds>{200ms, 400ms, 800ms}));
    ASSERT_TRUE(std::holds_alternative<ProcessingFailure>(outcome));
    const auto& failure = std::get<ProcessingFailure>(outcome);
    EXPECT_EQ(failure, (ProcessingFailure{.reason = FailureReason::Command,
                                          .message = "Backend service temporarily unavailable. Please try again.",
                                          .cause = FailureCause::ServiceUnavailable}));
    EXPECT_EQ(failure_dialog_text(failure).title, "Service starting up");
    EXPECT_TRUE(capture.contains(log::Level::Error, "Dictation failed (command) [E-TRX-06]"));
    EXPECT_EQ(failure_dialog_text(failure),
              (FailureDialogText{"Service starting up", "The transcription service is starting up. This may take a "
                                                        "moment on the first request. Please try again."}));
}

TEST_F(AiCommandTest, ServiceThatComesBackDuringTheRetriesAnswers)
{
    stand_in.script({StandInAi::failure(502, ""), StandInAi::failure(504, ""), StandInAi::answer("Done.")});

    const AiCommandOutcome outcome = run_ai_command(services(), "Reply: yes", {}, reply_command("yes"));

    ASSERT_TRUE(std::holds_alternative<AiAnswered>(outcome));
    EXPECT_EQ(std::get<AiAnswered>(outcome).answer, "Done.");
    EXPECT_EQ(ai_requests().size(), 3u);
    EXPECT_EQ(sleeps.waits(), (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
}

TEST_F(AiCommandTest, FailuresThatAreNotRetriedEndTheCommandAtOnceWithTheirText)
{
    struct Case {
        const char* name;
        test::ScriptedReply reply;
        std::string text;
    };
    const Case cases[] = {
        {"500 with the service's error", StandInAi::failure(500, "bad prompt"), "AI processing failed: bad prompt"},
        {"refused by the service", StandInAi::failure(400, ""), "AI processing failed"},
        {"time-out reply", StandInAi::failure(408, "slow"), "AI processing timed out. Try a shorter or simpler request."},
        {"edge proxy", {.status = 403, .body = "error code: 1020", .content_type = "text/plain", .headers = {{"cf-ray", "1"}}},
         std::string(kEdgeBlockedText)},
        {"success false", {.status = 200, .body = R"({"success":false,"error":"quota used up"})"},
         "AI processing failed: quota used up"},
        {"malformed JSON", {.status = 200, .body = R"({"success":true,"data":)"}, "AI processing failed"},
        {"HTML page", {.status = 200, .body = "<html>hi</html>", .content_type = "text/html"}, "AI processing failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = ai_requests().size();
        stand_in.script({c.reply});
        const AiCommandOutcome outcome = run_ai_command(services(), "Reply: yes", {}, reply_command("yes"));
        EXPECT_EQ(ai_requests().size(), before + 1);
        EXPECT_EQ(outcome, AiCommandOutcome(ProcessingFailure{FailureReason::Command, c.text}));
    }
    EXPECT_TRUE(sleeps.waits().empty());
    EXPECT_TRUE(capture.contains(log::Level::Warn, "AI reply (HTTP 200) is not a JSON object"));
}

TEST_F(AiCommandTest, UnreachableServiceIsRetriedThenReportedAsConnectionFailure)
{
    ApiClient unreachable{"http://127.0.0.1:1", "device-7", http, auth};
    AiCommandServices to_nowhere = services();
    to_nowhere.send = [&](const ApiRequest& request) { return unreachable.authed_request(request); };

    const AiCommandOutcome outcome = run_ai_command(to_nowhere, "Reply: yes", {}, reply_command("yes"));

    EXPECT_EQ(outcome, AiCommandOutcome(ProcessingFailure{
                           .reason = FailureReason::Command,
                           .message = "Connection failed. Please check your internet connection and try again.",
                           .cause = FailureCause::ConnectionFailed}));
    EXPECT_EQ(sleeps.waits().size(), 3u);
}

TEST_F(AiCommandTest, EmptyAnswerInsertsNothingAndLogsTheEmptySummary)
{
    for (const char* body : {R"({"success":true,"data":{"response":""}})", R"({"success":true,"data":{"response":7}})",
                             R"({"success":true})"}) {
        SCOPED_TRACE(body);
        stand_in.script({{.status = 200, .body = body}});
        EXPECT_TRUE(std::holds_alternative<AiEmptyAnswer>(run_ai_command(services(), "Reply: yes", {}, reply_command())));
    }
    EXPECT_TRUE(capture.contains(log::Level::Info, "command empty: reply, 0 chars, total 0ms"));
}

TEST_F(AiCommandTest, CancellingDuringARetryWaitEndsTheCommandAsCancelledWithoutFailure)
{
    stand_in.script(std::vector(4, StandInAi::failure(503, "")));
    std::stop_source take_token;
    sleeps.during = [&] { take_token.request_stop(); };

    const AiCommandOutcome outcome =
        run_ai_command(services(), "Reply: yes", AiTake{.cancel = take_token.get_token()}, reply_command("yes"));

    EXPECT_TRUE(std::holds_alternative<AiCancelled>(outcome));
    EXPECT_EQ(ai_requests().size(), 1u);
    EXPECT_EQ(sleeps.waits().size(), 1u);
    EXPECT_TRUE(capture.contains(log::Level::Info, "command cancelled: reply, 0 chars"));
    EXPECT_FALSE(capture.contains(log::Level::Error, "Dictation failed"));
}

TEST_F(AiCommandTest, CancelledTakeSendsNothing)
{
    std::atomic<bool> flag = true;
    const AiTake cancelled{.cancelled = [&] { return flag.load(); }};
    EXPECT_TRUE(std::holds_alternative<AiCancelled>(run_ai_command(services(), "Reply: yes", cancelled, reply_command())));

    // Cancelled while the answer was on its way: not handed on for insertion.
    flag = false;
    stand_in.on_request([&] { flag = true; });
    EXPECT_TRUE(std::holds_alternative<AiCancelled>(run_ai_command(services(), "Reply: yes", cancelled, reply_command())));
    EXPECT_EQ(ai_requests().size(), 1u);
}

TEST_F(AiCommandTest, SignedOutCommandFailsWithoutARequest)
{
    auth->session_state().take_session();
    EXPECT_EQ(run_ai_command(services(), "Reply: yes", {}, reply_command()),
              AiCommandOutcome(ProcessingFailure{FailureReason::SignedOut, "Your session expired. Please sign in again."}));
    EXPECT_TRUE(ai_requests().empty());
    EXPECT_FALSE(capture.contains(log::Level::Error, "Dictation failed"));
}

TEST_F(AiCommandTest, RewriteSendsTheCapturedSelection)
{
    FixedSelection selection{SelectionCaptured{.text = "A long and winding sentence.", .attempt = 1}};
    const AiCommand rewrite{.prompt = "shorter please", .mode = AiMode::Rewrite};

    ASSERT_TRUE(std::holds_alternative<AiAnswered>(run_ai_command(services(&selection), "Rewrite, shorter please", {}, rewrite)));

    EXPECT_EQ(selection.reads, 1);
    const auto requests = ai_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"text":"Rewrite, shorter please","options":{"mode":"rewrite","prompt":"shorter please",)"
                                R"("selectedText":"A long and winding sentence."}})");
}

TEST_F(AiCommandTest, RewriteWithoutSelectionLogsWhyAndSendsNothing)
{
    FixedSelection empty{SelectionFailed{.reason = "empty", .code = "E-SEL-01", .attempts = 3}};
    const AiCommand rewrite{.prompt = "shorter", .mode = AiMode::Rewrite};

    const AiTake in_editor{
        .target_app = core::desktop::FocusedApp{.app_id = "org-gnome-texteditor", .display_name = "Text Editor"}};
    EXPECT_EQ(run_ai_command(services(&empty), "rewrite: shorter", in_editor, rewrite),
              AiCommandOutcome(AiNoSelection{"E-SEL-01"}));
    EXPECT_TRUE(capture.contains(
        log::Level::Error, "Rewrite needs selected text; none captured in Text Editor (empty, 3 attempts) [E-SEL-01]"));
    // Without a name the identifier stands for the application.
    run_ai_command(services(&empty), "rewrite: shorter",
                   AiTake{.target_app = core::desktop::FocusedApp{.app_id = "gedit"}}, rewrite);
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "Rewrite needs selected text; none captured in gedit (empty, 3 attempts) [E-SEL-01]"));

    // Until the desktop can be read, nothing is ever captured.
    EXPECT_EQ(run_ai_command(services(), "rewrite: shorter", {}, rewrite), AiCommandOutcome(AiNoSelection{"E-SEL-03"}));
    EXPECT_TRUE(capture.contains(
        log::Level::Error, "Rewrite needs selected text; none captured in an unknown app (copy-failed, 0 attempts) [E-SEL-03]"));
    EXPECT_TRUE(ai_requests().empty());
}

} // namespace
} // namespace ov::backend::ai
