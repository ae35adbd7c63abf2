/*
 * Appends log lines to one file and, when the next line would take it past its limit, shifts the
 * older files up by one number and goes on in a fresh one. The size is read once on opening and
 * then counted in memory, so each append decides on rotation without asking the file system.
 * Nothing here takes a lock, and appending can swap the descriptor and the size, so threads that
 * share a LogFile must take turns. The two free functions serve the support bundle: one collects
 * log files by name, the other sorts them.
 */
#include "core/log/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

namespace ov::log {

namespace fs = std::filesystem;

namespace {

fs::path numbered(const fs::path& path, int n)
{
    return fs::path(path.string() + "." + std::to_string(n));
}

} // namespace

LogFile::LogFile(fs::path path, std::uint64_t size_limit, Fd fd, std::uint64_t size)
    : path_(std::move(path)),
      size_limit_(size_limit),
      fd_(std::move(fd)),
      size_(size)
{
}

std::expected<LogFile, std::error_code> LogFile::open(fs::path path, std::uint64_t size_limit)
{
    // O_APPEND puts each write at the end of the file as it is then, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    struct stat st {};
    // When fstat fails the count starts at 0 and opening still succeeds.
    const std::uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return LogFile(std::move(path), size_limit, std::move(fd), size);
}

void LogFile::rotate()
{
    std::error_code ignored;
    // Runs from the highest number down so that each target has already moved away: .4 replaces
    // .5, then .3 becomes .4, and at last .1 becomes .2. The other way round, one file would
    // overwrite all the rest.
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
    // A line that exactly reaches the limit still fits: at size 90 of 100, 10 bytes stay and 11
    // rotate.
    if (size_ + line.size() > size_limit_)
        rotate();
    std::string_view rest = line;
    // One write may take only part of the line, so the loop goes on with what is left.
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

std::vector<LogFileEntry> list_diagnostics_logs(const fs::path& folder)
{
    std::vector<LogFileEntry> out;
    std::error_code ec;
    // An unreadable folder gives an empty list, and an error midway ends the listing with what was
    // found.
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
        // Names such as "diagnostics.log.1.gz" drop out here.
        if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t number = 0;
        auto [ptr, err] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // A number too big for 64 bits counts as the largest one, so its file sorts last instead
        // of being dropped.
        if (err == std::errc::result_out_of_range)
            number = std::numeric_limits<std::uint64_t>::max();
        out.emplace_back(number, name);
    }
    return out;
}

void order_for_bundle(std::vector<LogFileEntry>& entries)
{
    // Numbers compare by value, so 2 comes before 10; "1" and "01" tie and keep their listing
    // order.
    std::ranges::stable_sort(entries, [](const LogFileEntry& a, const LogFileEntry& b) {
        if (!a.first || !b.first)
            return !a.first && b.first;
        return *a.first < *b.first;
    });
}

} // namespace ov::log
