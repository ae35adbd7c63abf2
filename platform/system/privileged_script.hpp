#pragma once

// Runs one shell script as administrator through polkit's pkexec and turns
// its end into success or a plain reason for the user. Blocks for as long as
// the authentication dialog is open: never call it on the main thread or an
// async worker. Writes no log.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ov::platform::system {

// How a run failed, with the plain reason for the user.
struct PrivilegedScriptFailure {
    enum class Kind : std::uint8_t {
        Cancelled,  // the dialog was dismissed or the account is not authorised, and nothing was said
        Ended,      // the launcher ended otherwise without a word; `status` says how
        Reported,   // the launcher or the script said why on its standard error
        NotStarted, // the launcher could not be run
    };
    Kind kind;
    std::string reason;
    std::string status{}; // Ended only: "exit status: 1", "signal: 9 (SIGKILL)"

    bool operator==(const PrivilegedScriptFailure&) const = default;
};

using PrivilegedScriptResult = std::expected<void, PrivilegedScriptFailure>;

// The program that asks for the administrator's password and runs
// `/bin/sh -c <script>` as root. Tests name a stand-in that runs nothing as
// root. Both are named by absolute path and never looked up through PATH: a
// folder put first on PATH (an AppImage's own, ~/bin) must not choose what
// the administrator authorises.
struct PrivilegeLauncher {
    std::string program = "/usr/bin/pkexec";
};

PrivilegedScriptResult run_privileged_script(std::string_view script, const PrivilegeLauncher& launcher = {});

// The reason for a launcher that ended with this wait status and standard error.
PrivilegedScriptResult privileged_script_outcome(int wait_status, std::string_view standard_error);

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string describe_wait_status(int wait_status);

} // namespace ov::platform::system
