// orvane-rig-profile: what one start of the desktop rig costs, part by part.
// Starts the rig with one part at a time (and once with the session bus alone,
// which every rig has), stops it again, and prints the median wall time of the
// start and of the stop and the CPU time of the whole round: ours and that of
// every process the round started, grandchildren included. With --program, it
// also times a program started in the rig until it prints a line (a web view's
// "ready"), with the web engine's environment.
//
//   orvane-rig-profile [--rounds N] [--program PATH LINE] [--wayland]

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ov::test::DesktopRig;
using ov::test::RigParts;

double cpu_seconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double cpu_so_far()
{
    return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
}

// Processes whose parent went away before reaping them come to us (we are their
// subreaper); reaping them adds their time to RUSAGE_CHILDREN.
void reap_orphans()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Round {
    double start = 0;
    double stop = 0;
    double cpu = 0;
};

struct Step {
    std::string name;
    RigParts parts;
    // A program started in the rig once it is up: its start counts in the rig's, its stop in the rig's stop.
    std::function<ov::test::ChildProcess(DesktopRig&)> inside{};
};

Round measure(const Step& step)
{
    const double cpu_before = cpu_so_far();
    const auto started = Clock::now();
    Round round;
    std::optional<DesktopRig> rig;
    std::optional<ov::test::ChildProcess> inside;
    rig.emplace(step.parts);
    if (step.inside)
        inside.emplace(step.inside(*rig));
    round.start = seconds_since(started);
    const auto stopping = Clock::now();
    inside.reset();
    rig.reset(); // stops the parts in reverse order
    round.stop = seconds_since(stopping);
    reap_orphans();
    round.cpu = cpu_so_far() - cpu_before;
    return round;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Starts `program` in the rig with the web engine's environment and waits until
// its output holds `line`.
std::function<ov::test::ChildProcess(DesktopRig&)> program_until(std::string program, std::string line)
{
    return [program = std::move(program), line = std::move(line)](DesktopRig& rig) {
        const auto log = rig.root() / "program.log";
        ov::test::ChildProcess child({
            .argv = {program},
            .env = ov::test::merged(rig.environment(), ov::test::web_engine_environment()),
            .log_file = log,
        });
        if (!ov::test::wait_until(
                [&] { return ov::test::read_file(log).find(line) != std::string::npos || !child.running(); },
                ov::test::kStartUpWait))
            throw std::runtime_error(program + " did not print \"" + line + "\"");
        if (!child.running())
            throw std::runtime_error(program + " exited:\n" + ov::test::tail_of(log));
        return child;
    };
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    std::optional<std::pair<std::string, std::string>> program;
    bool wayland = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program" && i + 2 < argc) {
            program.emplace(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (arg == "--wayland") {
            wayland = true;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--program PATH LINE] [--wayland]\n", argv[0]);
            return 2;
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    std::vector<Step> steps{
        {"session bus alone", {}},
        {"+ system bus", {.system_bus = true}},
        {"+ Xvfb", {.display = true}},
        {"+ PulseAudio", {.audio = true}},
        {"+ gnome-keyring", {.keyring = true}},
        {"+ stand-in service", {.stand_in = true}},
        {"+ accessibility bus", {.display = true, .accessibility = true}},
    };
    if (wayland)
        steps.push_back({"+ headless sway", {.wayland = true}});
    if (program)
        steps.push_back(
            {"+ Xvfb and " + program->first, {.display = true}, program_until(program->first, program->second)});

    std::printf("%d rounds a step; medians in milliseconds; CPU is every process of the round\n", rounds);
    std::printf("%-44s %8s %8s %8s %12s\n", "step", "start", "stop", "CPU", "CPU beyond");
    double base_cpu = 0;
    try {
        for (const auto& step : steps) {
            std::vector<double> start, stop, cpu;
            for (int i = 0; i < rounds; ++i) {
                const Round round = measure(step);
                start.push_back(round.start);
                stop.push_back(round.stop);
                cpu.push_back(round.cpu);
            }
            const double step_cpu = median(cpu);
            if (step.name == steps.front().name)
                base_cpu = step_cpu;
            std::printf("%-44s %8.0f %8.0f %8.0f %12.0f\n", step.name.c_str(), median(start) * 1e3, median(stop) * 1e3,
                        step_cpu * 1e3, (step_cpu - base_cpu) * 1e3);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-rig-profile: %s\n", e.what());
        return 1;
    }
    std::printf("CPU beyond: the step's CPU less that of the session bus alone\n");
    return 0;
}
