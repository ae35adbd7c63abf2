// Start-up time: from exec of orvane to its start-up summary line, beside a
// bare WebKitGTK window's exec to its page's load-finished, over several runs
// in private desktop sessions. The two take turns going first in a run, as
// the first start in a session pays for its empty caches. Prints each run,
// the medians and their ratio.
//
//   startup_bench [runs]

#include "harness/bare_window.hpp"
#include "harness/signed_in_profile.hpp"
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Milliseconds from the start of `start` until `done` holds; nothing when it never did.
std::optional<double> time_to(const std::function<ov::test::ChildProcess()>& start, const std::function<bool()>& done)
{
    const auto began = steady_clock::now();
    auto process = start();
    if (!ov::test::wait_until(done, 60s, 1ms))
        return std::nullopt;
    return duration<double, std::milli>(steady_clock::now() - began).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1] == ov::bench::kBareWindowFlag)
        return ov::bench::run_bare_window(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<double> orvane_ms;
    std::vector<double> bare_ms;
    for (int i = 0; i < runs; ++i) {
        // A fresh session each time, so every run is a first start with nothing cached.
        ov::test::DesktopRig rig({.display = true});
        const auto log = rig.config_home() / "orvane" / "diagnostics.log";
        const auto bare_out = rig.root() / "bare.out";
        const auto orvane = [&] {
            return time_to(
                [&] {
                    return ov::test::ChildProcess(
                        {.argv = {ORVANE_EXECUTABLE}, .env = ov::bench::program_environment(rig)});
                },
                [&] { return ov::test::read_file(log).find("[startup] Orvane ") != std::string::npos; });
        };
        const auto bare = [&] {
            return time_to(
                [&] { return ov::bench::start_bare_window(rig, bare_out); },
                [&] { return ov::test::read_file(bare_out).find(ov::bench::kBareWindowLoaded) != std::string::npos; });
        };
        const bool orvane_first = i % 2 == 0;
        const auto first = orvane_first ? orvane() : bare();
        const auto second = orvane_first ? bare() : orvane();
        const auto program = orvane_first ? first : second;
        const auto peer = orvane_first ? second : first;
        if (!program || !peer) {
            std::fprintf(stderr, "run %d: %s did not finish within 60 s\n", i + 1,
                         program ? "the bare window" : "orvane's start-up");
            return 1;
        }
        std::printf("run %d (%s first): orvane %.1f ms, bare window %.1f ms, ratio %.2f\n", i + 1,
                    orvane_first ? "orvane" : "bare window", *program, *peer, *program / *peer);
        orvane_ms.push_back(*program);
        bare_ms.push_back(*peer);
    }
    const double program = median(orvane_ms);
    const double peer = median(bare_ms);
    std::printf("median over %d runs: orvane exec to start-up line %.1f ms, bare window exec to load-finished "
                "%.1f ms, ratio %.2f\n",
                runs, program, peer, program / peer);
    return 0;
}
