/*
 * Finds live WebKit web processes that are direct children of the caller by scanning the stat
 * files under /proc.
 */
#pragma once

// The web processes this test program started itself, alive (not zombies).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ov::test {

inline std::vector<pid_t> own_web_processes()
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        // The kernel keeps 15 characters of a command name, hence the cut-off spelling. A process
        // that vanished during the scan gives an empty line and is skipped here.
        if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos)
            continue;
        // After ") " come the state and the parent's id, as in "S 120".
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && state != 'Z')
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

} // namespace ov::test
