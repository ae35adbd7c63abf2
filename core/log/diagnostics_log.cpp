#include "core/log/diagnostics_log.hpp"
#include "core/base/error.hpp"

#include "core/log/diagnostics_sink.hpp"
#include "core/text/timestamp.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <atomic>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <limits>
#include <mutex>

namespace ov::log {

namespace fs = std::filesystem;

namespace {

Level from_spdlog(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::info: return Level::Info;
    default: return Level::Debug;
    }
}

void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

fs::path numbered(const fs::path& path, int n)
{
    return fs::path(path.string() + "." + std::to_string(n));
}

std::terminate_handler previous_terminate = nullptr;
// The open log file as the fatal-signal handler sees it, without taking the lock.
std::atomic<int> signal_log_fd{-1};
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
        const std::string_view text(line, static_cast<std::size_t>(p - line));
        write_all(STDOUT_FILENO, text);
        if (const int fd = signal_log_fd.load(); fd >= 0)
            write_all(fd, text);
    }
    // The handler was installed with SA_RESETHAND: raising again runs the default action.
    ::raise(sig);
}

} // namespace

bool log_enabled(Level level, std::string_view target)
{
    if (target.starts_with("orvane") || target.starts_with("ov_"))
        return true;
    return level == Level::Error || level == Level::Warn;
}

std::string_view last_segment(std::string_view target)
{
    auto at = target.rfind("::");
    return at == std::string_view::npos ? target : target.substr(at + 2);
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message)
{
    return fmt::format("[{}] [{}] [{}] {}\n", text::utc_timestamp(time), to_string(level), last_segment(target),
                       message);
}

LogFile::LogFile(fs::path path, std::uint64_t size_limit, Fd fd, std::uint64_t size)
    : path_(std::move(path)), size_limit_(size_limit), fd_(std::move(fd)), size_(size)
{
}

std::expected<LogFile, std::error_code> LogFile::open(fs::path path, std::uint64_t size_limit)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    struct stat st{};
    const std::uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return LogFile(std::move(path), size_limit, std::move(fd), size);
}

void LogFile::rotate()
{
    std::error_code ignored;
    for (int n = kRotatedLogFiles - 1; n >= 1; --n) {
        const auto from = numbered(path_, n);
        if (fs::exists(fs::symlink_status(from, ignored)))
            fs::rename(from, numbered(path_, n + 1), ignored);
    }
    if (fs::exists(fs::symlink_status(path_, ignored)))
        fs::rename(path_, numbered(path_, 1), ignored);
    // When the fresh file cannot be opened, lines keep going to the one just moved aside.
    if (auto fresh = open(path_, size_limit_)) {
        fd_ = std::move(fresh->fd_);
        size_ = fresh->size_;
    }
}

void LogFile::append(std::string_view line)
{
    if (size_ + line.size() > size_limit_)
        rotate();
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the rest of the line is lost and the size stays as it was
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    size_ += line.size();
}

DiagnosticsSink& DiagnosticsSink::instance()
{
    static auto* sink = new DiagnosticsSink; // never destroyed: threads may log during exit
    return *sink;
}

void DiagnosticsSink::log(const spdlog::details::log_msg& msg)
{
    const Level level = from_spdlog(msg.level);
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!log_enabled(level, target))
        return;
    const std::string_view message(msg.payload.data(), msg.payload.size());
    const std::string line = format_line(msg.time, level, target, message);

    if (level != Level::Debug)
        write_all(STDOUT_FILENO, line);
    {
        std::lock_guard lock(captures_mutex_);
        for (Capture* capture : captures_)
            capture->add(Record{level, std::string(target), std::string(message)});
    }
    std::lock_guard lock(file_mutex_);
    if (file_) {
        file_->append(line);
        signal_log_fd = file_->fd(); // rotation may have replaced it
    }
}

void DiagnosticsSink::install_file(std::optional<LogFile> file)
{
    std::lock_guard lock(file_mutex_);
    file_ = std::move(file);
    signal_log_fd = file_ ? file_->fd() : -1;
}

void DiagnosticsSink::attach(Capture* capture)
{
    std::lock_guard lock(captures_mutex_);
    captures_.push_back(capture);
}

void DiagnosticsSink::detach(Capture* capture)
{
    std::lock_guard lock(captures_mutex_);
    std::erase(captures_, capture);
}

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

std::vector<LogFileEntry> list_diagnostics_logs(const fs::path& folder)
{
    std::vector<LogFileEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A link among the logs is not one of ours: it could point anywhere.
        std::error_code type_error;
        if (it->symlink_status(type_error).type() != fs::file_type::regular || type_error)
            continue;
        const std::string name = it->path().filename().string();
        if (name == kLogFileName) {
            out.emplace_back(std::nullopt, name);
            continue;
        }
        const std::string prefix = std::string(kLogFileName) + ".";
        if (!name.starts_with(prefix) || name.size() == prefix.size())
            continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size());
        if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t number = 0;
        auto [ptr, err] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (err == std::errc::result_out_of_range)
            number = std::numeric_limits<std::uint64_t>::max();
        out.emplace_back(number, name);
    }
    return out;
}

void order_for_bundle(std::vector<LogFileEntry>& entries)
{
    std::ranges::stable_sort(entries, [](const LogFileEntry& a, const LogFileEntry& b) {
        if (!a.first || !b.first)
            return !a.first && b.first;
        return *a.first < *b.first;
    });
}

} // namespace ov::log
