// Key release to the last character in the recorder client: the real program
// on the rig, the hotkey held through XTEST while speech plays into the
// virtual microphone, the stand-in answering at once. The peer in the same run
// is the same take stopped by the page's `stop_recording` command instead of
// the hotkey's release. Twenty dictations each; the counters give the median.
// Needs Xvfb, PulseAudio, espeak-ng, sox and WebKitWebDriver; run by hand.

#include "support/hotkey_dictation.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTranscript = "The quick brown fox jumps over the lazy dog.";

struct Session {
    ov::test::HotkeyDictation dictation{ORVANE_EXECUTABLE, {}, "one two three"};
    std::unique_ptr<ov::test::KeyRecorder> into;

    Session()
    {
        if (const auto missing = dictation.ready(); !missing.empty())
            throw std::runtime_error(missing);
        if (!dictation.set_toggle(false))
            throw std::runtime_error("hold mode was not taken up");
        into = std::make_unique<ov::test::KeyRecorder>(dictation.recorder());
    }
};

Session& session()
{
    static Session shared;
    return shared;
}

// One take per iteration: `start` begins it, the speech plays, and the clock
// runs from `stop` until the recorder has the whole transcript.
void measure(benchmark::State& state, const std::function<void()>& start, const std::function<void()>& stop)
{
    auto& s = session();
    std::vector<double> samples;
    for (auto _ : state) {
        if (!ov::test::wait_until([&] { return s.dictation.strip() == "ready"; }, 60s)) {
            state.SkipWithError("the strip did not return to ready");
            break;
        }
        const auto before = s.into->text().size();
        start();
        if (!ov::test::wait_until([&] { return s.dictation.strip() == "recording"; }, 30s) || !s.dictation.speak()) {
            state.SkipWithError("the take did not record");
            break;
        }
        const auto released = Clock::now();
        stop();
        if (!ov::test::wait_until([&] { return s.into->text().size() >= before + kTranscript.size(); }, 60s, 1ms)) {
            state.SkipWithError("the text did not arrive");
            break;
        }
        const std::chrono::duration<double> took = Clock::now() - released;
        state.SetIterationTime(took.count());
        samples.push_back(took.count() * 1000);
    }
    if (samples.empty())
        return;
    std::ranges::sort(samples);
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["min_ms"] = samples.front();
    state.counters["max_ms"] = samples.back();
}

void BM_HotkeyReleaseToLastCharacter(benchmark::State& state)
{
    auto& s = session();
    measure(
        state, [&] { s.dictation.press_hotkey(); }, [&] { s.dictation.release_hotkey(); });
}
BENCHMARK(BM_HotkeyReleaseToLastCharacter)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopCommandToLastCharacter(benchmark::State& state)
{
    auto& s = session();
    measure(
        state, [&] { s.dictation.command("start_recording"); }, [&] { s.dictation.command("stop_recording"); });
}
BENCHMARK(BM_StopCommandToLastCharacter)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
