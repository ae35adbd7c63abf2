// Many short takes through the real program on the rig, against a stand-in
// transcription service that fails at random from a fixed seed: a live
// upload answered 503 or dropped without an answer, a late answer, or two
// failures in a row. Each take must end (its `recording-stopped` event) as
// its faults allow, the program must answer a command within 2 s after each
// take, and nothing may hang. Prints the outcomes, the faults served and the
// times, the fault-free takes beside the others, and the program's threads:
// nobody answers the dialogs of failed takes here, and each dialog once held
// a worker of the blocking pool until the pool was used up.
//   take_soak [takes, default 1000] [seed, default 62] [minutes]
// With minutes, no take starts after that long, and the figures say how many ran.
// Needs Xvfb, PulseAudio, espeak-ng, sox and WebKitWebDriver; run by hand.

#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/speech.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_transcription.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr auto kTakeEndLimit = 90s;
constexpr auto kCommandLimit = 2s;

enum class Fault { None, Unavailable, Dropped, DroppedAtAnswer, Late, TwiceUnavailable };

const char* name_of(Fault fault)
{
    switch (fault) {
    case Fault::None: return "none";
    case Fault::Unavailable: return "503";
    case Fault::Dropped: return "dropped";
    case Fault::DroppedAtAnswer: return "dropped at the answer";
    case Fault::Late: return "late";
    case Fault::TwiceUnavailable: return "503 twice";
    }
    return "?";
}

bool fails(Fault fault)
{
    return fault == Fault::Unavailable || fault == Fault::Dropped || fault == Fault::DroppedAtAnswer ||
           fault == Fault::TwiceUnavailable;
}

// The upload route, answering each request by the next draw of a seeded
// generator; what each upload got is kept under the take it came in.
class FaultyTranscription {
public:
    FaultyTranscription(ov::test::StandInService& service, unsigned seed) : random_(seed)
    {
        service.on_stream("/api/ai/transcribe", [this](const ov::test::RecordedRequest&,
                                                       const ov::test::StandInService::BodyReader& read) {
            const Fault fault = draw();
            // A drop comes part-way through the body, once some audio has arrived.
            std::size_t received = 0;
            const bool complete = read([&](std::string_view piece) {
                received += piece.size();
                return fault != Fault::Dropped || received < 16'000;
            });
            // Dropped part-way through the body, or once it has all arrived.
            if (fault == Fault::Dropped || fault == Fault::DroppedAtAnswer)
                return ov::test::ScriptedReply{.drop_connection = true};
            if (!complete)
                return ov::test::ScriptedReply{.status = 400, .body = R"({"error":"upload ended early"})"};
            if (fails(fault))
                return ov::test::ScriptedReply{.status = 503, .body = R"({"error":"unavailable"})"};
            if (fault == Fault::Late)
                std::this_thread::sleep_for(late_by());
            return ov::test::ScriptedReply{.body = ov::test::StandInTranscription::transcript_reply("one two three")};
        });
    }

    void begin_take(std::size_t take)
    {
        std::lock_guard lock(mutex_);
        take_ = take;
    }
    std::vector<Fault> faults_of(std::size_t take) const
    {
        std::lock_guard lock(mutex_);
        const auto found = served_.find(take);
        return found == served_.end() ? std::vector<Fault>{} : found->second;
    }
    std::map<Fault, std::size_t> counts() const
    {
        std::lock_guard lock(mutex_);
        std::map<Fault, std::size_t> counted;
        for (const auto& [take, faults] : served_)
            for (const auto fault : faults)
                ++counted[fault];
        return counted;
    }

private:
    Fault draw()
    {
        std::lock_guard lock(mutex_);
        Fault fault = Fault::None;
        if (second_failure_) {
            second_failure_ = false;
            fault = Fault::TwiceUnavailable;
        } else {
            const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
            fault = roll < 60   ? Fault::None
                    : roll < 70 ? Fault::Unavailable
                    : roll < 78 ? Fault::Dropped
                    : roll < 86 ? Fault::DroppedAtAnswer
                    : roll < 94 ? Fault::Late
                                : Fault::TwiceUnavailable;
            second_failure_ = fault == Fault::TwiceUnavailable;
        }
        served_[take_].push_back(fault);
        return fault;
    }
    std::chrono::milliseconds late_by()
    {
        std::lock_guard lock(mutex_);
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(1'000, 12'000)(random_));
    }

    mutable std::mutex mutex_;
    std::mt19937 random_;
    bool second_failure_ = false;
    std::size_t take_ = 0;
    std::map<std::size_t, std::vector<Fault>> served_;
};

