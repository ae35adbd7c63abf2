#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ov::test {

// The unprivileged account ("nobody") that tests use to provoke permission
// errors and to run programs that refuse root, such as sway.
struct UnprivilegedUser {
    uid_t uid;
    gid_t gid;

    static UnprivilegedUser nobody();

    // The command line that runs `argv` as this user with no supplementary groups,
    // killed when its parent dies.
    std::vector<std::string> command(const std::vector<std::string>& argv) const;
    // Gives this user a folder tree, so a program running as it can write there.
    void hand_over(const std::filesystem::path& path) const;
};

} // namespace ov::test
