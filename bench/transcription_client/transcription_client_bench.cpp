// What the capture thread pays per 20 ms frame handed to the live upload, while
// the upload streams to a loopback stand-in that reads as fast as it can, and
// once the upload has stalled and frames are dropped.

#include "backend/auth_client.hpp"
#include "backend/transcription/transcription_client.hpp"
#include "core/async/runtime.hpp"
#include "support/stand_in_service.hpp"
#include "support/stand_in_transcription.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>

namespace {

using namespace ov::backend;

constexpr std::size_t kFrameSamples = 320;
// A fresh upload before the queue could reach its limit, so every push is a real one.
constexpr std::int64_t kFramesPerUpload = 4096;

struct Service {
    Service()
    {
        auth = AuthClient::create({.runtime = &runtime,
                                   .config = {.api_base = stand_in.base_url(), .auth_base = stand_in.base_url(), .anon_key = "k"},
                                   .http = std::make_shared<HttpClient>()});
        auth->session_state().set_session(Session{"access", "refresh", unix_millis_now() / 1000 + 3600,
                                                  User{"bench", "bench@example.com", "c", "u"}});
        client = std::make_unique<TranscriptionClient>(
            TranscriptionClientOptions{.api_base = stand_in.base_url(), .app_version = "bench", .auth = auth});
    }
    ~Service() { client.reset(); }

    ov::core::async::Runtime runtime{{.workers = 2}};
    ov::test::StandInService stand_in;
    ov::test::StandInTranscription transcription{stand_in};
    std::shared_ptr<AuthClient> auth;
    std::unique_ptr<TranscriptionClient> client;
};

void BM_PushFrameWhileStreaming(benchmark::State& state)
{
    Service service;
    std::array<std::int16_t, kFrameSamples> frame{};
    auto upload = service.client->spawn_live_upload({});
    std::int64_t pushed = 0;
    for (auto _ : state) {
        upload->push_chunk(std::span<const std::int16_t>(frame));
        if (++pushed % kFramesPerUpload == 0) {
            state.PauseTiming();
            upload->cancel();
            upload = service.client->spawn_live_upload({});
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(pushed * static_cast<std::int64_t>(sizeof frame));
    upload->cancel();
}
BENCHMARK(BM_PushFrameWhileStreaming);

void BM_PushFrameAfterStall(benchmark::State& state)
{
    Service service;
    service.transcription.hold_reading();
    std::array<std::int16_t, kFrameSamples> frame{};
    auto upload = service.client->spawn_live_upload({});
    while (!upload->stalled())
        upload->push_chunk(std::span<const std::int16_t>(frame));
    for (auto _ : state)
        upload->push_chunk(std::span<const std::int16_t>(frame));
    upload->cancel();
}
BENCHMARK(BM_PushFrameAfterStall);

} // namespace
