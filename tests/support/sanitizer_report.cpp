/*
 * Finds the report of another process by taking log_path out of this process's own ASAN_OPTIONS
 * and TSAN_OPTIONS and appending a dot and the pid.
 */
#include "sanitizer_report.hpp"

#include "files.hpp"

#include <cstdlib>
#include <string_view>

namespace ov::test {

namespace {

// The log_path of a sanitizer's options ("a=1 log_path=/x/report:b=2"), or "".
std::string log_path(const char* options)
{
    if (!options)
        return {};
    const std::string_view text(options);
    constexpr std::string_view key = "log_path=";
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        // A hit counts only at the start or after a separator: in "xlog_path=/a:log_path=/b" the
        // first follows an x and is skipped, so /b is returned.
        if (at > 0 && text[at - 1] != ' ' && text[at - 1] != ':' && text[at - 1] != ',')
            continue;
        const auto begin = at + key.size();
        const auto end = text.find_first_of(" :,", begin);
        return std::string(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    }
    return {};
}

} // namespace

std::string sanitizer_report(pid_t pid)
{
    std::string report;
    for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const auto path = log_path(std::getenv(variable));
        if (!path.empty())
            report += read_file(path + "." + std::to_string(pid));
    }
    return report;
}

} // namespace ov::test
