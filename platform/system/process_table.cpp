/*
 * Builds a snapshot of the running processes from the numbered folders of the process table,
 * taking the parent from stat and the names from comm and cmdline. Processes may end while the
 * folders are walked, so a failed read skips the entry or leaves a text empty instead of ending
 * the listing.
 */
#include "platform/system/process_table.hpp"

#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace ov::platform::system {
namespace {

std::optional<std::string> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Read to the end of the stream, because files under /proc usually report a size of 0.
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return bytes;
}

std::optional<std::uint32_t> parse_u32(std::string_view text)
{
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be one number: "self", "12a" and 4294967296, which exceeds 32 bits, are
    // refused.
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The parent from a stat line; the short name in parentheses may itself hold ")".
std::optional<std::uint32_t> parent_from_stat(std::string_view stat)
{
    // In "7 (a) b) S 1" the last ")" closes the name; skipping it and the space leaves "S 1", the
    // state and the parent.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 > stat.size())
        return std::nullopt;
    std::istringstream fields{std::string(stat.substr(close + 2))};
    std::string state;
    std::string parent;
    if (!(fields >> state >> parent))
        return std::nullopt;
    auto ppid = parse_u32(parent);
    // Parent 0 belongs to processes the kernel started itself, such as pid 1, so these are not
    // listed though their children are.
    if (!ppid || *ppid == 0)
        return std::nullopt;
    return ppid;
}

std::string decode_cmdline(std::string_view bytes)
{
    std::string text = ov::text::to_valid_utf8(bytes);
    // The kernel ends each argument with a zero byte; the last one becomes a trailing space, which
    // the trim removes.
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return std::string(ov::text::trim_unicode_space(text));
}

} // namespace

std::vector<ProcessInfo> list_processes(const std::filesystem::path& proc_root)
{
    std::vector<ProcessInfo> processes;
    std::error_code error;
    std::filesystem::directory_iterator entries(proc_root, error);
    if (error)
        return processes;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        // The error code keeps a failed step from throwing; what was gathered so far is returned.
        if (error)
            break;
        const std::string name = it->path().filename().string();
        const auto pid = parse_u32(name);
        if (!pid)
            continue;
        const auto stat = read_file(it->path() / "stat");
        if (!stat)
            continue;
        const auto ppid = parent_from_stat(*stat);
        if (!ppid)
            continue;
        const auto comm = read_file(it->path() / "comm").value_or("");
        const auto cmdline = read_file(it->path() / "cmdline").value_or("");
        processes.push_back({.comm = std::string(ov::text::trim_unicode_space(ov::text::to_valid_utf8(comm))),
                             .cmdline = decode_cmdline(cmdline),
                             .pid = *pid,
                             .ppid = *ppid});
    }
    return processes;
}

} // namespace ov::platform::system
