#pragma once

// What the benchmarks read of a process tree from /proc: its members, each
// thread's CPU time and sleeps, and each process's proportional set size.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ov::bench {

// `root` and every process below it, root first.
std::vector<pid_t> process_tree(pid_t root);

// The command name of a process or thread ("comm"), empty when it is gone.
std::string command_name(pid_t pid, pid_t tid = 0);

// Proportional set size in KiB; 0 for a process that is gone.
long pss_kib(pid_t pid);

// The pages the process wrote and shares with no one, in KiB: unlike PSS it does not move
// when other processes map the same libraries.
long private_dirty_kib(pid_t pid);

struct ThreadSample {
    pid_t pid = 0;
    pid_t tid = 0;
    std::string process{};       // the process's command name
    std::string thread{};        // the thread's command name
    std::uint64_t cpu_ns = 0;    // time on a CPU
    std::uint64_t wakeups = 0;   // voluntary context switches: each sleep ends in one wake-up
    std::uint64_t preempted = 0; // involuntary context switches
};

// Every thread of every process of the tree at one moment.
std::vector<ThreadSample> sample_threads(pid_t root);

// Per process and thread name over an interval, threads of the same name added up.
struct Activity {
    std::string process;
    std::string thread;
    int threads = 0;
    double cpu_ms = 0;
    double wakeups_per_s = 0;
};

struct TreeActivity {
    std::chrono::duration<double> span{};
    std::vector<Activity> rows{};             // busiest first
    std::vector<std::string> process_names{}; // one per process, the tree's order
    int processes = 0;
    int threads = 0;
    double cpu_ms = 0;
    double wakeups_per_s = 0;

    double cpu_percent() const { return span.count() > 0 ? cpu_ms / 10.0 / span.count() : 0; }
};

// What happened between two samples of the same tree. A thread that is only
// in `after` counts from zero; one that ended in between is lost.
TreeActivity activity_between(const std::vector<ThreadSample>& before, const std::vector<ThreadSample>& after,
                              std::chrono::duration<double> span);

// Writes the totals and, below them, the `top` busiest rows.
void print_activity(const char* what, const TreeActivity& activity, std::size_t top);

} // namespace ov::bench
