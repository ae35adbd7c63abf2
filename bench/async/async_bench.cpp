// What one wait costs on the runtime: a task's start and end, a one-shot hand-over,
// an uncontended mutex, a blocking job's round trip and a bounded wait.

#include "core/async/async_mutex.hpp"
#include "core/async/one_shot.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace ov::core::async;
using namespace std::chrono_literals;

Runtime& runtime()
{
    static Runtime instance;
    return instance;
}

asio::awaitable<int> ready()
{
    co_return 1;
}

// The benchmark loop runs inside one task, so only the awaited step is measured.
template <class Step>
void run_in_task(benchmark::State& state, Step step)
{
    runtime().block_on([](benchmark::State& s, Step each) -> asio::awaitable<void> {
        for (auto _ : s)
            co_await each();
    }(state, std::move(step)));
}

void SpawnAndJoin(benchmark::State& state)
{
    run_in_task(state, []() -> asio::awaitable<void> {
        auto handle = runtime().spawn(ready());
        benchmark::DoNotOptimize(co_await handle.join());
    });
}
BENCHMARK(SpawnAndJoin)->UseRealTime();

void OneShotHandOver(benchmark::State& state)
{
    run_in_task(state, []() -> asio::awaitable<void> {
        auto [tx, rx] = OneShot<int>::channel();
        tx.send(1);
        benchmark::DoNotOptimize(co_await rx.recv());
    });
}
BENCHMARK(OneShotHandOver)->UseRealTime();

void UncontendedMutex(benchmark::State& state)
{
    AsyncMutex mutex;
    run_in_task(state, [&mutex]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        benchmark::DoNotOptimize(guard.owns_lock());
    });
}
BENCHMARK(UncontendedMutex)->UseRealTime();

void BlockingRoundTrip(benchmark::State& state)
{
    run_in_task(state, []() -> asio::awaitable<void> {
        benchmark::DoNotOptimize(co_await runtime().spawn_blocking([] { return 1; }));
    });
}
BENCHMARK(BlockingRoundTrip)->UseRealTime();

void BoundedWaitInTime(benchmark::State& state)
{
    run_in_task(state, []() -> asio::awaitable<void> {
        auto bounded = with_timeout(ready(), 1s);
        benchmark::DoNotOptimize(co_await std::move(bounded));
    });
}
BENCHMARK(BoundedWaitInTime)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
