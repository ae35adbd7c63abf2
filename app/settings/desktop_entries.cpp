/*
 * Turns an application identifier into the name shown to the user. The environment gives an
 * ordered list of folders, each is walked recursively, and every desktop file's identifier is
 * derived from its relative path and compared with the wanted one. The first match decides, so
 * folder order sets which entry wins.
 */
#include "app/settings/desktop_entries.hpp"

#include "core/base/owned.hpp"

#include <glib.h>

#include <ranges>

namespace orvane::app::settings {

namespace fs = std::filesystem;

namespace {

using KeyFile = ov::Owned<GKeyFile, g_key_file_unref>;

// The extension stays in the result, which is why the lookup appends ".desktop" to an identifier
// that lacks it.
std::string desktop_file_id(const fs::path& relative)
{
    std::string id;
    for (const auto& part : relative) {
        if (!id.empty())
            id += '-';
        id += part.string();
    }
    return id;
}

std::optional<std::string> entry_name(const fs::path& file)
{
    KeyFile keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    // With no locale given, GLib uses the current one and falls back to the untranslated Name. The
    // string is newly allocated, hence the copy and g_free.
    gchar* name = g_key_file_get_locale_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME,
                                               nullptr, nullptr);
    if (!name)
        return std::nullopt;
    std::string text(name);
    g_free(name);
    return text;
}

} // namespace

std::vector<fs::path> application_folders(const ov::env::EnvLookup& env)
{
    std::vector<fs::path> folders;
    // HOME is consulted only when XDG_DATA_HOME is unset or empty; with neither, just the shared
    // folders are listed.
    if (auto data_home = ov::env::non_empty(env, "XDG_DATA_HOME"))
        folders.emplace_back(fs::path(*data_home) / "applications");
    else if (auto home = ov::env::non_empty(env, "HOME"))
        folders.emplace_back(fs::path(*home) / ".local/share/applications");
    const std::string dirs = ov::env::non_empty(env, "XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    for (auto part : dirs | std::views::split(':')) {
        std::string_view dir(part.begin(), part.end());
        // "/a::/b" gives two folders; the empty part would otherwise become "applications"
        // relative to the working directory.
        if (!dir.empty())
            folders.emplace_back(fs::path(dir) / "applications");
    }
    return folders;
}

std::optional<std::string> lookup_desktop_entry(std::string_view app_id, const std::vector<fs::path>& folders)
{
    if (app_id.empty())
        return std::nullopt;
    const std::string wanted = app_id.ends_with(".desktop") ? std::string(app_id) : std::string(app_id) + ".desktop";
    for (const auto& folder : folders) {
        std::error_code error;
        fs::recursive_directory_iterator it(folder, error), end;
        // A folder that cannot be opened, or an error while advancing, ends only this folder's
        // walk; the search goes on with the next.
        for (; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file(error) || it->path().extension() != ".desktop")
                continue;
            // A match ends the search even if its name cannot be read; later folders are not
            // tried.
            if (desktop_file_id(it->path().lexically_relative(folder)) == wanted)
                return entry_name(it->path());
        }
    }
    return std::nullopt;
}

} // namespace orvane::app::settings
