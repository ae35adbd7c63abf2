// The main page's process across takes: the real page in a web view of the bench's own, run as
// the program runs it (the engine's switches, the page-process module, signed in, past the first
// run), with a take's events fired at it the way the program fires them, again and again; beside
// the same page resting as long, in the same run.
//
//   main_page_take_memory_bench [takes] [warm-up takes]
//
// A take is `recording-started`, a second of `audio-levels` at thirty a second,
// `stop-audio-recording`, `transcription-final` and `recording-stopped`, each step once the strip
// shows it. Each reading is the page process's private dirty pages after a full collection and
// trim, repeated until the engine has given back what it frees only some seconds later (about a
// megabyte after a burst of takes). It runs in a few minutes where indicator_memory_bench takes a
// quarter of an hour, so a part of the page can be cut and measured again quickly.

#include "harness/process_tree.hpp"
#include "ov_ui_pages.hpp"
#include "support/environment.hpp"
#include "support/web_processes.hpp"
#include "tests/webview/page_fixture.hpp"
#include "webview/content_policy.hpp"
#include "webview/page_process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace ov::webview;
using namespace ov::webview::test;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 15s; // the engine's late release came after some ten seconds
constexpr auto kLevelEvery = 33ms;
constexpr int kLevelsPerTake = 30;
constexpr auto kLookEvery = 100ms;

void rest(std::chrono::milliseconds time)
{
    pump_until([] { return false; }, time);
}

// One text for every look, so the engine compiles it once.
constexpr const char* kStripShown = "const label = document.getElementById('stripState');"
                                    "return [document.getElementById('readyStrip').dataset.state,"
                                    " label.children.length === 0 ? label.textContent : null];";

class TakenPage {
public:
    TakenPage() : fixture_(rules(), &ov::ui::pages())
    {
        load_page_process_module(fixture_.framework(), OV_PAGE_PROCESS_MODULE_DIR);
        fixture_.framework().commands().add_sync("auth_get_current_user", [](const CommandRequest&) -> CommandResult {
            return Json{{"id", "bench-user"}, {"email", "someone@example.com"}};
        });
    }

    bool open()
    {
        main_ = fixture_.open("main");
        if (!main_)
            return false;
        // Past the first run: its stage would hold the strip.
        fixture_.js(main_, "localStorage.setItem('orvaneFirstRunVersion', 'stage-v1');"
                           "localStorage.setItem('orvaneOnboardingWizardVersion', 'wizard-v1'); return null;");
        webkit_web_view_reload(main_->web_view());
        if (!fixture_.wait_loaded("main") || !pump_until([&] {
                return fixture_.js(main_, "return document.documentElement.dataset.boot ?? null;") == "settled";
            }))
            return false;
        const auto pages = ov::test::own_web_processes();
        if (pages.size() != 1)
            return false;
        page_ = pages[0];
        return shown("ready", "Ready");
    }

    bool take()
    {
        if (!emit("recording-started", nullptr) || !shown("recording", "Listening"))
            return false;
        for (int i = 0; i < kLevelsPerTake; ++i) {
            if (!emit("audio-levels", Json(0.1 + 0.04 * (i % 20))))
                return false;
            rest(kLevelEvery);
        }
        if (!emit("stop-audio-recording", nullptr) || !shown("processing", "Polishing…"))
            return false;
        ++take_id_;
        return emit("transcription-final", Json{{"text", "A take of the bench."},
                                                {"originalTranscription", "a take of the bench"},
                                                {"aiMode", nullptr},
                                                {"detectedLanguage", "en"},
                                                {"takeId", take_id_}}) &&
               emit("recording-stopped", Json{{"outcome", "landed"}}) && shown("ready", "Ready");
    }

    // After collections and trims for a while, so what the engine frees late is given back too.
    long settled_kib()
    {
        const auto until = Clock::now() + kSettle;
        while (Clock::now() < until) {
            collect();
            rest(1s);
        }
        collect();
        return ov::bench::private_dirty_kib(page_);
    }

private:
    static PageAccessRules rules()
    {
        PageAccessRules rules;
        rules.grant(std::string(kWindowIsVisibleOperation), {"main"});
        return rules;
    }

    bool emit(const char* event, const Json& payload)
    {
        return static_cast<bool>(fixture_.framework().emit("main", event, payload));
    }

    // Looked at every so often, not as fast as the page answers: each script run from here leaves
    // about twenty bytes in the page process, and looking throughout a label's roll (some hundreds
    // of runs a take) made the page grow by itself.
    bool shown(const char* state, const char* label)
    {
        const auto deadline = Clock::now() + 20s;
        while (fixture_.js(main_, kStripShown) != Json::array({state, label})) {
            if (Clock::now() >= deadline)
                return false;
            rest(kLookEvery);
        }
        return true;
    }

    void collect()
    {
        std::optional<int> answered;
        release_freed_memory(fixture_.framework(), [&](int count) { answered = count; });
        pump_until([&] { return answered.has_value(); });
    }

    PageFixture fixture_;
    Window* main_ = nullptr;
    pid_t page_ = 0;
    int take_id_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int takes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int warm_up = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
    // The switches the program sets for its web engine.
    const ov::test::ScopedEnv engine({{"JSC_useJIT", "false"}, {"Malloc", "1"}});
    TakenPage page;
    if (!page.open()) {
        std::fprintf(stderr, "the main page did not come up ready\n");
        return 1;
    }
    for (int i = 0; i < warm_up; ++i)
        if (!page.take()) {
            std::fprintf(stderr, "warm-up take %d did not run its course\n", i + 1);
            return 1;
        }
    const long warm = page.settled_kib();
    const auto start = Clock::now();
    for (int i = 0; i < takes; ++i)
        if (!page.take()) {
            std::fprintf(stderr, "take %d did not run its course\n", i + 1);
            return 1;
        }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const long taken = page.settled_kib();
    rest(spent);
    const long rested = page.settled_kib();
    std::printf("page process private dirty after %d warm-up takes   %8.1f MiB\n", warm_up, warm / 1024.0);
    std::printf("after %d takes more (%5.1f s)                       %+8.0f KiB  (%+.1f KiB a take)\n", takes,
                spent.count() / 1000.0, static_cast<double>(taken - warm), static_cast<double>(taken - warm) / takes);
    std::printf("then resting as long                                %+8.0f KiB\n",
                static_cast<double>(rested - taken));
    return 0;
}
