#pragma once

// The sink behind every logger of the facade: it keeps the records the filter
// keeps, echoes them, hands them to listeners and writes them to the log file.

#include "core/log/log_file.hpp"
#include "core/log/record.hpp"

#include <spdlog/sinks/sink.h>

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace ov::log {

// Filtering, the line and the echo happen without a lock; only the file (size,
// rotation, writes) is under one.
class DiagnosticsSink final : public spdlog::sinks::sink {
public:
    static DiagnosticsSink& instance();

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void install_file(std::optional<LogFile> file);
    void attach(RecordListener* listener);
    void detach(RecordListener* listener);

private:
    DiagnosticsSink() = default;

    std::mutex file_mutex_;
    std::optional<LogFile> file_;
    std::mutex listeners_mutex_;
    std::vector<RecordListener*> listeners_;
};

// Writes a ready line to the echo and to the log file last installed, without a
// lock or an allocation: the one way a fatal-signal handler may log.
void write_line_signal_safe(std::string_view line);

} // namespace ov::log
