#include "core/log/diagnostics_sink.hpp"

#include "core/log/log_format.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace ov::log {

namespace {

// The open log file as the fatal-signal handler sees it, without taking the lock.
std::atomic<int> signal_log_fd{-1};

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

} // namespace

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
        std::lock_guard lock(listeners_mutex_);
        for (RecordListener* listener : listeners_)
            listener->add(Record{level, std::string(target), std::string(message)});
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

void DiagnosticsSink::attach(RecordListener* listener)
{
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back(listener);
}

void DiagnosticsSink::detach(RecordListener* listener)
{
    std::lock_guard lock(listeners_mutex_);
    std::erase(listeners_, listener);
}

void write_line_signal_safe(std::string_view line)
{
    write_all(STDOUT_FILENO, line);
    if (const int fd = signal_log_fd.load(); fd >= 0)
        write_all(fd, line);
}

} // namespace ov::log
