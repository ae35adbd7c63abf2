// 1000 ASCII characters typed into the recorder X client under Xvfb, timed
// until the recorder has received the last one, with the US and the German
// layouts. The peers are `xdotool type --delay 0` typing the same text into
// the same kind of window, and the typing pace of 1 ms a character
// (`of_pace` is the time taken over the pace's 1.00 s). Needs Xvfb, setxkbmap
// and xdotool; run by hand.

#include "platform/x11/x11_backend.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/key_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr std::size_t kCharacters = 1000;
// What the pace of pure ASCII text gives the whole text.
constexpr std::chrono::duration<double> kPaceTime = std::chrono::milliseconds(kCharacters);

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

    std::string layout;

    void use_layout(const std::string& wanted)
    {
        if (layout != wanted)
            ov::test::set_keyboard_layout(xvfb.environment(), wanted);
        layout = wanted;
    }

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

void measure(benchmark::State& state, const std::string& layout, const std::function<bool(const std::string&)>& type)
{
    const std::string text = ascii_text();
    display().use_layout(layout);
    std::chrono::duration<double> taken{};
    for (auto _ : state) {
        state.PauseTiming();
        auto into = display().recorder();
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        if (!type(text)) {
            state.SkipWithError("typing failed");
            return;
        }
        if (into->wait_for_text(text, std::chrono::seconds(60)) != text) {
            state.SkipWithError("the recorder did not receive the text");
            return;
        }
        taken += std::chrono::steady_clock::now() - began;
    }
    state.counters["of_pace"] = taken.count() / static_cast<double>(state.iterations()) / kPaceTime.count();
    state.counters["chars_per_s"] =
        benchmark::Counter(static_cast<double>(kCharacters), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_X11BackendTypeText(benchmark::State& state, const std::string& layout)
{
    ov::platform::x11::X11Backend backend;
    measure(state, layout, [&](const std::string& text) { return backend.type_text(text, {}).has_value(); });
}

void BM_XdotoolTypeDelay0(benchmark::State& state, const std::string& layout)
{
    measure(state, layout, [&](const std::string& text) {
        return ov::test::run_program({"xdotool", "type", "--delay", "0", text}, display().xvfb.environment())
                   .exit_code == 0;
    });
}

// Each layout in turn, the program beside xdotool.
const bool kRegistered = [] {
    for (const std::string layout : {"us", "de"})
        for (const auto& [name, typist] : {std::pair(std::string("BM_X11BackendTypeText/"), &BM_X11BackendTypeText),
                                           std::pair(std::string("BM_XdotoolTypeDelay0/"), &BM_XdotoolTypeDelay0)})
            benchmark::RegisterBenchmark((name + layout).c_str(), typist, layout)
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return true;
}();

} // namespace
