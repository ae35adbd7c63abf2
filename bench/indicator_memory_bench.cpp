// Memory of Orvane with both of its windows loaded (the main window and the
// recording indicator), beside one bare WebKitGTK window, in one private
// desktop session; then the same figure across many dictations. Each figure
// is the proportional set size (PSS) of the whole process tree: the program
// and every web, network and helper process it started.
//
//   indicator_memory_bench [samples] [takes] [poll-ms] [webdriver|toggle]
//
// The program is signed in against the stand-in account and past its first
// run, and started with its main window shown. For the takes (200 unless
// told; 0 skips them) it runs under WebDriver with its hotkey held through
// XTEST while speech plays into the virtual microphone, the stand-in
// answering at once; the tree is measured at rest a few seconds after the
// first take, the middle one and the last. The main window takes the work
// area when it is first shown, so a second bare window of that size (the
// rig's 1920x1080 screen) is measured as well. With `toggle` the takes run
// without WebDriver, which keeps state of its own for every page it sees (and
// under which the test build's main page lists every command it sends): each
// is started and stopped by a second instance (`--toggle`), and only the web
// process's figures and the key recorder's text are read.
//
// PSS divides each shared page among every process on the machine that maps it, so it moves
// with whatever else runs WebKit meanwhile; the tree's private dirty pages do not, and are
// printed with their ratio to the bare window's beside it.

#include "harness/bare_window.hpp"
#include "harness/process_tree.hpp"
#include "harness/signed_in_profile.hpp"
#include "harness/x11_windows.hpp"
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/hotkey_dictation.hpp"
#include "support/key_recorder.hpp"
#include "support/speech.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_transcription.hpp"
#include "support/wait.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kRestAfterTake = 3s;
// Long enough for what a start leaves to settle, the program's own clean-up after its pages load included.
constexpr auto kRestAfterLoad = 5s;

struct TreeMemory {
    long pss_kib = 0;
    int processes = 0;
    int web_processes = 0;
    long web_pss_kib = 0;
    long web_private_kib = 0;
    long program_private_kib = 0; // the program's own process
    long private_kib = 0;         // every process of the tree
};

TreeMemory measure(pid_t root)
{
    TreeMemory memory;
    memory.program_private_kib = ov::bench::private_dirty_kib(root);
    for (const pid_t pid : ov::bench::process_tree(root)) {
        const long pss = ov::bench::pss_kib(pid);
        memory.pss_kib += pss;
        memory.private_kib += ov::bench::private_dirty_kib(pid);
        ++memory.processes;
        if (ov::bench::command_name(pid).starts_with("WebKitWebProces")) {
            ++memory.web_processes;
            memory.web_pss_kib += pss;
            memory.web_private_kib += ov::bench::private_dirty_kib(pid);
        }
    }
    return memory;
}

// The median of `samples` measurements a little apart, once the tree has settled.
TreeMemory settled(pid_t root, int samples)
{
    // A file written moments ago (a program just linked or copied) stays dirty in the page
    // cache for minutes, and what a process maps of it counts as its own private dirty
    // pages until it reaches the disk: over 6 MiB of the program's text and constants.
    ::sync();
    std::vector<TreeMemory> taken;
    for (int i = 0; i < samples; ++i) {
        ov::test::wait_until([] { return false; }, 500ms, 500ms);
        taken.push_back(measure(root));
    }
    std::ranges::sort(taken, {}, &TreeMemory::pss_kib);
    return taken[taken.size() / 2];
}

void report(const std::string& what, const TreeMemory& memory, const TreeMemory& bare)
{
    std::printf("%-48s PSS %7.1f MiB = %4.2fx  web processes %d (%6.1f MiB, private dirty %6.1f MiB)  "
                "program private dirty %6.1f MiB  processes %2d  tree private dirty %6.1f MiB = %4.2fx\n",
                what.c_str(), memory.pss_kib / 1024.0,
                bare.pss_kib ? static_cast<double>(memory.pss_kib) / bare.pss_kib : 0.0, memory.web_processes,
                memory.web_pss_kib / 1024.0, memory.web_private_kib / 1024.0, memory.program_private_kib / 1024.0,
                memory.processes, memory.private_kib / 1024.0,
                bare.private_kib ? static_cast<double>(memory.private_kib) / bare.private_kib : 0.0);
}

