// The live upload and the whole-take upload against the loopback stand-in.

#include "backend/transcription/failures.hpp"
#include "support/wait.hpp"
#include "upload_fixture.hpp"

#include <future>

#include <fmt/format.h>
#include <zlib.h>

#include <optional>
#include <thread>

namespace ov::backend {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

constexpr auto kWait = 20s;

// `text` as a gzip stream, the way a server sends it with "Content-Encoding: gzip".
std::string gzipped(std::string_view text)
{
    z_stream stream{};
    // 15 bits of window, plus 16 for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return done == Z_STREAM_END ? out : std::string();
}

class LiveUploadTest : public UploadFixture {};

TEST_F(LiveUploadTest, SendsTheRequestLineHeadersAndPcmOfTheUpload)
{
    ticket_expires_in(600'000, "ticket-a");
    auto tickets = make_tickets();
    tickets->fetch_transcribe_ticket();
    auto client = make_client(tickets);

    auto upload = client->spawn_live_upload(
        {.spelling = {"en-GB", "pt-BR"}, .language = "de", .formatter = {MagicFormatter::Mode::Classic, "be brief"}});
    std::string sent;
    for (int i = 0; i < 50; ++i) {
        const auto samples = frame(i * 320);
        upload->push_chunk(std::span<const std::int16_t>(samples));
        sent += bytes_of(samples);
    }
    const auto result = upload->finish_and_wait(kWait);
    ASSERT_TRUE(result) << transcription_error_text(result.error());
    EXPECT_EQ(result->kind, TranscriptionOutcome::Kind::Transcribed);
    EXPECT_EQ(result->result.text, "The quick brown fox jumps over the lazy dog.");

    const auto requests = service.requests_to("/api/ai/transcribe");
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/ai/transcribe?magicFormatter=1&sampleRate=16000&language=de&spelling=en-GB%2Cpt-BR"
                              "&formatterEngine=classic&formatterInstructions=be+brief");
    EXPECT_EQ(request.header("Authorization"), "Bearer access-user-1");
    EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(request.header("X-App-Version"), "desktop/1.4.2");
    EXPECT_EQ(request.header("X-App-Platform"), "desktop");
    EXPECT_EQ(request.header("X-Transcribe-Ticket"), "ticket-a");
    EXPECT_EQ(request.header("X-Device-Id"), "device-7");
    EXPECT_EQ(request.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(request.header("Content-Length"), "");
    EXPECT_EQ(request.body, sent);
    EXPECT_EQ(upload->total_bytes(), sent.size());
    EXPECT_TRUE(wait_until([&] { return logged(log::Level::Info, "Transcription upload: HTTP 200 after") == 1; }));
    EXPECT_EQ(logged(log::Level::Info, "KB sent, ticket"), 1u);
}

TEST_F(LiveUploadTest, WithoutTicketCacheGoesBearerOnly)
{
    auto client = make_client(nullptr);
    auto upload = client->spawn_live_upload({});
    const auto samples = frame();
    upload->push_chunk(std::span<const std::int16_t>(samples));
    ASSERT_TRUE(upload->finish_and_wait(kWait));
    const auto requests = service.requests_to("/api/ai/transcribe");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().headers.count("x-transcribe-ticket"), 0u);
    EXPECT_EQ(logged(log::Level::Info, "KB sent, bearer only"), 1u);
}

TEST_F(LiveUploadTest, TicketWithUnderAMinuteLeftIsRenewedBeforeTheUpload)
{
    ticket_expires_in(59'999, "nearly-gone");
    auto tickets = make_tickets();
    tickets->fetch_transcribe_ticket();
    ticket_expires_in(600'000, "fresh");
    auto client = make_client(tickets);
    auto upload = client->spawn_live_upload({});
    ASSERT_TRUE(upload->finish_and_wait(kWait));
    const auto requests = service.requests_to("/api/ai/transcribe");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().header("X-Transcribe-Ticket"), "fresh");
}

TEST_F(LiveUploadTest, UsableTicketIsSentAtOnceAndRenewedAfterTheUpload)
{
    ticket_expires_in(299'999, "usable");
    auto tickets = make_tickets();
    tickets->fetch_transcribe_ticket();
    ASSERT_EQ(requests_to(kTicketPath), 1u);
    ticket_expires_in(600'000, "renewed");
    auto client = make_client(tickets);
    ASSERT_TRUE(client->spawn_live_upload({})->finish_and_wait(kWait));
    EXPECT_EQ(service.requests_to("/api/ai/transcribe").front().header("X-Transcribe-Ticket"), "usable");
    EXPECT_TRUE(wait_until([&] { return tickets->cached_ticket(kNowMs) == "renewed"; }));
    EXPECT_EQ(requests_to(kTicketPath), 2u);
}

TEST_F(LiveUploadTest, ScriptedRepliesReachTheCallerAsOutcomesAndErrors)
{
    const struct {
        test::ScriptedReply reply;
        UploadResult expected;
    } cases[] = {
        {{.status = 200, .body = R"({"type":"transcription","text":"--well","detectedLanguage":" de "})"},
         TranscriptionOutcome::transcribed({"well", std::nullopt, std::nullopt, "de"})},
        {{.status = 200, .body = R"({"type":"transcription_failed","reason":"no_speech"})"}, TranscriptionOutcome::no_speech()},
        {{.status = 413, .body = "Request Entity Too Large", .content_type = "text/plain"},
         std::unexpected(TranscriptionError::refused("Recording exceeds the maximum duration"))},
        {{.status = 401, .body = R"({"error":"jwt expired"})"}, std::unexpected(TranscriptionError::signed_out())},
        {{.status = 503, .body = R"({"error":"Backend service temporarily unavailable"})"},
         std::unexpected(TranscriptionError::network("Backend service temporarily unavailable"))},
    };
    auto client = make_client(nullptr);
    for (const auto& c : cases) {
        transcription.reply_with(c.reply);
        auto upload = client->spawn_live_upload({});
        const auto samples = frame();
        upload->push_chunk(std::span<const std::int16_t>(samples));
        EXPECT_EQ(upload->finish_and_wait(kWait), c.expected) << c.reply.status << " " << c.reply.body;
    }
}

TEST_F(LiveUploadTest, AReplyPastTheSizeLimitIsNotReadAndCountsAsUnreadable)
{
    // A well-formed transcript, only far too long for any reply of the service.
    const std::string text(kDefaultReplyLimit + 1024, 'a');
    transcription.reply_with(
        test::ScriptedReply{.status = 200, .body = R"({"type":"transcription","text":")" + text + R"("})"});
    auto client = make_client(nullptr);
    auto upload = client->spawn_live_upload({});
    const auto samples = frame();
    upload->push_chunk(std::span<const std::int16_t>(samples));
    EXPECT_EQ(upload->finish_and_wait(kWait),
              UploadResult(std::unexpected(TranscriptionError::network("Unexpected response type: undefined"))));
}

// The limit counts the body as decoded: a small compressed reply can stand for
// a body of any size (1 MiB of gzip became 1 GiB).
TEST_F(LiveUploadTest, ACompressedReplyIsReadUpToTheLimitOfItsDecodedBody)
{
    const auto transcript = [](std::size_t length) {
        return R"({"type":"transcription","text":")" + std::string(length, 'a') + R"("})";
    };
    const std::string long_one = gzipped(transcript(kDefaultReplyLimit + 1024));
    ASSERT_FALSE(long_one.empty());
    ASSERT_LT(long_one.size(), kDefaultReplyLimit / 100) << "the compressed body is far within the limit";
    const std::string short_one = gzipped(transcript(1000));

    struct Case {
        const std::string* body;
        UploadResult result;
    };
    const Case cases[] = {
        {&short_one, TranscriptionOutcome::transcribed({.text = std::string(1000, 'a')})},
        {&long_one, std::unexpected(TranscriptionError::network("Unexpected response type: undefined"))},
    };
    for (const auto& [body, result] : cases) {
        transcription.reply_with(
            test::ScriptedReply{.status = 200, .body = *body, .headers = {{"Content-Encoding", "gzip"}}});
        auto client = make_client(nullptr);
        auto upload = client->spawn_live_upload({});
        const auto samples = frame();
        upload->push_chunk(std::span<const std::int16_t>(samples));
        const auto got = upload->finish_and_wait(kWait);
        if (result) {
            ASSERT_TRUE(got) << transcription_error_text(got.error());
            EXPECT_EQ(got->kind, result->kind);
            EXPECT_EQ(got->result.text, result->result.text);
        } else {
            EXPECT_EQ(got, result) << body->size();
        }
    }
}

TEST_F(LiveUploadTest, ACancelDuringTheSessionRefreshEndsTheUploadWithoutWaitingForTheRefresh)
{
    // The session must be renewed before the upload, and the renewal hangs.
    auth->session_state().set_session(Session{"access-1", "refresh-1", unix_millis_now() / 1000 + 30,
                                              User{"user-1", "user-1@example.com", "c", "u"}});
    std::atomic<bool> refreshing{false};
    service.on("POST", "/auth/v1/token", [&](const test::RecordedRequest&) {
        refreshing = true;
        gate.wait();
        return test::ScriptedReply{.status = 400, .body = R"({"error":"invalid_grant"})"};
    });
    auto client = make_client(nullptr);
    auto upload = client->spawn_live_upload({});
    auto outcome = std::async(std::launch::async, [&] { return upload->finish_and_wait(kWait); });
    ASSERT_TRUE(test::wait_until([&] { return refreshing.load(); }));
    upload->cancel();
    // Answered while the renewal is still held.
    EXPECT_EQ(outcome.get(), UploadResult(std::unexpected(TranscriptionError::cancelled())));
    gate.open();
    EXPECT_EQ(requests_to("/api/ai/transcribe"), 0u);
}

TEST_F(LiveUploadTest, UnauthorisedUploadIsReportedAsSignedOutSoProcessingCanRefreshAndResend)
{
    transcription.reply_with(test::ScriptedReply{.status = 401, .body = R"({"error":"invalid token"})"});
    auto client = make_client(nullptr);
    auto upload = client->spawn_live_upload({});
    const auto result = upload->finish_and_wait(kWait);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TranscriptionError::Kind::SignedOut);
    EXPECT_TRUE(auth->session_state().has_session()) << "the live upload leaves the sign-in to processing";

    // The whole take after a 401 ends the sign-in.
    const std::string take = bytes_of(frame());
    const auto whole = client->upload_entire_take({}, as_audio(take), kWait);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind, TranscriptionError::Kind::SignedOut);
    EXPECT_FALSE(auth->session_state().has_session());
}

TEST_F(LiveUploadTest, AWholeTakeInFlightOutlivesTheNextTakesLiveUploadAndEndsOnItsOwnCancel)
{
    auto client = make_client(nullptr);
    const std::string take = bytes_of(frame());
    transcription.hold_reading();
    auto whole = std::async(std::launch::async, [&] { return client->upload_entire_take({}, as_audio(take), kWait); });
    ASSERT_TRUE(wait_until([&] { return transcription.uploads_started() == 1; }));
    auto next_take = client->spawn_live_upload({});   // the user started recording again
    transcription.resume_reading();
    const auto result = whole.get();
    ASSERT_TRUE(result) << transcription_error_text(result.error());
    EXPECT_EQ(result->kind, TranscriptionOutcome::Kind::Transcribed);
    EXPECT_FALSE(next_take->cancelled()) << "nor does the whole take end the live one";

    std::stop_source cancel;
    transcription.hold_reading();
    auto cancelled = std::async(std::launch::async, [&] {
        return client->upload_entire_take({}, as_audio(take), kWait, cancel.get_token());
    });
    ASSERT_TRUE(wait_until([&] { return transcription.uploads_started() == 3; }));
    cancel.request_stop();
    EXPECT_EQ(cancelled.get(), std::unexpected(TranscriptionError::cancelled()));
    transcription.resume_reading();
    next_take->cancel();
}

TEST_F(LiveUploadTest, RefusedConnectionIsOffline)
{
    auto client = make_client(nullptr, "http://127.0.0.1:" + std::to_string(refused_port()));
    auto upload = client->spawn_live_upload({});
    ASSERT_TRUE(wait_until([&] { return logged(log::Level::Info, "Transcription upload: connect after") == 1; }));
    // The request is over: a late frame goes nowhere but is still counted.
    const auto samples = frame();
    upload->push_chunk(std::span<const std::int16_t>(samples));
    EXPECT_EQ(upload->total_bytes(), 640u);
    EXPECT_EQ(upload->queued_bytes(), 640u);
    const auto result = upload->finish_and_wait(kWait);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TranscriptionError::network("connect"));
    const auto text = transcription_error_text(result.error());
    EXPECT_EQ(text, "Network error while uploading audio: connect");
    EXPECT_EQ(logged(log::Level::Info, "Transcription upload: connect after"), 1u);
}

TEST_F(LiveUploadTest, InvalidBaseSendsNothing)
{
    auto client = make_client(nullptr, "::not a url");
    const auto result = client->spawn_live_upload({})->finish_and_wait(kWait);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TranscriptionError::Kind::Network);
    EXPECT_TRUE(result.error().message.starts_with("Invalid backend URL: ")) << result.error().message;
}

