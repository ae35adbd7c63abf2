#include "core/log/diagnostics_log.hpp"

#include "core/log/diagnostics_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <ctime>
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

[[noreturn]] void on_terminate()
{
    log_unexpected_error();
    if (previous_terminate)
        previous_terminate();
    std::abort();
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
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(ms));
    const auto millis = (ms.time_since_epoch() % 1s).count();
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z] [{}] [{}] {}\n", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis, to_string(level),
                       last_segment(target), message);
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
    if (file_)
        file_->append(line);
}

void DiagnosticsSink::install_file(std::optional<LogFile> file)
{
    std::lock_guard lock(file_mutex_);
    file_ = std::move(file);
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
    log->error("Unexpected error on thread {} [E-START-07]", thread_name());
}

void install_panic_hook()
{
    static std::once_flag once;
    std::call_once(once, [] { previous_terminate = std::set_terminate(on_terminate); });
}

std::vector<LogFileEntry> list_diagnostics_logs(const fs::path& folder)
{
    std::vector<LogFileEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        if (!it->is_regular_file(type_error) || type_error)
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