// What the main page holds that could grow a take at a time: its elements, its
// canvases and their pixels, and the History list's rows.
void report_page(ov::test::HotkeyDictation& dictation)
{
    const auto facts = dictation.run(R"(
        const canvases = [...document.getElementsByTagName("canvas")];
        return [document.getElementsByTagName("*").length, canvases.length,
                canvases.reduce((sum, c) => sum + c.width * c.height, 0),
                document.querySelectorAll(".history-item").length];)");
    if (!facts.is_array() || facts.size() != 4) {
        std::printf("    main page: no answer\n");
        return;
    }
    std::printf("    main page: %d elements, %d canvases of %.1f Mpixels, %d history rows\n", facts[0].get<int>(),
                facts[1].get<int>(), facts[2].get<double>() / 1e6, facts[3].get<int>());
}

// The program's own process, started by WebKitWebDriver.
std::optional<pid_t> program_pid(const std::string& executable)
{
    const fs::path wanted = fs::weakly_canonical(executable);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename();
        std::error_code unreadable;
        if (id.find_first_not_of("0123456789") == std::string::npos &&
            fs::read_symlink(entry.path() / "exe", unreadable) == wanted && !unreadable)
            return static_cast<pid_t>(std::stol(id));
    }
    return std::nullopt;
}

// One dictation held on the hotkey; false when it did not land in the recorder. The strip is
// read through WebDriver, a script in the page each time, every `poll`: a longer one shows how
// much of the page's growth is the driver's own work.
bool dictate(ov::test::HotkeyDictation& dictation, ov::test::KeyRecorder& into, std::size_t expected,
             std::chrono::milliseconds poll)
{
    constexpr auto kIgnored = "ignoring hotkey press while processing the previous recording";
    if (!ov::test::wait_until([&] { return dictation.strip() == "ready"; }, 60s, poll))
        return false;
    // A press just before the previous take's processing has ended is ignored: it is made again.
    bool recording = false;
    for (int attempt = 0; attempt < 100 && !recording; ++attempt) {
        const auto ignored = dictation.count_in_log(kIgnored);
        dictation.press_hotkey();
        ov::test::wait_until(
            [&] {
                recording = dictation.strip() == "recording";
                return recording || dictation.count_in_log(kIgnored) > ignored;
            },
            30s, poll);
        if (!recording) {
            dictation.release_hotkey();
            // The previous take's processing ends with the focus given back to the target: let it.
            ov::test::wait_until([] { return false; }, 50ms, 50ms);
        }
    }
    if (!recording || !dictation.speak())
        return false;
    dictation.release_hotkey();
    return ov::test::wait_until([&] { return into.text().size() >= expected; }, 60s, 10ms);
}

