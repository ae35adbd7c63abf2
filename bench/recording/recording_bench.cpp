// How long a take takes to start (the command until `recording-started`) and
// to stop (the command until the take reaches processing), with the test
// rig's PulseAudio microphone.

#include "app/recording/controller.hpp"

#include "support/desktop_rig.hpp"
#include "support/temp_dir.hpp"
#include "tests/app/recording/fake_ports.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>

namespace {

using Clock = std::chrono::steady_clock;
using namespace ov::app::recording;

// Notes the moment a take is handed over.
class TimedProcessor final : public TakeProcessor {
public:
    std::atomic<Clock::rep> handed_at{0};
    TakeOutcome process(const TakeJob&) override
    {
        handed_at = Clock::now().time_since_epoch().count();
        return {.succeeded = true};
    }
};

struct Bench {
    ov::test::DesktopRig rig{{.audio = true}};
    ov::test::ScopedEnv env{rig.environment()};
    ov::test::TempDir dir;
    std::shared_ptr<ov::audio::HostSlot> slot = std::make_shared<ov::audio::HostSlot>();
    std::shared_ptr<TimedProcessor> processor = std::make_shared<TimedProcessor>();
    std::atomic<Clock::rep> started_at{0};
    std::shared_ptr<RecordingController> controller = RecordingController::create({
        .settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "settings.json", "1.0.0"),
        .processor = processor,
        .audio_host = [slot = slot] { return slot->host(); },
        .silent_report = [] { return std::string(); },
        .session = std::make_shared<testing::FakeSession>(),
        .notices = testing::make<testing::FakeNotices>([this](testing::FakeNotices& notices) {
            notices.on_emit = [this](std::string_view name, const nlohmann::ordered_json&) {
                if (name == "recording-started")
                    started_at = Clock::now().time_since_epoch().count();
            };
        }),
    });

    static Bench& get()
    {
        static Bench bench;
        return bench;
    }
};

double since(Clock::time_point from, Clock::rep to)
{
    return std::chrono::duration<double>(Clock::time_point(Clock::duration(to)) - from).count();
}

void BM_StartToRecordingStarted(benchmark::State& state)
{
    auto& b = Bench::get();
    for (auto _ : state) {
        const auto asked = Clock::now();
        if (!b.controller->begin_recording()) {
            state.SkipWithError("the take did not start");
            return;
        }
        state.SetIterationTime(since(asked, b.started_at));
        b.controller->end_recording();
    }
}

void BM_StopToHandOff(benchmark::State& state)
{
    auto& b = Bench::get();
    for (auto _ : state) {
        if (!b.controller->begin_recording()) {
            state.SkipWithError("the take did not start");
            return;
        }
        const auto asked = Clock::now();
        b.controller->end_recording();
        state.SetIterationTime(since(asked, b.processor->handed_at));
    }
}

BENCHMARK(BM_StartToRecordingStarted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);
BENCHMARK(BM_StopToHandOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

} // namespace
