#pragma once

// The rotating log file and the listing of log files for a support bundle.

#include "core/base/fd.hpp"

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

// The log files in `folder`: (nullopt, "diagnostics.log") and (n, "diagnostics.log.<n>"),
// in the order the directory lists them.
using LogFileEntry = std::pair<std::optional<std::uint64_t>, std::string>;
std::vector<LogFileEntry> list_diagnostics_logs(const std::filesystem::path& folder);
// The order a support bundle adds them in: the current file, then by ascending number.
void order_for_bundle(std::vector<LogFileEntry>& entries);

} // namespace ov::log