std::string call_script(const std::string& name, const Json& args = Json::object())
{
    return "const done = arguments[arguments.length - 1];"
           "window.__orvane.callCommand(" +
           Json(name).dump() + ", " + args.dump() +
           ").then((value) => done({value}), (error) => done({error: String(error)}));";
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double largest(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::ranges::max_element(values);
}

// The threads of the program the rig's WebDriver started: the process of our
// executable whose environment names the rig's configuration folder.
std::size_t program_threads(const ov::test::DesktopRig& rig)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const auto executable = fs::canonical(ORVANE_EXECUTABLE, error);
    const std::string marker = "XDG_CONFIG_HOME=" + rig.config_home().string();
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        int pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc())
            continue;
        if (fs::read_symlink(entry.path() / "exe", error) != executable || error)
            continue;
        const auto environment = ov::test::read_file(entry.path() / "environ");
        if (environment.find(marker) == std::string::npos)
            continue;
        std::size_t threads = 0;
        for (auto task = fs::directory_iterator(entry.path() / "task", error);
             !error && task != fs::directory_iterator(); task.increment(error))
            ++threads;
        return threads;
    }
    return 0;
}

struct Figures {
    std::map<std::string, std::size_t> outcomes;
    std::vector<double> end_ms_clean;   // stop to `recording-stopped`, takes that met no fault
    std::vector<double> end_ms_faulted; // the same, takes that met one
    std::vector<double> command_ms;
    std::size_t wrong_outcomes = 0;
    std::size_t slow_commands = 0;
    std::size_t threads_at_start = 0;
    std::size_t threads_most = 0;
    std::size_t threads_at_end = 0;
};

void print(const Figures& figures, const FaultyTranscription& service, std::size_t takes, double minutes)
{
    std::printf("\n%zu takes in %.1f min\n", takes, minutes);
    std::printf("outcomes:");
    for (const auto& [outcome, count] : figures.outcomes)
        std::printf(" %s %zu", outcome.c_str(), count);
    std::printf("\nuploads served:");
    for (const auto& [fault, count] : service.counts())
        std::printf(" %s %zu", name_of(fault), count);
    std::printf("\nstop to recording-stopped, ms: fault-free median %.0f max %.0f (%zu) | faulted median %.0f max %.0f "
                "(%zu)\n",
                median(figures.end_ms_clean), largest(figures.end_ms_clean), figures.end_ms_clean.size(),
                median(figures.end_ms_faulted), largest(figures.end_ms_faulted), figures.end_ms_faulted.size());
    std::printf("get_config after each take, ms: median %.0f max %.0f, over 2 s: %zu\n", median(figures.command_ms),
                largest(figures.command_ms), figures.slow_commands);
    std::printf("takes that did not end as their faults allow: %zu\n", figures.wrong_outcomes);
    std::printf("threads of the program: %zu after the sign-in, at most %zu, %zu at the end\n",
                figures.threads_at_start, figures.threads_most, figures.threads_at_end);
}

// A fault-free take must land; one whose every upload failed cannot.
bool ended_as_allowed(const std::vector<Fault>& faults, const std::string& outcome)
{
    const bool any_failed = std::ranges::any_of(faults, fails);
    const bool any_answered = std::ranges::any_of(faults, [](Fault f) { return !fails(f); });
    if (!any_failed)
        return outcome == "landed";
    if (!any_answered)
        return outcome != "landed";
    return true;
}

