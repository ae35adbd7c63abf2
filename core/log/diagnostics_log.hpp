#pragma once

// The diagnostics log: which records are kept, how a line looks, the
// rotating log file and the listing of log files for a support bundle.

#include "core/base/fd.hpp"
#include "core/log/log.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ov::log {

inline constexpr std::uint64_t kLogSizeLimit = 1'048'576;
inline constexpr int kRotatedLogFiles = 5;
inline constexpr std::string_view kLogFileName = "diagnostics.log";

// The application's own targets ("orvane…", "ov_…") are kept at every level,
// other components' only at Error and Warn.
bool log_enabled(Level level, std::string_view target);

// "[<UTC time>] [<LEVEL>] [<last segment of target>] <message>\n"
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message);

// The text after the last "::", or the whole target without one.
std::string_view last_segment(std::string_view target);

// One open log file that rotates before a line would take it past its limit.
class LogFile {
public:
    // Opens for appending, creating it with mode 0666 before the umask.
    static std::expected<LogFile, std::error_code> open(std::filesystem::path path,
                                                        std::uint64_t size_limit = kLogSizeLimit);

    // Writes the whole line, rotating first when it would not fit. Failures lose the line silently.
    void append(std::string_view line);

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }

private:
    LogFile(std::filesystem::path path, std::uint64_t size_limit, Fd fd, std::uint64_t size);
    void rotate();

    std::filesystem::path path_;
    std::uint64_t size_limit_;
    Fd fd_;
    std::uint64_t size_;
};

// Hands the log its file (the set-up step does this once the log folder is known);
// nullopt takes it away again. Until then, records are only echoed.
void install_log_file(std::optional<LogFile> file);

// Logs "Unexpected error on thread <name> [<Code::Start07>]" for the current thread.
void log_unexpected_error();
// Makes every uncaught exception and every fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT), on any thread, log that line before the default handling.
void install_panic_hook();

// The log files in `folder`: (nullopt, "diagnostics.log") and (n, "diagnostics.log.<n>"),
// in the order the directory lists them.
using LogFileEntry = std::pair<std::optional<std::uint64_t>, std::string>;
std::vector<LogFileEntry> list_diagnostics_logs(const std::filesystem::path& folder);
// The order a support bundle adds them in: the current file, then by ascending number.
void order_for_bundle(std::vector<LogFileEntry>& entries);

} // namespace ov::log