// How often `part` is in the log past its first `from` bytes.
std::size_t count_in(const fs::path& log, const std::string& part, std::size_t from = 0)
{
    const auto text = ov::test::read_file(log);
    std::size_t count = 0;
    for (auto at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// One take started and stopped by `--toggle`; false when it did not land in the recorder.
bool dictate_by_toggle(const std::string& executable, const ov::test::Environment& env, const fs::path& log,
                       const fs::path& speech, ov::test::DesktopRig& rig, ov::test::KeyRecorder& into,
                       std::size_t expected)
{
    constexpr auto kStarted = "hotkey pressed; starting recording";
    constexpr auto kIgnored = "ignoring hotkey press while processing the previous recording";
    const auto toggle = [&] { return ov::test::run_program({executable, "--toggle"}, env, 30s).exit_code == 0; };
    bool recording = false;
    for (int attempt = 0; attempt < 100 && !recording; ++attempt) {
        const auto started = count_in(log, kStarted);
        const auto ignored = count_in(log, kIgnored);
        if (!toggle())
            return false;
        ov::test::wait_until(
            [&] {
                recording = count_in(log, kStarted) > started;
                return recording || count_in(log, kIgnored) > ignored;
            },
            30s, 20ms);
    }
    if (!recording)
        return false;
    // The microphone opens just after the press is taken.
    ov::test::wait_until([] { return false; }, 300ms, 300ms);
    auto playing = rig.audio().play_into_microphone(speech);
    if (!ov::test::wait_until([&] { return !playing.running(); }, 30s) || !toggle())
        return false;
    return ov::test::wait_until([&] { return into.text().size() >= expected; }, 60s, 10ms);
}

int takes_by_toggle(const std::string& executable, int samples, int takes, const TreeMemory& bare)
{
    const std::string transcript = "The quick brown fox jumps over the lazy dog.";
    ov::test::DesktopRig rig(ov::test::kDictationRig);
    ov::test::StandInAccount account(rig.stand_in());
    ov::test::StandInTranscription transcription(rig.stand_in(), {.transcript = transcript});
    if (const auto failed = ov::bench::sign_in_once(rig, executable); !failed.empty()) {
        std::fprintf(stderr, "could not sign in: %s\n", failed.c_str());
        return 1;
    }
    const auto speech = rig.root() / "speech.wav";
    ov::test::make_speech_wav("one two three", speech);
    const auto log = rig.config_home() / "orvane" / "diagnostics.log";
    const auto from = ov::test::read_file(log).size();
    auto env = ov::bench::returning_environment(rig);
    env["ORVANE_FORCE_SHOW"] = "1";
    ov::test::ChildProcess program({.argv = {executable}, .env = env, .log_file = rig.root() / "orvane.out"});
    if (!ov::test::wait_until(
            [&] {
                return count_in(log, "Main window loaded", from) > 0 &&
                       ov::bench::indicator_warmed_up(rig.display().display());
            },
            90s, 100ms)) {
        std::fprintf(stderr, "Orvane did not load:\n%s\n", ov::test::tail_of(log, 40).c_str());
        return 1;
    }
    ov::test::set_keyboard_layout(rig.environment(), "us");
    ov::test::KeyRecorder into(ORVANE_KEY_RECORDER, rig.environment(), rig.root() / "recorder.log");
    const std::vector<int> marks = {1, std::max(1, takes / 2), takes};
    for (int take = 1; take <= takes; ++take) {
        if (!dictate_by_toggle(executable, env, log, speech, rig, into,
                               transcript.size() * static_cast<std::size_t>(take))) {
            std::fprintf(stderr, "take %d did not land:\n%s\n", take, ov::test::tail_of(log, 40).c_str());
            return 1;
        }
        if (std::ranges::find(marks, take) != marks.end()) {
            ov::test::wait_until([] { return false; }, kRestAfterTake, kRestAfterTake);
            report("Orvane by --toggle after take " + std::to_string(take), settled(program.pid(), samples), bare);
            std::fflush(stdout);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1] == ov::bench::kBareWindowFlag)
        return ov::bench::run_bare_window(argc, argv);
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int takes = argc > 2 ? std::max(0, std::atoi(argv[2])) : 200;
    const std::chrono::milliseconds poll(argc > 3 ? std::max(10, std::atoi(argv[3])) : 100);
    const bool by_toggle = argc > 4 && std::string(argv[4]) == "toggle";

    const auto program = ov::bench::program_under_test(ORVANE_EXECUTABLE);
    if (!program) {
        std::fprintf(stderr, "%s\n", program.error().c_str());
        return 1;
    }
    const std::string& executable = *program;
    std::printf("%s\n", executable.c_str());
    TreeMemory bare;
    TreeMemory bare_full;
    TreeMemory orvane;
    {
        ov::test::DesktopRig rig({.display = true, .audio = true, .stand_in = true});
        ov::test::StandInAccount account(rig.stand_in());
        if (const auto failed = ov::bench::sign_in_once(rig, executable); !failed.empty()) {
            std::fprintf(stderr, "could not sign in: %s\n", failed.c_str());
            return 1;
        }
        {
            auto peer = ov::bench::start_bare_window(rig, rig.root() / "bare.out");
            if (!ov::bench::bare_window_loaded(rig.root() / "bare.out", 60s)) {
                std::fprintf(stderr, "the bare window did not load\n");
                return 1;
            }
            ov::test::wait_until([] { return false; }, kRestAfterLoad, kRestAfterLoad);
            bare = settled(peer.pid(), samples);
        }
        {
            auto peer =
                ov::bench::start_bare_window(rig, rig.root() / "bare-full.out", {.width = 1920, .height = 1080});
            if (!ov::bench::bare_window_loaded(rig.root() / "bare-full.out", 60s)) {
                std::fprintf(stderr, "the bare window at 1920x1080 did not load\n");
                return 1;
            }
            ov::test::wait_until([] { return false; }, kRestAfterLoad, kRestAfterLoad);
            bare_full = settled(peer.pid(), samples);
        }
        const auto log = rig.config_home() / "orvane" / "diagnostics.log";
        const auto from = ov::test::read_file(log).size();
        auto env = ov::bench::returning_environment(rig);
        env["ORVANE_FORCE_SHOW"] = "1";
        ov::test::ChildProcess program({.argv = {executable}, .env = env, .log_file = rig.root() / "orvane.out"});
        const bool loaded = ov::test::wait_until(
            [&] {
                return ov::test::read_file(log).find("Main window loaded", from) != std::string::npos &&
                       ov::bench::indicator_warmed_up(rig.display().display());
            },
            90s, 100ms);
        if (!loaded) {
            std::fprintf(stderr, "Orvane did not load both windows:\n%s\n", ov::test::tail_of(log, 40).c_str());
            return 1;
        }
        ov::test::wait_until([] { return false; }, kRestAfterLoad, kRestAfterLoad);
        orvane = settled(program.pid(), samples);
    }
    report("one bare WebKitGTK window", bare, bare);
    report("one bare WebKitGTK window at 1920x1080", bare_full, bare);
    report("Orvane, main window and indicator loaded", orvane, bare);
    std::printf("%-48s %4.2fx  tree private dirty %4.2fx\n", "Orvane against the bare window at 1920x1080",
                bare_full.pss_kib ? static_cast<double>(orvane.pss_kib) / bare_full.pss_kib : 0.0,
                bare_full.private_kib ? static_cast<double>(orvane.private_kib) / bare_full.private_kib : 0.0);
    std::fflush(stdout);
    if (takes == 0)
        return 0;
    if (by_toggle)
        return takes_by_toggle(executable, samples, takes, bare);

    const std::string transcript = "The quick brown fox jumps over the lazy dog.";
    ov::test::HotkeyDictation dictation(executable, {}, "one two three");
    if (const auto missing = dictation.ready(); !missing.empty() || !dictation.set_toggle(false)) {
        std::fprintf(stderr, "the dictation rig is not ready: %s\n", missing.c_str());
        return 1;
    }
    auto into = dictation.recorder();
    const auto pid = program_pid(executable);
    if (!pid) {
        std::fprintf(stderr, "the program's process was not found\n");
        return 1;
    }
    const std::vector<int> marks = {1, std::max(1, takes / 2), takes};
    for (int take = 1; take <= takes; ++take) {
        if (!dictate(dictation, into, transcript.size() * static_cast<std::size_t>(take), poll)) {
            std::fprintf(stderr, "take %d did not land:\n%s\n", take,
                         ov::test::tail_of(dictation.rig().config_home() / "orvane" / "diagnostics.log", 40).c_str());
            return 1;
        }
        if (std::ranges::find(marks, take) != marks.end()) {
            // At rest, as between a user's dictations: the pages have shown the take's end.
            ov::test::wait_until([] { return false; }, kRestAfterTake, kRestAfterTake);
            report("Orvane under WebDriver after take " + std::to_string(take), settled(*pid, samples), bare);
            report_page(dictation);
            std::fflush(stdout);
        }
    }
    return 0;
}
