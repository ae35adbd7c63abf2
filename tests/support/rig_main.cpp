// orvane-rig: starts a private desktop session (Xvfb, session and system bus,
// PulseAudio, gnome-keyring, the loopback stand-in service and, with --wayland,
// headless sway), says what it started, and runs a command inside it.
// Everything stops when the command ends or the rig is interrupted.
//
//   orvane-rig [--wait] [--wayland] [-- command [args...]]

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_ai.hpp"
#include "support/stand_in_transcription.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

int wait_signal_or_exit(ov::test::ChildProcess* child)
{
    const sigset_t stop_signals = stop_signal_set();
    const timespec tick{0, 100'000'000};
    for (;;) {
        if (child && !child->running())
            return child->exit_code().value_or(1);
        int sig = sigtimedwait(&stop_signals, nullptr, &tick);
        if (sig > 0) {
            std::fprintf(stderr, "orvane-rig: %s, stopping\n", strsignal(sig));
            if (child)
                child->stop();
            return 128 + sig;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool wait = false;
    bool wayland = false;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg == "--wait") {
            wait = true;
        } else if (arg == "--wayland") {
            wayland = true;
        } else {
            std::fprintf(stderr, "usage: orvane-rig [--wait] [--wayland] [-- command [args...]]\n");
            return 2;
        }
    }

    // Signals are taken synchronously, so the rig's destructors always run.
    const sigset_t stop_signals = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        auto parts = ov::test::RigParts::all();
        parts.wayland = wayland;
        ov::test::DesktopRig rig(parts);
        // Any address signs in on the stand-in; the code it "mails" is shown here.
        ov::test::StandInAccount account(rig.stand_in(), {.on_code_sent = [](const std::string& email, const std::string& code) {
            std::printf("orvane-rig: sign-in code for %s: %s\n", email.c_str(), code.c_str());
            std::fflush(stdout);
        }});
        // Every take is answered with one fixed sentence, so a dictation can be seen arriving.
        ov::test::StandInTranscription transcription(rig.stand_in());
        // The health probe of a kept take, and spoken commands, get answers too.
        ov::test::StandInAi ai(rig.stand_in());
        std::printf("orvane-rig: started\n");
        for (const auto& line : rig.describe())
            std::printf("  %s\n", line.c_str());
        std::fflush(stdout);

        if (!command.empty()) {
            // The web engine's sandbox refuses root; as root the command runs without it.
            auto env = rig.environment();
            if (::geteuid() == 0)
                env = ov::test::merged(env, ov::test::web_engine_environment());
            ov::test::ChildProcess child({.argv = command, .env = env,
                                          .log_file = std::nullopt, .output_fd = STDOUT_FILENO});
            int code = wait_signal_or_exit(&child);
            std::printf("orvane-rig: %s exited (%d), stopping the rig\n", command.front().c_str(), code);
            return code;
        }
        if (wait) {
            std::printf("orvane-rig: running until interrupted (Ctrl+C)\n");
            std::fflush(stdout);
            wait_signal_or_exit(nullptr);
        }
        std::printf("orvane-rig: stopping the rig\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-rig: %s\n", e.what());
        return 1;
    }
}
