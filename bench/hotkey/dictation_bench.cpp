// Key release to the last character in the recorder client: the real program
// on the rig, the hotkey held through XTEST while speech plays into the
// virtual microphone, the stand-in answering at once. The text goes in by
// typing and by pasting, twenty dictations each. The peer in the same run is
// the floor that the program's fixed waits make (`fixed_ms`): after a take
// the target window is activated again and given 100 ms to take the focus,
// then 100 ms more to settle; typing paces pure ASCII text at 1 ms a
// character, and the paste keystroke holds Control 12 ms and each later key
// event 8 ms in the X server. `rest_ms` is the median less that floor; the
// other counters are the medians of the program's own stages from its
// dictation summary line (stop, wait for the transcript, post, insert).
// A last case stops the take with the page's `stop_recording` command.
// Needs Xvfb, PulseAudio, espeak-ng, sox and WebKitWebDriver; run by hand.

#include "support/hotkey_dictation.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTranscript = "The quick brown fox jumps over the lazy dog.";
const std::string kIgnored = "ignoring hotkey press while processing the previous recording";

constexpr double kRefocusWaitsMs = 100 + 100;
constexpr double kTypingPaceMs = 1;
constexpr double kPasteKeystrokeMs = 12 + 8 + 8 + 8;

struct Session {
    ov::test::HotkeyDictation dictation{ORVANE_EXECUTABLE, {}, "one two three"};
    std::unique_ptr<ov::test::KeyRecorder> into;
    std::string mode;

    Session()
    {
        if (const auto missing = dictation.ready(); !missing.empty())
            throw std::runtime_error(missing);
        if (!dictation.set_toggle(false))
            throw std::runtime_error("hold mode was not taken up");
        into = std::make_unique<ov::test::KeyRecorder>(dictation.recorder());
    }

    void use_mode(const std::string& wanted)
    {
        if (mode == wanted)
            return;
        dictation.command("update_config",
                          {{"partial", {{"user", {{"textInsertion", {{"paste", {{"defaultMode", wanted}}}}}}}}}});
        mode = wanted;
    }
};

Session& session()
{
    static Session shared;
    return shared;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// The stages of every summary line after `from` in the log, by name.
std::map<std::string, std::vector<double>> summary_stages(const std::string& log, std::size_t from)
{
    static const std::regex line(
        R"(dictation ok: .*total (\d+)ms \(stop (\d+|-), wait (\d+|-), post (\d+|-), insert (\d+|-)\))");
    std::map<std::string, std::vector<double>> stages;
    const std::string tail = log.substr(std::min(from, log.size()));
    for (std::sregex_iterator it(tail.begin(), tail.end(), line), end; it != end; ++it) {
        const char* names[] = {"log_total_ms", "log_stop_ms", "log_wait_ms", "log_post_ms", "log_insert_ms"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            if ((*it)[i + 1] != "-")
                stages[names[i]].push_back(std::stod((*it)[i + 1]));
    }
    return stages;
}

// One take per iteration: `start` begins it, the speech plays, and the clock
// runs from `stop` until the recorder has the whole transcript.
void measure(benchmark::State& state, const std::string& mode, double fixed_ms, const std::function<void()>& start,
             const std::function<void()>& stop)
{
    auto& s = session();
    s.use_mode(mode);
    const auto log_from = s.dictation.log().size();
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
        for (std::size_t attempt = 0; attempt < 100 && !recording; ++attempt) {
            const auto ignored = s.dictation.count_in_log(kIgnored);
            start();
            ov::test::wait_until(
                [&] {
                    recording = s.dictation.strip() == "recording";
                    return recording || s.dictation.count_in_log(kIgnored) > ignored;
                },
                30s);
            if (!recording) {
                stop();
                // The previous take's processing ends with the focus given back to the target: let it.
                ov::test::wait_until([] { return false; }, 50ms, 50ms);
            }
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
    const double middle = median(samples);
    state.counters["median_ms"] = middle;
    state.counters["min_ms"] = *std::ranges::min_element(samples);
    state.counters["max_ms"] = *std::ranges::max_element(samples);
    state.counters["fixed_ms"] = fixed_ms;
    state.counters["rest_ms"] = middle - fixed_ms;
    for (const auto& [name, values] : summary_stages(s.dictation.log(), log_from))
        state.counters[name] = median(values);
}

const double kTypingFixedMs = kRefocusWaitsMs + kTypingPaceMs * static_cast<double>(kTranscript.size());
const double kPasteFixedMs = kRefocusWaitsMs + kPasteKeystrokeMs;

void BM_HotkeyReleaseToLastCharacterTyped(benchmark::State& state)
{
    auto& s = session();
    measure(
        state, "type", kTypingFixedMs, [&] { s.dictation.press_hotkey(); }, [&] { s.dictation.release_hotkey(); });
}
BENCHMARK(BM_HotkeyReleaseToLastCharacterTyped)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HotkeyReleaseToLastCharacterPasted(benchmark::State& state)
{
    auto& s = session();
    measure(
        state, "paste", kPasteFixedMs, [&] { s.dictation.press_hotkey(); }, [&] { s.dictation.release_hotkey(); });
}
BENCHMARK(BM_HotkeyReleaseToLastCharacterPasted)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopCommandToLastCharacterTyped(benchmark::State& state)
{
    auto& s = session();
    measure(
        state, "type", kTypingFixedMs, [&] { s.dictation.command("start_recording"); },
        [&] { s.dictation.command("stop_recording"); });
}
BENCHMARK(BM_StopCommandToLastCharacterTyped)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
