// Start-up time: from exec of orvane to its start-up summary line, over
// several runs in a private desktop session. Prints each run and the median.
//
//   startup_bench [runs]

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

int main(int argc, char** argv)
{
    using namespace std::chrono;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<double> times_ms;
    for (int i = 0; i < runs; ++i) {
        // A fresh session each time, so every run is a first start with nothing cached.
        ov::test::DesktopRig rig({.display = true});
        const auto log = rig.config_home() / "orvane" / "diagnostics.log";
        const auto began = steady_clock::now();
        ov::test::ChildProcess orvane({.argv = {ORVANE_EXECUTABLE},
                                       .env = ov::test::merged(rig.environment(), ov::test::web_engine_environment())});
        const bool started = ov::test::wait_until(
            [&] { return ov::test::read_file(log).find("[startup] Orvane ") != std::string::npos; }, 60s, 1ms);
        const double ms = duration<double, std::milli>(steady_clock::now() - began).count();
        if (!started) {
            std::fprintf(stderr, "run %d: no start-up line within 60 s\n", i + 1);
            return 1;
        }
        std::printf("run %d: %.1f ms\n", i + 1, ms);
        times_ms.push_back(ms);
    }
    std::ranges::sort(times_ms);
    std::printf("median start-up time over %d runs: %.1f ms\n", runs, times_ms[times_ms.size() / 2]);
    return 0;
}