int run(std::size_t takes, unsigned seed, std::chrono::minutes budget)
{
    ov::test::DesktopRig rig{{.display = true, .audio = true, .stand_in = true}};
    ov::test::StandInAccount account{rig.stand_in()};
    // Its ticket route; the upload route is replaced by the faulty one.
    ov::test::StandInTranscription tickets{rig.stand_in()};
    FaultyTranscription service(rig.stand_in(), seed);
    const auto log = rig.config_home() / "orvane" / "diagnostics.log";
    ov::test::WebDriver driver(rig, ORVANE_EXECUTABLE);

    const auto logged = [&](const std::string& line) {
        return ov::test::read_file(log).find(line) != std::string::npos;
    };
    if (!ov::test::wait_until([&] { return logged("Main window loaded"); }, 90s))
        throw std::runtime_error("the main window did not load");
    driver.run_async(call_script("request_otp", {{"email", "someone@example.com"}}));
    if (!driver.run_async(call_script("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}))
             .contains("value"))
        throw std::runtime_error("the sign-in failed");
    driver.run_async("const done = arguments[arguments.length - 1]; window.__soakStops = [];"
                     "window.__orvane.subscribeEvent('recording-stopped', (p) => window.__soakStops.push(p))"
                     ".then(() => done(1));");
    const auto speech = rig.root() / "speech.wav";
    ov::test::make_speech_wav("one two three", speech);

    const auto stops = [&] {
        return driver.run_async("const done = arguments[arguments.length - 1]; done(window.__soakStops);");
    };
    Figures figures;
    figures.threads_at_start = figures.threads_most = program_threads(rig);
    const auto began = Clock::now();
    std::size_t done = 0;
    bool out_of_time = false;
    for (; done < takes; ++done) {
        if (budget.count() > 0 && Clock::now() - began > budget) {
            out_of_time = true;
            std::printf("stopped after %zu takes: %lld min are up\n", done, static_cast<long long>(budget.count()));
            break;
        }
        service.begin_take(done);
        // A take still kept for retry, or its retry, may hold the recorder a moment.
        Json started;
        if (!ov::test::wait_until(
                [&] {
                    return (started = driver.run_async(call_script("start_recording"))) == Json({{"value", true}});
                },
                30s, 200ms)) {
            std::fprintf(stderr, "take %zu did not start: %s\n", done, started.dump().c_str());
            break;
        }
        auto playing = rig.audio().play_into_microphone(speech);
        ov::test::wait_until([&] { return !playing.running(); }, 30s);
        // The command answers once the take has been processed; a hang shows in the event.
        const auto stopped = Clock::now();
        driver.run_async(call_script("stop_recording"));

        Json ended;
        if (!ov::test::wait_until([&] { return (ended = stops()).size() > done; }, kTakeEndLimit, 20ms)) {
            std::fprintf(stderr, "HANG: take %zu gave no recording-stopped within %lld s (faults:", done,
                         static_cast<long long>(kTakeEndLimit.count()));
            for (const auto fault : service.faults_of(done))
                std::fprintf(stderr, " %s", name_of(fault));
            const auto text = ov::test::read_file(log);
            // A page whose web process ended comes back without the soak's event list:
            // then the take may have ended and only its event was lost with the page.
            std::size_t ends_logged = 0;
            for (auto at = text.find("] dictation "); at != std::string::npos; at = text.find("] dictation ", at + 1))
                ++ends_logged;
            std::string list;
            try {
                list =
                    driver.run_async("const done = arguments[arguments.length - 1]; done(typeof window.__soakStops);")
                        .dump();
            } catch (const std::exception& error) {
                list = std::string("no answer (") + error.what() + ")";
            }
            std::fprintf(stderr,
                         "); takes the log saw end: %zu of %zu; the page's event list: %s\n--- log tail ---\n%s\n",
                         ends_logged, done + 1, list.c_str(),
                         text.substr(text.size() - std::min<std::size_t>(text.size(), 20'000)).c_str());
            break;
        }
        const std::chrono::duration<double, std::milli> end_ms = Clock::now() - stopped;
        const std::string outcome = ended[done].value("payload", Json::object()).value("outcome", "?");
        ++figures.outcomes[outcome];
        const auto faults = service.faults_of(done);
        (std::ranges::any_of(faults, [](Fault f) { return f != Fault::None; }) ? figures.end_ms_faulted
                                                                               : figures.end_ms_clean)
            .push_back(end_ms.count());
        if (!ended_as_allowed(faults, outcome)) {
            ++figures.wrong_outcomes;
            std::fprintf(stderr, "take %zu ended %s with faults:", done, outcome.c_str());
            for (const auto fault : faults)
                std::fprintf(stderr, " %s", name_of(fault));
            std::fprintf(stderr, "\n");
        }

        const auto asked = Clock::now();
        const auto answer = driver.run_async(call_script("get_config"));
        const std::chrono::duration<double, std::milli> command_ms = Clock::now() - asked;
        figures.command_ms.push_back(command_ms.count());
        if (!answer.contains("value") || command_ms > kCommandLimit) {
            ++figures.slow_commands;
            std::fprintf(stderr, "take %zu: get_config answered %s after %.0f ms\n", done,
                         answer.dump().substr(0, 80).c_str(), command_ms.count());
        }
        figures.threads_at_end = program_threads(rig);
        figures.threads_most = std::max(figures.threads_most, figures.threads_at_end);
        if ((done + 1) % 50 == 0) {
            std::printf("%zu takes, %zu threads\n", done + 1, figures.threads_at_end);
            std::fflush(stdout);
        }
    }
    const std::chrono::duration<double, std::ratio<60>> minutes = Clock::now() - began;
    print(figures, service, done, minutes.count());
    const bool clean = (done == takes || out_of_time) && figures.wrong_outcomes == 0 && figures.slow_commands == 0;
    return clean ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t takes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 62;
    // No limit unless given.
    const std::chrono::minutes budget(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0);
    try {
        return run(takes, seed, budget);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "take_soak: %s\n", error.what());
        return 2;
    }
}
