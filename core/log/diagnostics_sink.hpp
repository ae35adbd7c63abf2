#pragma once

#include "core/log/diagnostics_log.hpp"

#include <spdlog/sinks/sink.h>

#include <mutex>
#include <optional>
#include <vector>

namespace ov::log {

namespace detail {
// The current thread's name without allocating; safe inside a signal handler.
const char* signal_safe_thread_name();
} // namespace detail

// The sink behind every logger of the facade. Filtering, the line and the echo
// happen without a lock; only the file (size, rotation, writes) is under one.
class DiagnosticsSink final : public spdlog::sinks::sink {
public:
    static DiagnosticsSink& instance();

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void install_file(std::optional<LogFile> file);
    void attach(Capture* capture);
    void detach(Capture* capture);

private:
    DiagnosticsSink() = default;

    std::mutex file_mutex_;
    std::optional<LogFile> file_;
    std::mutex captures_mutex_;
    std::vector<Capture*> captures_;
};

} // namespace ov::log
