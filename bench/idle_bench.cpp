// What Orvane costs while nothing happens, beside one bare WebKitGTK window at
// rest in the same private desktop session: CPU time and wake-ups of the
// whole process tree (the program and every web, network and helper process
// it started), per process and per thread name.
//
//   idle_bench [seconds] [rows] [keyring|file] [settle seconds]
//
// The program is signed in against the stand-in account and past its first
// run, its sign-in kept in the session's keyring (or, with "file", on a
// desktop without one, where the program keeps looking for a usable keyring). It is measured twice: started as at login (`--autostart`, the main
// window never shown, as when closed to the tray) and with the main window
// shown on its first page with the pointer away from it. Each measurement
// starts once the program has settled after its start-up.

#include "harness/bare_window.hpp"
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "harness/process_tree.hpp"
#include "harness/signed_in_profile.hpp"
#include "support/stand_in_account.hpp"
#include "support/wait.hpp"
#include "harness/x11_windows.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Start-up work that ends on its own (the first update check, the indicator's
// warm-up, the page's first paint) is left out of the measurement. A longer
// settle shows a program hidden for long: the web engine checks a page process
// with no visible page 20 s after the pages hid, then at doubling intervals.
constexpr auto kSettle = 10s;

ov::bench::TreeActivity measure(pid_t root, std::chrono::seconds span, std::chrono::seconds settle)
{
    std::this_thread::sleep_for(settle);
    const auto before = ov::bench::sample_threads(root);
    const auto began = Clock::now();
    std::this_thread::sleep_for(span);
    const auto after = ov::bench::sample_threads(root);
    return ov::bench::activity_between(before, after, Clock::now() - began);
}

// The start-up summary line written after `from` in the log, and the indicator put away.
bool started(const std::filesystem::path& log, std::size_t from, const std::string& display)
{
    return ov::test::read_file(log).find("[startup] Orvane ", from) != std::string::npos &&
           ov::bench::indicator_warmed_up(display);
}

// Whether the start being measured was signed in, and where its sign-in is kept.
std::string startup_facts(const std::filesystem::path& log, std::size_t from)
{
    const auto text = ov::test::read_file(log);
    const auto line = text.find("[startup] Orvane ", from);
    if (line == std::string::npos)
        return "no start-up line";
    const auto end = text.find('\n', line);
    const auto summary = text.substr(line, end == std::string::npos ? std::string::npos : end - line);
    const auto field = [&](const std::string& name) {
        const auto at = summary.find("\"" + name + "\":");
        if (at == std::string::npos)
            return std::string("?");
        const auto value = at + name.size() + 3;
        return summary.substr(value, summary.find_first_of(",}", value) - value);
    };
    return "signed in: " + field("signedIn") + ", sign-in kept in: " + field("signInStorage");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1] == ov::bench::kBareWindowFlag)
        return ov::bench::run_bare_window(argc, argv);
    const auto span = std::chrono::seconds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 60);
    const std::size_t rows = argc > 2 ? static_cast<std::size_t>(std::max(0, std::atoi(argv[2]))) : 12;
    const bool keyring = !(argc > 3 && std::string(argv[3]) == "file");
    const auto program = ov::bench::program_under_test(ORVANE_EXECUTABLE);
    if (!program) {
        std::fprintf(stderr, "%s\n", program.error().c_str());
        return 1;
    }
    const std::string& executable = *program;
    const auto settle = argc > 4 ? std::chrono::seconds(std::max(0, std::atoi(argv[4]))) : kSettle;

    ov::test::DesktopRig rig({.display = true, .audio = true, .keyring = keyring, .stand_in = true});
    ov::test::StandInAccount account(rig.stand_in());
    const std::string display = rig.display().display();
    if (const auto failed = ov::bench::sign_in_once(rig, executable); !failed.empty()) {
        std::fprintf(stderr, "could not sign in: %s\n", failed.c_str());
        return 1;
    }
    ov::bench::move_pointer_away(display);
    const auto log = rig.config_home() / "orvane" / "diagnostics.log";
    const auto env = ov::bench::returning_environment(rig);
    std::printf("idle over %lld s, after %lld s to settle; %s\n", static_cast<long long>(span.count()),
                static_cast<long long>(settle.count()), executable.c_str());

    ov::bench::TreeActivity bare;
    {
        auto peer = ov::bench::start_bare_window(rig, rig.root() / "bare.out");
        if (!ov::bench::bare_window_loaded(rig.root() / "bare.out", 60s)) {
            std::fprintf(stderr, "the bare window did not load\n");
            return 1;
        }
        bare = measure(peer.pid(), span, settle);
    }
    ov::bench::print_activity("one bare WebKitGTK window at rest", bare, rows);

    const auto run = [&](const char* what, const std::vector<std::string>& argv, const ov::test::Environment& extra,
                         std::size_t from, const std::function<bool()>& ready) {
        ov::test::ChildProcess program(
            {.argv = argv, .env = ov::test::merged(env, extra), .log_file = rig.root() / "orvane.out"});
        if (!ov::test::wait_until(ready, 90s, 100ms)) {
            std::fprintf(stderr, "%s: not ready:\n%s\n", what, ov::test::tail_of(log, 40).c_str());
            std::exit(1);
        }
        ov::bench::print_activity(what, measure(program.pid(), span, settle), rows);
        std::printf("    %s\n", startup_facts(log, from).c_str());
        program.stop();
        ov::test::wait_until([&] { return !ov::bench::program_running(executable); }, 30s, 50ms);
    };

    const auto hidden_from = ov::test::read_file(log).size();
    run("Orvane, signed in, main window hidden", {executable, "--autostart"}, {}, hidden_from,
        [&] { return started(log, hidden_from, display); });

    const auto shown_from = ov::test::read_file(log).size();
    run("Orvane, signed in, main window shown at rest", {executable}, {{"ORVANE_FORCE_SHOW", "1"}}, shown_from, [&] {
        return ov::test::read_file(log).find("Main window loaded", shown_from) != std::string::npos &&
               started(log, shown_from, display);
    });
    return 0;
}
