/*
 * Looks up the nobody account, builds command lines that run under it and gives it ownership of
 * files. Changing owner or user this way needs root.
 */
#include "unprivileged.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace ov::test {

namespace fs = std::filesystem;

UnprivilegedUser UnprivilegedUser::nobody()
{
    const passwd* entry = ::getpwnam("nobody");
    if (!entry)
        throw std::runtime_error("this machine has no user named nobody");
    // The entry lives in static storage that later lookups overwrite, so the ids are copied out.
    return {entry->pw_uid, entry->pw_gid};
}

std::vector<std::string> UnprivilegedUser::command(const std::vector<std::string>& argv) const
{
    // Changing credentials clears the parent-death signal ChildProcess set; setpriv sets it again.
    std::vector<std::string> out{"setpriv",
                                 "--reuid=" + std::to_string(uid),
                                 "--regid=" + std::to_string(gid),
                                 "--clear-groups",
                                 "--pdeathsig=KILL",
                                 "--"};
    // The "--" before this keeps setpriv from reading the program's own options as its own.
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

void UnprivilegedUser::hand_over(const fs::path& path) const
{
    auto give = [&](const fs::path& p) {
        // lchown changes a symlink itself, not the file it points to.
        if (::lchown(p.c_str(), uid, gid) != 0)
            throw std::system_error(errno, std::generic_category(), "chown " + p.string());
    };
    give(path);
    if (fs::is_directory(path))
        for (const auto& entry : fs::recursive_directory_iterator(path))
            give(entry.path());
}

} // namespace ov::test
