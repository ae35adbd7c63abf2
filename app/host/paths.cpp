#include "app/host/paths.hpp"

#include "core/env/home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ov::app::host {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder(const ov::env::EnvLookup& env)
{
    if (auto home = ov::env::home_folder(env))
        return fs::path(*home);
    return std::nullopt;
}

namespace {

std::optional<fs::path> beside_program(std::string_view name)
{
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !program.has_parent_path())
        return std::nullopt;
    return program.parent_path() / name;
}

} // namespace

std::optional<fs::path> resource_folder()
{
    return beside_program("resources");
}

std::optional<fs::path> page_process_folder()
{
    return beside_program("page-process");
}

namespace {

std::optional<fs::path> xdg_folder(const ov::env::EnvLookup& env, std::string_view variable,
                                   std::string_view fallback)
{
    // A relative XDG value would resolve against whatever the working folder is: ignore it.
    if (auto value = ov::env::non_empty(env, variable); value && value->starts_with('/'))
        return fs::path(*value);
    if (auto home = home_folder(env))
        return *home / fallback;
    return std::nullopt;
}

} // namespace

std::optional<fs::path> config_folder(const ov::env::EnvLookup& env)
{
    return xdg_folder(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> cache_folder(const ov::env::EnvLookup& env)
{
    return xdg_folder(env, "XDG_CACHE_HOME", ".cache");
}

std::optional<fs::path> data_folder(const ov::env::EnvLookup& env)
{
    return xdg_folder(env, "XDG_DATA_HOME", ".local/share");
}

std::expected<fs::path, std::error_code> create_product_folder(const fs::path& config)
{
    const fs::path folder = config / kProductFolderName;
    std::error_code ec;
    fs::create_directories(config, ec);
    if (ec)
        return std::unexpected(ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    if (!fs::is_directory(folder, ec))
        return std::unexpected(ec ? ec : std::make_error_code(std::errc::not_a_directory));
    return folder;
}

} // namespace ov::app::host
