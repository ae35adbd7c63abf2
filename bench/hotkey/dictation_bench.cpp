// Key release to the last character in the recorder client: the real program
// on the rig, the hotkey held through XTEST while speech plays into the
// virtual microphone, the stand-in answering at once. The peer in the same run
// is the same take stopped by the page's `stop_recording` command instead of
// the hotkey's release. Twenty dictations each; the counters give the median.
// Needs Xvfb, PulseAudio, espeak-ng, sox and WebKitWebDriver; run by hand.

#include "support/hotkey_dictation.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTranscript = "The quick brown fox jumps over the lazy dog.";
const std::string kIgnored = "ignoring hotkey press while processing the previous recording";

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
void measure(benchmark::State& state, const std::function<void()>& start, const std::function<void()>& stop,
             std::size_t lines_per_press)
{
    auto& s = session();
    std::vector<double> samples;
    for (auto _ : state) {
        if (!ov::test::wait_until([&] { return s.dictation.strip() == "ready"; }, 60s)) {
            state.SkipWithError("the strip did not return to ready");
            break;
        }
        const auto before = s.into->text().size();
        // The strip is ready a little before the previous take's processing has ended, and a
        // press meanwhile is ignored: such a press is let go and made again.
        // An ignored press writes one line, so the count tells this press's answer from an earlier one's.
        bool recording = false;
        const auto ignored_before = s.dictation.count_in_log(kIgnored);
        for (std::size_t attempt = 0; attempt < 50 && !recording; ++attempt) {
            const auto ignored = ignored_before + lines_per_press * attempt;
            start();
            ov::test::wait_until(
                [&] {
                    recording = s.dictation.strip() == "recording";
                    return recording || s.dictation.count_in_log(kIgnored) >= ignored + lines_per_press;
                },
                30s);
            if (!recording)
                stop();
        }
        if (!recording) {
            std::fprintf(stderr, "%s\n", s.dictation.log().c_str());
            state.SkipWithError("the take did not start");
            break;
        }
        if (!s.dictation.speak()) {
            state.SkipWithError("the speech did not play");
            break;
        }
        const auto released = Clock::now();
        stop();
        if (!ov::test::wait_until([&] { return s.into->text().size() >= before + kTranscript.size(); }, 60s, 1ms)) {
            std::fprintf(stderr, "%s\nrecorder: %s\n", s.dictation.log().c_str(), s.into->text().c_str());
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
        state, [&] { s.dictation.press_hotkey(); }, [&] { s.dictation.release_hotkey(); }, 1);
}
BENCHMARK(BM_HotkeyReleaseToLastCharacter)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopCommandToLastCharacter(benchmark::State& state)
{
    auto& s = session();
    measure(
        state, [&] { s.dictation.command("start_recording"); }, [&] { s.dictation.command("stop_recording"); }, 1);
}
BENCHMARK(BM_StopCommandToLastCharacter)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
