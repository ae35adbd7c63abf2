// 1000 ASCII characters typed into the recorder X client under Xvfb, timed
// until the recorder has received the last one. The peer is
// `xdotool type --delay 0` typing the same text into the same kind of window.
// Needs Xvfb, setxkbmap and xdotool; run by hand.

#include "platform/linux/x11_backend.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/key_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr std::size_t kCharacters = 1000;

// Letters of both cases, digits, punctuation and spaces: Shift goes up and down as in prose.
std::string ascii_text()
{
    const std::string pieces = "The quick brown Fox, 42 jumps over (lazy) dogs; 7 times!? ";
    std::string text;
    while (text.size() < kCharacters)
        text += pieces;
    text.resize(kCharacters);
    return text;
}

struct Display {
    ov::test::TempDir dir{"orvane-x11-typing-bench"};
    ov::test::Xvfb xvfb{dir.path()};
    ov::test::ScopedEnv env{xvfb.environment()};
    int recorders = 0;

    Display() { ov::test::set_keyboard_layout(xvfb.environment(), "us"); }

    std::unique_ptr<ov::test::KeyRecorder> recorder()
    {
        return std::make_unique<ov::test::KeyRecorder>(ORVANE_KEY_RECORDER, xvfb.environment(),
                                                       dir.path() / ("recorder-" + std::to_string(++recorders)));
    }
};

Display& display()
{
    static Display shared;
    return shared;
}

void measure(benchmark::State& state, const std::function<bool(const std::string&)>& type)
{
    const std::string text = ascii_text();
    for (auto _ : state) {
        state.PauseTiming();
        auto into = display().recorder();
        state.ResumeTiming();
        if (!type(text)) {
            state.SkipWithError("typing failed");
            return;
        }
        if (into->wait_for_text(text, std::chrono::seconds(60)) != text) {
            state.SkipWithError("the recorder did not receive the text");
            return;
        }
    }
    state.counters["chars_per_s"] =
        benchmark::Counter(static_cast<double>(kCharacters), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_X11BackendTypeText(benchmark::State& state)
{
    ov::platform::X11Backend backend;
    measure(state, [&](const std::string& text) { return backend.type_text(text, {}).has_value(); });
}

void BM_XdotoolTypeDelay0(benchmark::State& state)
{
    measure(state, [&](const std::string& text) {
        return ov::test::run_program({"xdotool", "type", "--delay", "0", text}, display().xvfb.environment())
                   .exit_code == 0;
    });
}

BENCHMARK(BM_X11BackendTypeText)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XdotoolTypeDelay0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
