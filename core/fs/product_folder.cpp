#include "core/fs/product_folder.hpp"

#include "core/fs/atomic_write.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ov::core {

namespace {

std::filesystem::path home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

} // namespace

std::filesystem::path user_config_folder()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    return home_folder() / ".config";
}

std::filesystem::path product_config_folder() { return user_config_folder() / kProductFolderName; }

std::expected<std::filesystem::path, std::error_code> ensure_product_folder()
{
    auto folder = product_config_folder();
    if (auto made = create_private_folders(folder); !made)
        return std::unexpected(made.error());
    return folder;
}

} // namespace ov::core
