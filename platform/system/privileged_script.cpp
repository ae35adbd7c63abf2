/*
 * Starts the launcher with a shell script, waits for it to end and sorts the result into success
 * or one of four kinds of failure. A launcher that cannot be started is reported on the spot, with
 * the system's wording where GLib's code has a counterpart. Otherwise the wait status and the
 * captured standard error go to privileged_script_outcome, which needs no process and can be
 * called with made-up values.
 */
#include "platform/system/privileged_script.hpp"

#include "core/base/owned.hpp"
#include "core/text/utf8.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace ov::platform::system {

namespace {

// pkexec's answer when its dialog was dismissed or the user is not authorised.
constexpr int kDismissed = 126;
constexpr int kNotAuthorised = 127;

std::string_view trim_white_space(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    // Text made of blanks alone becomes empty, which the outcome below treats as nothing said.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// GLib reports a failed exec as its own code; the user gets the system's wording.
int errno_of_spawn_error(int code)
{
    switch (code) {
    case G_SPAWN_ERROR_NOENT: return ENOENT;
    case G_SPAWN_ERROR_ACCES: return EACCES;
    case G_SPAWN_ERROR_PERM: return EPERM;
    case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
    case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
    case G_SPAWN_ERROR_ISDIR: return EISDIR;
    case G_SPAWN_ERROR_LOOP: return ELOOP;
    case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
    case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
    case G_SPAWN_ERROR_NOMEM: return ENOMEM;
    case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
    case G_SPAWN_ERROR_INVAL: return EINVAL;
    case G_SPAWN_ERROR_MFILE: return EMFILE;
    case G_SPAWN_ERROR_NFILE: return ENFILE;
    case G_SPAWN_ERROR_IO: return EIO;
    // 0 is no error number; it tells the caller to fall back on GLib's own message.
    default: return 0;
    }
}

} // namespace

std::string describe_wait_status(int wait_status)
{
    // The raw status packs exit code and signal into one number, so it must be taken apart with
    // the macros: on Linux 256 is exit status 1, and 9 is signal 9.
    if (WIFEXITED(wait_status))
        return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        const int signal = WTERMSIG(wait_status);
        std::string text = "signal: " + std::to_string(signal);
        // The name comes without its "SIG" and is null for a number the library has no name for;
        // the text then ends after the number.
        if (const char* name = ::sigabbrev_np(signal))
            text += std::string(" (SIG") + name + ")";
        if (WCOREDUMP(wait_status))
            text += " (core dumped)";
        return text;
    }
    return "wait status: " + std::to_string(wait_status);
}

PrivilegedScriptResult privileged_script_outcome(int wait_status, std::string_view standard_error)
{
    // The exit code alone decides success; warnings on standard error do not turn it into a
    // failure.
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
        return {};
    const std::string valid = ov::text::to_valid_utf8(standard_error);
    using Kind = PrivilegedScriptFailure::Kind;
    std::string reason(trim_white_space(valid));
    // Comes before the test for the launcher's own codes, since a script can end with them too:
    // 127 with "foo: not found" on standard error is Reported, 127 in silence is Cancelled.
    if (!reason.empty())
        return std::unexpected(PrivilegedScriptFailure{Kind::Reported, std::move(reason)});
    if (WIFEXITED(wait_status) &&
        (WEXITSTATUS(wait_status) == kDismissed || WEXITSTATUS(wait_status) == kNotAuthorised))
        return std::unexpected(PrivilegedScriptFailure{Kind::Cancelled, "Authentication was cancelled or refused"});
    std::string status = describe_wait_status(wait_status);
    // Braces evaluate from left to right, so the reason is built from `status` before it is moved
    // away.
    return std::unexpected(PrivilegedScriptFailure{Kind::Ended, "pkexec exited with " + status, std::move(status)});
}

PrivilegedScriptResult run_privileged_script(std::string_view script, const PrivilegeLauncher& launcher)
{
    // An argument vector, never a command line: the script reaches sh as one argument.
    std::string program = launcher.program;
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string text(script);
    // GLib wants writable strings, hence the local copies, which live until the call returns. The
    // null pointer ends the vector.
    char* argv[] = {program.data(), shell.data(), flag.data(), text.data(), nullptr};

    char* out = nullptr;
    char* err = nullptr;
    int wait_status = 0;
    GError* error = nullptr;
    // Without G_SPAWN_CHILD_INHERITS_STDIN the child reads from /dev/null; without
    // G_SPAWN_SEARCH_PATH the program is run by the name it was given.
    const gboolean started =
        g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status, &error);
    // The standard output is captured and dropped, as it would otherwise run into this program's
    // own. Both buffers are freed on either way out.
    Owned<char, g_free> owned_out(out);
    Owned<char, g_free> owned_err(err);
    if (!started) {
        std::string reason = "pkexec: ";
        // A code has its meaning within its error domain alone, so the domain is compared first.
        const int code = error && error->domain == G_SPAWN_ERROR ? errno_of_spawn_error(error->code) : 0;
        reason += code != 0 ? std::strerror(code) : (error ? error->message : "could not be started");
        g_clear_error(&error);
        return std::unexpected(PrivilegedScriptFailure{PrivilegedScriptFailure::Kind::NotStarted, std::move(reason)});
    }
    return privileged_script_outcome(wait_status, err ? std::string_view(err) : std::string_view());
}

} // namespace ov::platform::system
