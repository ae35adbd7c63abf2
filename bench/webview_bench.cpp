// Page command round trips (page -> native -> page) and the time from creating
// a window to its page's first command, in real web views under Xvfb.

#include "ov_ui_pages.hpp"
#include "tests/webview/page_fixture.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace {

using namespace ov::webview;
using namespace ov::webview::test;
using Clock = std::chrono::steady_clock;

PageAccessRules all_for_main()
{
    return PageAccessRules{};
}

// The page makes a batch of calls one after the other and times them with its
// own clock; each iteration reports the mean time of one round trip.
void CommandRoundTrip(benchmark::State& state)
{
    constexpr int kBatch = 100;
    PageFixture fixture(all_for_main());
    fixture.framework().commands().add_sync("echo", [](const CommandRequest& r) -> CommandResult { return r.args; });
    Window* window = fixture.open("main");
    const std::string script = "const start = performance.now();"
                               "for (let i = 0; i < " + std::to_string(kBatch) + "; ++i)"
                               "  await window.__orvane.callCommand('echo', {i, text: 'round trip'});"
                               "return performance.now() - start;";
    for (auto _ : state) {
        const double ms = fixture.js(window, script).get<double>();
        state.SetIterationTime(ms / 1000.0 / kBatch);
    }
}

// From create_window() to the placeholder main page's first command.
void WindowToFirstCommand(benchmark::State& state)
{
    PageFixture fixture(all_for_main(), &ov::ui::pages());
    std::atomic<Clock::rep> first_command{0};
    fixture.framework().commands().add_sync("renderer_ready", [&](const CommandRequest&) -> CommandResult {
        Clock::rep expected = 0;
        first_command.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
        return nullptr;
    });
    fixture.framework().commands().add_sync("bridge_echo", [](const CommandRequest& r) -> CommandResult { return r.args; });
    for (auto _ : state) {
        first_command = 0;
        const auto start = Clock::now();
        auto window = fixture.framework().create_window({.label = "main", .title = "bench"});
        if (!window || !pump_until([&] { return first_command.load() != 0; })) {
            state.SkipWithError("the page sent no command");
            break;
        }
        const auto elapsed = Clock::time_point(Clock::duration(first_command.load())) - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        fixture.framework().destroy_window("main");
    }
}

BENCHMARK(CommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(WindowToFirstCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
