// From the stop of a take to `transcription-complete`, with a loopback stand-in
// that answers as soon as the body ends: what processing itself adds to the
// service's time (closing the live upload, reading the reply, the language
// check, dictionary, tone and the event). A 2 s take is streamed live first.

#include "app/recording/take_pipeline.hpp"
#include "app/recording/processing/transcription_processor.hpp"
#include "backend/auth_client.hpp"
#include "backend/transcription/transcription_client.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "support/stand_in_service.hpp"
#include "support/stand_in_transcription.hpp"
#include "support/temp_dir.hpp"
#include "tests/app/recording/fake_ports.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace {

using namespace ov::app::recording;
using Clock = std::chrono::steady_clock;

// Inserts nothing and at once, so the measurement ends with the event.
class NoInserter final : public TextInserter {
public:
    InsertOutcome insert_text(const InsertRequest&) override { return {.succeeded = true, .method = "none"}; }
};

struct Pipeline {
    Pipeline()
    {
        auth = ov::backend::AuthClient::create(
            {.runtime = &runtime,
             .config = {.api_base = stand_in.base_url(), .auth_base = stand_in.base_url(), .anon_key = "k"},
             .http = std::make_shared<ov::backend::HttpClient>()});
        auth->session_state().set_session(ov::backend::Session{
            "access", "refresh", ov::backend::unix_millis_now() / 1000 + 3600,
            ov::backend::User{"bench", "bench@example.com", "c", "u"}});
        client = std::make_shared<ov::backend::TranscriptionClient>(ov::backend::TranscriptionClientOptions{
            .api_base = stand_in.base_url(), .app_version = "bench", .auth = auth});
        context = ProcessingContext::create({
            .settings = settings,
            .client = client,
            .focus = testing::make<testing::FakeFocus>(
                [](testing::FakeFocus& focus) { focus.text_inserter = std::make_shared<NoInserter>(); }),
            .session = testing::make<testing::FakeSession>([this](testing::FakeSession& session) {
                session.fresh = [this](std::uint64_t seconds) { return auth->fresh_access_token(seconds); };
            }),
            .notices = testing::make<testing::FakeNotices>([this](testing::FakeNotices& notices) {
                notices.on_emit = [this](std::string_view name, const nlohmann::ordered_json&) {
                    if (name == "transcription-complete")
                        completed_at = Clock::now().time_since_epoch().count();
                };
            }),
        });
        prompts = context->language_prompts();
    }
    ~Pipeline() { client.reset(); }

    ov::test::TempDir dir;
    ov::core::async::Runtime runtime{{.workers = 2}};
    ov::test::StandInService stand_in;
    ov::test::StandInTranscription transcription{stand_in};
    std::shared_ptr<ov::core::ConfigManager> settings =
        std::make_shared<ov::core::ConfigManager>(dir.path() / "settings.json", "1.0.0");
    std::shared_ptr<ov::backend::AuthClient> auth;
    std::shared_ptr<ov::backend::TranscriptionClient> client;
    std::shared_ptr<ProcessingContext> context;
    std::shared_ptr<LanguagePrompts> prompts;
    std::atomic<Clock::rep> completed_at{0};
};

void BM_StopToTranscriptionComplete(benchmark::State& state)
{
    Pipeline pipeline;
    LiveUploadFeed feed(pipeline.context);
    TakePipeline processor(pipeline.context);
    const std::vector<std::uint8_t> frame(640, 0x10);
    auto pcm = std::make_shared<Pcm>();
    for (int i = 0; i < 100; ++i)
        pcm->insert(pcm->end(), frame.begin(), frame.end());

    for (auto _ : state) {
        state.PauseTiming();
        feed.begin_take();
        pipeline.context->feed_live_upload();
        for (int i = 0; i < 100; ++i)
            feed.push(frame);
        TakeJob job;
        job.take = std::make_shared<ov::core::recording::Take>();
        job.take_id = 1;
        job.pcm = pcm;
        state.ResumeTiming();
        const auto stopped = Clock::now().time_since_epoch().count();
        const auto outcome = processor.process(job);
        state.SetIterationTime(std::chrono::duration<double>(Clock::duration(pipeline.completed_at - stopped)).count());
        if (!outcome.succeeded)
            state.SkipWithError("the take was not transcribed");
    }
}
BENCHMARK(BM_StopToTranscriptionComplete)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