TEST_F(LiveUploadTest, NobodySignedInIsAnAuthErrorAndNothingIsSent)
{
    (void)auth->session_state().take_session();
    auto client = make_client(nullptr);
    const auto result = client->spawn_live_upload({})->finish_and_wait(kWait);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TranscriptionError::Kind::Auth);
    EXPECT_EQ(requests_to("/api/ai/transcribe"), 0u);
}

TEST_F(LiveUploadTest, EveryWaiterGetsTheOneOutcome)
{
    auto client = make_client(nullptr);
    auto upload = client->spawn_live_upload({});
    const auto first = upload->finish_and_wait(kWait);
    const auto second = upload->finish_and_wait(1ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(requests_to("/api/ai/transcribe"), 1u);

    // Waiters arriving together: whichever computes, all get its result.
    auto shared = client->spawn_live_upload({});
    std::optional<UploadResult> other;
    std::thread waiter([&] { other = shared->finish_and_wait(kWait); });
    const auto mine = shared->finish_and_wait(kWait);
    waiter.join();
    EXPECT_EQ(other, mine);
}

TEST_F(LiveUploadTest, CancelledUploadYieldsCancelledAndIgnoresLaterChunks)
{
    transcription.hold_reading();
    auto client = make_client(nullptr);
    auto upload = client->spawn_live_upload({});
    const auto samples = frame();
    upload->push_chunk(std::span<const std::int16_t>(samples));
    upload->cancel();
    upload->push_chunk(std::span<const std::int16_t>(samples));
    EXPECT_EQ(upload->total_bytes(), 640u);
    EXPECT_EQ(upload->finish_and_wait(kWait), std::unexpected(TranscriptionError::cancelled()));
}

TEST_F(LiveUploadTest, StartingAnotherUploadCancelsThePreviousOne)
{
    transcription.hold_reading();
    auto client = make_client(nullptr);
    auto first = client->spawn_live_upload({});
    auto second = client->spawn_live_upload({});
    EXPECT_TRUE(first->cancelled());
    EXPECT_EQ(client->current_upload(), second);
    client->abort_live_upload();
    EXPECT_TRUE(second->cancelled());
    EXPECT_EQ(client->current_upload(), nullptr);
    EXPECT_EQ(first->finish_and_wait(kWait), std::unexpected(TranscriptionError::cancelled()));
}

TEST_F(LiveUploadTest, NoReplyWithinTheWaitIsATimeoutAndCancelsTheUpload)
{
    transcription.hold_reading();
    auto client = make_client(nullptr);
    auto upload = client->spawn_live_upload({});
    const auto samples = frame();
    upload->push_chunk(std::span<const std::int16_t>(samples));
    EXPECT_EQ(upload->finish_and_wait(50ms), std::unexpected(TranscriptionError::timeout()));
    EXPECT_TRUE(upload->cancelled());
}

TEST_F(LiveUploadTest, SlowPeerStallsTheUploadOnceAndTheWholeTakeIsSentAfterStop)
{
    transcription.hold_reading();
    auto client = make_client(nullptr);
    auto upload = client->spawn_live_upload({});

    // The feeder keeps pushing whatever the connection does; once the queue is full it is stalled.
    // The upload has reached the peer first, so there is a live request to give up on however slowly it started.
    const std::string chunk(64 * 1024, '\x01');
    upload->push_chunk(as_audio(chunk));
    std::string take = chunk;
    ASSERT_TRUE(wait_until([&] { return transcription.uploads_started() == 1; }));
    ASSERT_TRUE(wait_until(
        [&] {
            upload->push_chunk(as_audio(chunk));
            if (!upload->stalled())
                take += chunk;
            return upload->stalled();
        },
        60s, 0ms));
    // The sender may go on filling the socket after the stall, so only what was taken shows the full queue.
    EXPECT_GE(upload->total_bytes(), kLiveQueueLimit);
    EXPECT_EQ(upload->total_bytes(), take.size());
    upload->push_chunk(as_audio(chunk));
    EXPECT_EQ(upload->total_bytes(), take.size()) << "every chunk after the stall is dropped";
    EXPECT_EQ(logged(log::Level::Warn, "Live upload stalled after"), 1u);
    EXPECT_EQ(logged(log::Level::Warn, fmt::format("Live upload stalled after {} KB; will resend after stop [E-NET-03]",
                                                   take.size() / 1024)),
              1u);

    EXPECT_EQ(upload->finish_and_wait(kWait),
              std::unexpected(TranscriptionError::incomplete("Live upload stalled before stop")));
    EXPECT_TRUE(upload->cancelled());

    transcription.resume_reading();
    take += std::string(1000, '\x02');   // the take went on after the stall
    const auto whole = client->upload_entire_take({}, as_audio(take), kWait);
    ASSERT_TRUE(whole) << transcription_error_text(whole.error());
    EXPECT_EQ(whole->kind, TranscriptionOutcome::Kind::Transcribed);
    const auto requests = service.requests_to("/api/ai/transcribe");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GT(take.size(), kLiveQueueLimit);
    EXPECT_EQ(requests.back().body, take) << "a whole take beyond the queue limit goes complete";
}

} // namespace
} // namespace ov::backend
