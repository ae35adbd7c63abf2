#include "core/log/diagnostics_log.hpp"

#include "core/base/error.hpp"
#include "core/log/diagnostics_sink.hpp"
#include "core/log/log.hpp"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>

namespace ov::log {

namespace {

std::terminate_handler previous_terminate = nullptr;
// Set once the crash has been logged, so abort() after an uncaught exception logs no second line.
std::atomic<bool> crash_reported{false};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

[[noreturn]] void on_terminate()
{
    crash_reported = true;
    log_unexpected_error();
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

// Appends decimal digits, zero-padded to `width`; no allocation, no locale.
char* put_number(char* out, long value, int width)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < width)
        digits[n++] = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char* put_text(char* out, const char* text, std::size_t max)
{
    for (std::size_t i = 0; text[i] && i < max; ++i)
        *out++ = text[i];
    return out;
}

// Only async-signal-safe calls: the heap, locks and stdio may be in any state here.
void on_fatal_signal(int sig)
{
    if (!crash_reported.exchange(true)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Civil date from days since the epoch (Howard Hinnant's algorithm).
        const long days = now.tv_sec / 86400, secs = now.tv_sec % 86400;
        const long z = days + 719468, era = z / 146097, doe = z - era * 146097;
        const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
        const long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
        const long year = yoe + era * 400 + (month <= 2);

        char line[256];
        char* p = line;
        p = put_text(p, "[", 1);
        p = put_number(p, year, 4);
        *p++ = '-';
        p = put_number(p, month, 2);
        *p++ = '-';
        p = put_number(p, day, 2);
        *p++ = 'T';
        p = put_number(p, secs / 3600, 2);
        *p++ = ':';
        p = put_number(p, secs / 60 % 60, 2);
        *p++ = ':';
        p = put_number(p, secs % 60, 2);
        *p++ = '.';
        p = put_number(p, now.tv_nsec / 1'000'000, 3);
        p = put_text(p, "Z] [ERROR] [startup] Unexpected error on thread ", 64);
        p = put_text(p, detail::signal_safe_thread_name(), 63);
        constexpr std::string_view code = ov::code_text(ov::Code::Start07);
        p = put_text(p, " [", 2);
        p = put_text(p, code.data(), code.size());
        p = put_text(p, "]\n", 2);
        write_line_signal_safe(std::string_view(line, static_cast<std::size_t>(p - line)));
    }
    // The handler was installed with SA_RESETHAND: raising again runs the default action.
    ::raise(sig);
}

} // namespace

void install_log_file(std::optional<LogFile> file)
{
    DiagnosticsSink::instance().install_file(std::move(file));
}

void log_unexpected_error()
{
    static const auto log = get("orvane_lib::startup");
    log->error("Unexpected error on thread {} [{}]", thread_name(), ov::Code::Start07);
}

void install_panic_hook()
{
    static std::once_flag once;
    std::call_once(once, [] {
        previous_terminate = std::set_terminate(on_terminate);
        struct sigaction action{};
        action.sa_handler = on_fatal_signal;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int sig : kFatalSignals)
            ::sigaction(sig, &action, nullptr);
    });
}

} // namespace ov::log
