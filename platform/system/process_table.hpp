#pragma once

// The running processes as the kernel's process table lists them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ov::platform::system {

struct ProcessInfo {
    std::string comm;    // the short name, trimmed
    std::string cmdline; // the arguments joined by spaces, trimmed
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0; // never 0
    bool operator==(const ProcessInfo&) const = default;
};

// Every process under `proc_root` (normally "/proc") in listing order; a
// process whose stat cannot be read or parsed is left out, an unreadable
// comm or cmdline counts as empty. Never fails: an unreadable root lists nothing.
std::vector<ProcessInfo> list_processes(const std::filesystem::path& proc_root);

} // namespace ov::platform::system
