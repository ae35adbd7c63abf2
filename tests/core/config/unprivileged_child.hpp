#pragma once

#include "support/unprivileged.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace ov::test {

// Permission errors need a user that permission bits apply to; root ignores
// them. Runs `body` in a forked child as "nobody" (as ourselves when we are
// not root) and gives its result, or -1 when the child did not end normally.
// `body` returns 0 for success and a distinct number for each failed check.
inline int run_unprivileged(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::getuid() == 0) {
            const auto user = UnprivilegedUser::nobody();
            if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
                ::setresuid(user.uid, user.uid, user.uid) != 0)
                ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Hands `folder` (and what is in it) to the user the child runs as.
inline void hand_over_to_unprivileged(const std::filesystem::path& folder)
{
    if (::getuid() == 0)
        UnprivilegedUser::nobody().hand_over(folder);
}

} // namespace ov::test
