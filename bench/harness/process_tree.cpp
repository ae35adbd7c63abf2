#include "harness/process_tree.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

namespace ov::bench {

namespace fs = std::filesystem;

namespace {

fs::path proc_dir(pid_t pid, pid_t tid)
{
    fs::path dir = fs::path("/proc") / std::to_string(pid);
    return tid ? dir / "task" / std::to_string(tid) : dir;
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

pid_t parent_of(const fs::path& dir)
{
    std::ifstream stat(dir / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// "key:\t<number>" from a status file.
std::uint64_t status_field(const fs::path& status, const std::string& key)
{
    std::ifstream in(status);
    std::string name;
    while (in >> name) {
        if (name == key) {
            std::uint64_t value = 0;
            in >> value;
            return value;
        }
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

} // namespace

std::vector<pid_t> process_tree(pid_t root)
{
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename();
        if (all_digits(id))
            parents.emplace(static_cast<pid_t>(std::stol(id)), parent_of(entry.path()));
    }
    std::vector<pid_t> members{root};
    for (std::size_t i = 0; i < members.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == members[i])
                members.push_back(pid);
    return members;
}

std::string command_name(pid_t pid, pid_t tid)
{
    std::ifstream comm(proc_dir(pid, tid) / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

long pss_kib(pid_t pid)
{
    return static_cast<long>(status_field(proc_dir(pid, 0) / "smaps_rollup", "Pss:"));
}

long private_dirty_kib(pid_t pid)
{
    return static_cast<long>(status_field(proc_dir(pid, 0) / "smaps_rollup", "Private_Dirty:"));
}

std::vector<ThreadSample> sample_threads(pid_t root)
{
    std::vector<ThreadSample> samples;
    for (const pid_t pid : process_tree(root)) {
        const std::string process = command_name(pid);
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(proc_dir(pid, 0) / "task", ignored)) {
            const std::string id = entry.path().filename();
            if (!all_digits(id))
                continue;
            ThreadSample sample{.pid = pid, .tid = static_cast<pid_t>(std::stol(id)), .process = process};
            sample.thread = command_name(pid, sample.tid);
            std::ifstream schedstat(entry.path() / "schedstat");
            schedstat >> sample.cpu_ns;
            sample.wakeups = status_field(entry.path() / "status", "voluntary_ctxt_switches:");
            sample.preempted = status_field(entry.path() / "status", "nonvoluntary_ctxt_switches:");
            samples.push_back(std::move(sample));
        }
    }
    return samples;
}

TreeActivity activity_between(const std::vector<ThreadSample>& before, const std::vector<ThreadSample>& after,
                              std::chrono::duration<double> span)
{
    std::map<std::pair<pid_t, pid_t>, const ThreadSample*> earlier;
    for (const auto& sample : before)
        earlier.emplace(std::pair(sample.pid, sample.tid), &sample);
    std::map<std::tuple<std::string, std::string>, Activity> rows;
    std::map<pid_t, bool> processes;
    TreeActivity tree{.span = span};
    const double seconds = std::max(span.count(), 1e-9);
    for (const auto& sample : after) {
        const auto found = earlier.find(std::pair(sample.pid, sample.tid));
        const ThreadSample zero{};
        const ThreadSample& from = found == earlier.end() ? zero : *found->second;
        const double cpu_ms = static_cast<double>(sample.cpu_ns - std::min(from.cpu_ns, sample.cpu_ns)) / 1e6;
        const double wakeups = static_cast<double>(sample.wakeups - std::min(from.wakeups, sample.wakeups));
        auto& row = rows[{sample.process, sample.thread}];
        row.process = sample.process;
        row.thread = sample.thread;
        ++row.threads;
        row.cpu_ms += cpu_ms;
        row.wakeups_per_s += wakeups / seconds;
        tree.cpu_ms += cpu_ms;
        tree.wakeups_per_s += wakeups / seconds;
        ++tree.threads;
        if (!processes[sample.pid])
            tree.process_names.push_back(sample.process);
        processes[sample.pid] = true;
    }
    tree.processes = static_cast<int>(processes.size());
    for (auto& [key, row] : rows)
        tree.rows.push_back(std::move(row));
    std::ranges::sort(tree.rows, [](const Activity& a, const Activity& b) {
        return std::tie(a.cpu_ms, a.wakeups_per_s) > std::tie(b.cpu_ms, b.wakeups_per_s);
    });
    return tree;
}

void print_activity(const char* what, const TreeActivity& activity, std::size_t top)
{
    std::printf("%-46s CPU %7.1f ms = %5.2f %% of a core  wakeups %6.1f/s  %d processes, %d threads\n", what,
                activity.cpu_ms, activity.cpu_percent(), activity.wakeups_per_s, activity.processes, activity.threads);
    std::string names;
    for (const auto& name : activity.process_names)
        names += (names.empty() ? "" : ", ") + name;
    std::printf("    processes: %s\n", names.c_str());
    for (std::size_t i = 0; i < std::min(top, activity.rows.size()); ++i) {
        const Activity& row = activity.rows[i];
        if (row.cpu_ms < 0.05 && row.wakeups_per_s < 0.05)
            break;
        std::printf("    %-18s %-20s x%-2d CPU %7.1f ms  wakeups %6.2f/s\n", row.process.c_str(), row.thread.c_str(),
                    row.threads, row.cpu_ms, row.wakeups_per_s);
    }
}

} // namespace ov::bench
