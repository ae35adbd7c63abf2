// Reading the service's replies, cleaning transcripts, and the upload's address.

#include "backend/transcription/options.hpp"
#include "backend/transcription/result.hpp"
#include "core/json/bounded_parse.hpp"
#include "support/deep_json.hpp"

#include <gtest/gtest.h>

namespace ov::backend {
namespace {

using Json = nlohmann::ordered_json;

TEST(StripLeadingDash, DropsDashesOnlyBeforeALetter)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"- Hello there", "Hello there"},
        {"--well", "well"},
        {"-5 degrees", "-5 degrees"},
        {"---", "---"},
        {"-", "-"},
        {"- \t\n Über", "Über"},
        {"-\u00a0\u00e9t\u00e9", "\u00e9t\u00e9"},   // no-break space, then a letter beyond ASCII
        {"- \u00aa", "\u00aa"},                      // the first alphabetic character past ASCII counts
        {"- !", "- !"},
        {"plain - text", "plain - text"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_leading_dash(c.in), c.out) << c.in;
}

TEST(BuildTranscriptionResult, KeepsOnlyMeaningfulMembers)
{
    const auto result = build_transcription_result("Hi", Json("  - original "), Json("autoformat"), Json(" de "));
    EXPECT_EQ(result, (TranscriptionResult{"Hi", "original", "autoformat", "de"}));

    const auto blank = build_transcription_result("Hi", Json("   "), Json("Autoformat"), Json(" "));
    EXPECT_EQ(blank, (TranscriptionResult{"Hi", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(build_transcription_result("Hi", Json(5), Json("autoformat "), Json(3)).aiMode);
    EXPECT_FALSE(build_transcription_result("Hi", Json(), Json(), Json()).originalTranscription);
}

struct ReplyCase {
    const char* name;
    std::uint16_t status;
    std::string body;
    UploadResult expected;
};

void PrintTo(const ReplyCase& c, std::ostream* out)
{
    *out << c.name;
}

class InterpretReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(InterpretReply, GivesTheOutcomeOrErrorOfTheReply)
{
    EXPECT_EQ(interpret_reply(GetParam().status, GetParam().body), GetParam().expected);
}

using TE = TranscriptionError;
using TO = TranscriptionOutcome;

INSTANTIATE_TEST_SUITE_P(
    Replies, InterpretReply,
    ::testing::Values(
        ReplyCase{"Transcript", 200,
                  R"({"type":"transcription","text":"  - Hello there ","originalTranscription":"- hello there",)"
                  R"("aiMode":"autoformat","detectedLanguage":" en ","extra":1})",
                  TO::transcribed({"Hello there", "hello there", "autoformat", "en"})},
        ReplyCase{"OnlyWhiteSpaceIsNoSpeech", 200, R"({"type":"transcription","text":" \n "})", TO::no_speech()},
        ReplyCase{"TextNotAStringIsNoSpeech", 201, R"({"type":"transcription","text":7})", TO::no_speech()},
        ReplyCase{"LoneDashStays", 200, R"({"type":"transcription","text":"- "})", TO::transcribed({"-", {}, {}, {}})},
        ReplyCase{"NoSpeechWhateverTheMessage", 200,
                  R"({"type":"transcription_failed","reason":"no_speech","message":"x"})", TO::no_speech()},
        ReplyCase{"ServiceMessage", 200, R"({"type":"transcription_failed","reason":"model","message":"Overloaded"})",
                  TO::service_failed("Overloaded")},
        ReplyCase{"ServiceWithoutMessage", 200, R"({"type":"transcription_failed","message":""})",
                  TO::service_failed(std::string(kServiceFailedText))},
        ReplyCase{"ServiceMessageNotText", 200, R"({"type":"transcription_failed","message":3})",
                  TO::service_failed(std::string(kServiceFailedText))},
        ReplyCase{"OtherType", 200, R"({"type":"progress"})",
                  std::unexpected(TE::network("Unexpected response type: progress"))},
        ReplyCase{"NotJson2xx", 200, "<html>", std::unexpected(TE::network("Unexpected response type: undefined"))},
        ReplyCase{"TypeNotText", 200, R"({"type":1})", std::unexpected(TE::network("Unexpected response type: undefined"))},
        ReplyCase{"TooLongNotJson", 413, "Payload Too Large", std::unexpected(TE::refused(std::string(kTooLongText)))},
        ReplyCase{"TooLongWithError", 413, R"({"error":""})", std::unexpected(TE::refused(""))},
        ReplyCase{"Unauthorised", 401, R"({"error":"expired"})", std::unexpected(TE::signed_out())},
        ReplyCase{"ServerErrorEmptyText", 500, R"({"error":""})", std::unexpected(TE::network(""))},
        ReplyCase{"BadGatewayNotJson", 502, "bad gateway", std::unexpected(TE::network("HTTP 502"))},
        ReplyCase{"RedirectWithError", 302, R"({"error":"moved"})", std::unexpected(TE::network("moved"))},
        ReplyCase{"NestedToTheLimit", 200,
                  R"({"type":"transcription","text":"Hi","x":)" + test::nested_arrays(json::kMaxDepth - 1) + "}",
                  TO::transcribed({"Hi", {}, {}, {}})},
        ReplyCase{"NestedPastTheLimitIsNotJson", 200,
                  R"({"type":"transcription","text":"Hi","x":)" + test::nested_arrays(json::kMaxDepth) + "}",
                  std::unexpected(TE::network("Unexpected response type: undefined"))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TranscriptionErrorText, NamesEachFailureForTheUser)
{
    EXPECT_EQ(transcription_error_text(TE::network("HTTP 500")), "Network error while uploading audio: HTTP 500");
    EXPECT_EQ(transcription_error_text(TE::cancelled()), "Transcription upload was cancelled");
    EXPECT_EQ(transcription_error_text(TE::timeout()),
              "Connection timeout. The transcription service did not respond in time.");
    EXPECT_EQ(transcription_error_text(TE::signed_out()),
              "Your session expired. Please sign in again to retry transcription.");
    EXPECT_EQ(transcription_error_text(TE::refused(std::string(kTooLongText))), kTooLongText);
    EXPECT_EQ(transcription_error_text(TE::auth_failed({AuthError::Kind::Failed, "no route"})), "no route");
    EXPECT_EQ(transcription_error_label(TE::auth_failed({AuthError::Kind::SessionExpired, "x"})), "signed-out");
    EXPECT_EQ(transcription_error_label(TE::auth_failed({AuthError::Kind::Failed, "x"})), "auth");
}

TEST(UploadUrl, CarriesTheChoicesInTheirOrder)
{
    const struct {
        TranscriptionOptions options;
        std::string query;
    } cases[] = {
        {{.spelling = {"en-GB", "pt-BR"}, .language = "de", .formatter = {MagicFormatter::Mode::Classic, "be brief"}},
         "magicFormatter=1&sampleRate=16000&language=de&spelling=en-GB%2Cpt-BR&formatterEngine=classic"
         "&formatterInstructions=be+brief"},
        {{.language = "", .formatter = {MagicFormatter::Mode::Off, "ignored"}}, "magicFormatter=0&sampleRate=16000"},
        {{.formatter = {MagicFormatter::Mode::Standard, "never sent"}},
         "magicFormatter=1&sampleRate=16000&formatterEngine=standard"},
        {{.formatter = {MagicFormatter::Mode::Classic, ""}},
         "magicFormatter=1&sampleRate=16000&formatterEngine=classic&formatterInstructions="},
        {{.formatter = {MagicFormatter::Mode::Classic, std::nullopt}, .sample_rate = 48000},
         "magicFormatter=1&sampleRate=48000&formatterEngine=classic"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upload_url("https://api.example", c.options), "https://api.example/api/ai/transcribe?" + c.query);
}

TEST(UploadUrl, OneSlashBeforeThePathAndAClearErrorForABadBase)
{
    EXPECT_EQ(upload_url("http://127.0.0.1:9//", {}).value(), "http://127.0.0.1:9/api/ai/transcribe?magicFormatter=0&sampleRate=16000");
    const auto bad = upload_url("not a url", {});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid backend URL: ")) << bad.error();
}

} // namespace
} // namespace ov::backend
