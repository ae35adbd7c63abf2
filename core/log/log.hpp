#pragma once

// The one logging facade. Every record carries a level, a module-path target
// ("ov_core::config::manager", "orvane_lib::recording::inserter") and a
// message; the diagnostics log decides what is kept and where it goes.

#include "core/log/record.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace ov::log {

// The logger of one target. The format string is checked where it is written, and
// the arguments are only packed there: the message is formatted once, in log.cpp,
// so a caller does not compile fmt's formatting engine again.
class Logger {
public:
    explicit Logger(std::shared_ptr<spdlog::logger> sink_logger);

    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(Level::Debug, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(Level::Info, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(Level::Warn, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(Level::Error, format, fmt::make_format_args(args...));
    }

    // Whether a record of this level would be written at all, to skip costly messages.
    bool should_log(Level level) const;
    void flush() const;

private:
    void write(Level level, fmt::string_view format, fmt::format_args args) const;

    std::shared_ptr<spdlog::logger> sink_logger_;
};

// The logger of one target. Cheap enough to call once and keep, for example in a
// function-local static; then `log->warn("Could not read {} [{}]", path, ov::Code::Cfg01)`.
std::shared_ptr<Logger> get(std::string_view target);

// Keeps, while it is alive, every record that the diagnostics log keeps.
// Tests use it to check what was logged without a log file.
class Capture final : public RecordListener {
public:
    Capture();
    ~Capture();

    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Whether a record of this level holds `text` in its message.
    bool contains(Level level, std::string_view text) const;

    void add(Record record) override; // called by the diagnostics log

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// Thread names ("ov-correction"). The kernel keeps only 15 bytes, so the whole
// name is also kept for this thread's log lines and panic reports.
void set_thread_name(std::string_view name);
// The current thread's name: the one given above, else the kernel's, "main" on
// the main thread without a name, "unnamed" elsewhere.
std::string thread_name();

namespace detail {
// The current thread's name without allocating; safe inside a signal handler.
const char* signal_safe_thread_name();
} // namespace detail

} // namespace ov::log
