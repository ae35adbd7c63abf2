#include "core/env/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace ov::env {

std::optional<std::string> home_folder(const EnvLookup& env)
{
    if (auto home = non_empty(env, "HOME"))
        return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

} // namespace ov::env
