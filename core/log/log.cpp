#include "core/log/log.hpp"

#include "core/log/diagnostics_sink.hpp"

#include <spdlog/logger.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

namespace ov::log {

namespace {

thread_local std::string current_thread_name;
// The same name as plain bytes, for the fatal-signal handler, which may not touch std::string.
thread_local char signal_safe_name[64];

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Logger>> loggers;
};

Registry& registry()
{
    static auto* instance = new Registry; // never destroyed: threads may log during exit
    return *instance;
}

spdlog::level::level_enum to_spdlog(Level level)
{
    switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    }
    return spdlog::level::debug;
}

} // namespace

Logger::Logger(std::shared_ptr<spdlog::logger> sink_logger) : sink_logger_(std::move(sink_logger)) {}

bool Logger::should_log(Level level) const
{
    return sink_logger_->should_log(to_spdlog(level));
}

void Logger::flush() const
{
    sink_logger_->flush();
}

void Logger::write(Level level, fmt::string_view format, fmt::format_args args) const
{
    const auto spd_level = to_spdlog(level);
    if (!sink_logger_->should_log(spd_level))
        return;
    std::string message;
    try {
        message = fmt::vformat(format, args);
    } catch (const std::exception& error) {
        // A bad width or precision argument: keep the record, and say what went wrong.
        message = fmt::format("{} (log message could not be formatted: {})",
                              std::string_view(format.data(), format.size()), error.what());
    }
    sink_logger_->log(spd_level, spdlog::string_view_t(message.data(), message.size()));
}

std::shared_ptr<Logger> get(std::string_view target)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto [it, inserted] = reg.loggers.try_emplace(std::string(target));
    if (inserted) {
        // The sink is shared and lives for the whole process.
        auto sink = std::shared_ptr<spdlog::sinks::sink>(&DiagnosticsSink::instance(), [](auto*) {});
        auto sink_logger = std::make_shared<spdlog::logger>(it->first, std::move(sink));
        sink_logger->set_level(spdlog::level::debug); // Trace records are never produced
        it->second = std::make_shared<Logger>(std::move(sink_logger));
    }
    return it->second;
}

Capture::Capture()
{
    DiagnosticsSink::instance().attach(this);
}

Capture::~Capture()
{
    DiagnosticsSink::instance().detach(this);
}

std::vector<Record> Capture::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

bool Capture::contains(Level level, std::string_view text) const
{
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(records_, [&](const Record& r) {
        return r.level == level && r.message.find(text) != std::string::npos;
    });
}

void Capture::add(Record record)
{
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
}

void set_thread_name(std::string_view name)
{
    current_thread_name = std::string(name);
    const auto copied = std::min(name.size(), sizeof signal_safe_name - 1);
    std::copy_n(name.data(), copied, signal_safe_name);
    signal_safe_name[copied] = '\0';
    std::string kernel_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kernel_name.c_str());
}

std::string thread_name()
{
    if (!current_thread_name.empty())
        return current_thread_name;
    if (::syscall(SYS_gettid) == ::getpid())
        return "main";
    // A thread nobody named carries the process's own name, which is no name of its own.
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] &&
        std::string_view(name) != std::string_view(program_invocation_short_name).substr(0, 15))
        return name;
    return "unnamed";
}

namespace detail {

const char* signal_safe_thread_name()
{
    if (signal_safe_name[0])
        return signal_safe_name;
    return ::syscall(SYS_gettid) == ::getpid() ? "main" : "unnamed";
}

} // namespace detail

} // namespace ov::log
