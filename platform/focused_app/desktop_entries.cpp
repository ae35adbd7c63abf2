#include "platform/focused_app/desktop_entries.hpp"

#include "core/base/owned.hpp"
#include "core/desktop/focused_app.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "platform/focused_app/exec_command.hpp"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ov::platform::focused_app {
namespace {

namespace fs = std::filesystem;

std::string map_key(std::string_view text)
{
    return ov::text::unicode_lower(ov::text::trim_unicode_space(text));
}

void add(DesktopEntryIndex::Map& map, std::string_view key, const std::string& name)
{
    std::string normal = map_key(key);
    if (normal.empty() || name.empty())
        return;
    map.try_emplace(std::move(normal), name);
}

// An identifier that normalises to nothing is kept under no key: under the
// shared fallback key it would name every unknown application after one entry.
void add_app_id(DesktopEntryIndex& index, std::string_view identifier, const std::string& name)
{
    if (const auto key = ov::core::desktop::normalize_app_id(identifier))
        add(index.by_app_id, *key, name);
}

void add_dotted_suffix_keys(DesktopEntryIndex& index, std::string_view identifier, const std::string& name)
{
    const std::string trimmed = ov::text::trim_unicode_space(identifier);
    const std::string_view text = trimmed;
    const auto last_dot = text.rfind('.');
    if (last_dot == std::string_view::npos)
        return;
    add_app_id(index, text.substr(last_dot + 1), name);
    const auto second_dot = last_dot == 0 ? std::string_view::npos : text.rfind('.', last_dot - 1);
    add_app_id(index, second_dot == std::string_view::npos ? text : text.substr(second_dot + 1), name);
}

struct EntryFields {
    std::optional<std::string> name;
    std::optional<std::string> exec;
    std::optional<std::string> wm_class;
};

bool is_main_group_header(std::string_view line)
{
    constexpr std::string_view kMain = "[desktop entry]";
    return line.size() == kMain.size() && std::ranges::equal(line, kMain, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
           });
}

EntryFields parse_entry(std::string_view text)
{
    EntryFields fields;
    bool in_main = false;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view raw = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (!raw.empty() && raw.back() == '\r' && newline != std::string_view::npos)
            raw.remove_suffix(1);
        const std::string line = ov::text::trim_unicode_space(raw);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            in_main = is_main_group_header(line);
            continue;
        }
        if (!in_main)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        const std::string key = ov::text::trim_unicode_space(std::string_view(line).substr(0, equals));
        std::string value = ov::text::trim_unicode_space(std::string_view(line).substr(equals + 1));
        if (value.empty())
            continue;
        if (key == "Name")
            fields.name = std::move(value);
        else if (key == "Exec")
            fields.exec = std::move(value);
        else if (key == "StartupWMClass")
            fields.wm_class = std::move(value);
    }
    return fields;
}

bool has_desktop_extension(std::string_view file_name)
{
    const auto dot = file_name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && file_name.substr(dot + 1) == "desktop";
}

std::vector<std::string> listed_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    Owned<DIR, closedir> dir(::opendir(folder.c_str()));
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // The type as listed: a link is not followed, and an unknown type is not looked up.
        if (entry->d_type == DT_REG && has_desktop_extension(name))
            names.emplace_back(name);
    }
    std::ranges::sort(names);
    return names;
}

void add_entry(DesktopEntryIndex& index, std::string_view file_name, const EntryFields& fields)
{
    const std::string& name = *fields.name;
    const std::string desktop_id = ov::text::to_valid_utf8(file_name.substr(0, file_name.rfind('.')));
    add(index.by_desktop_id, desktop_id, name);
    add_app_id(index, desktop_id, name);
    add_dotted_suffix_keys(index, desktop_id, name);
    if (fields.wm_class)
        add(index.by_wm_class, *fields.wm_class, name);
    if (!fields.exec)
        return;
    const auto words = split_exec_command(*fields.exec);
    if (const auto program = exec_program_name(words))
        add(index.by_program, *program, name);
    if (const auto target = launcher_target(words)) {
        add_app_id(index, *target, name);
        add_dotted_suffix_keys(index, *target, name);
    }
}

std::optional<std::string> find_in(const DesktopEntryIndex::Map& map, const std::string& key)
{
    const auto found = map.find(key);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

fs::path home_folder(const ov::env::EnvLookup& env)
{
    if (auto home = ov::env::non_empty(env, "HOME"))
        return *home;
    passwd entry{};
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

} // namespace

std::vector<fs::path> desktop_entry_folders(const ov::env::EnvLookup& env)
{
    const fs::path home = home_folder(env);
    return {
        home / ".local/share/applications",
        home / ".local/share/flatpak/exports/share/applications",
        "/usr/local/share/applications",
        "/usr/share/applications",
        "/var/lib/flatpak/exports/share/applications",
        "/var/lib/snapd/desktop/applications",
    };
}

DesktopEntryIndex scan_desktop_entries(const std::vector<fs::path>& folders)
{
    DesktopEntryIndex index;
    for (const auto& folder : folders)
        for (const auto& file_name : listed_entries(folder)) {
            const auto text = ov::core::read_utf8_file(folder / file_name, kMaxDesktopEntryBytes);
            if (!text)
                continue;
            const auto fields = parse_entry(*text);
            if (fields.name)
                add_entry(index, file_name, fields);
        }
    return index;
}

std::optional<std::string> find_desktop_entry(const DesktopEntryIndex& index, std::string_view key,
                                              std::span<const std::string> candidates)
{
    for (const auto& candidate : candidates)
        if (auto name = find_in(index.by_wm_class, map_key(candidate)))
            return name;
    const std::string normal = map_key(key);
    if (normal.empty() || normal == kUnknownApplication)
        return std::nullopt;
    for (const auto* map : {&index.by_desktop_id, &index.by_app_id, &index.by_wm_class, &index.by_program})
        if (auto name = find_in(*map, normal))
            return name;
    return std::nullopt;
}

DesktopEntries::DesktopEntries(std::vector<fs::path> folders, Clock clock)
    : folders_(std::move(folders)),
      clock_(std::move(clock))
{
}

DesktopEntries::~DesktopEntries()
{
    workers_.stop_all();
}

void DesktopEntries::refresh()
{
    {
        std::lock_guard lock(mutex_);
        if (index_ && clock_() - built_at_ < kMaxAge)
            return;
        if (rebuilding_)
            return;
        rebuilding_ = true;
    }
    if (!workers_.start("ov-desktop-entries", [this] { build(); })) {
        std::lock_guard lock(mutex_);
        rebuilding_ = false;
    }
}

void DesktopEntries::build()
{
    auto index = std::make_shared<const DesktopEntryIndex>(scan_desktop_entries(folders_));
    std::lock_guard lock(mutex_);
    index_ = std::move(index);
    built_at_ = clock_();
    rebuilding_ = false;
    ++builds_;
}

std::optional<std::string> DesktopEntries::lookup(std::string_view key, std::span<const std::string> candidates)
{
    std::shared_ptr<const DesktopEntryIndex> index;
    bool fresh = false;
    {
        std::lock_guard lock(mutex_);
        index = index_;
        fresh = index && clock_() - built_at_ < kMaxAge;
    }
    if (!fresh)
        refresh();
    if (!index)
        return std::nullopt;
    return find_desktop_entry(*index, key, candidates);
}

int DesktopEntries::builds() const
{
    std::lock_guard lock(mutex_);
    return builds_;
}

DesktopEntries& desktop_entries()
{
    static DesktopEntries entries(desktop_entry_folders());
    return entries;
}

std::optional<std::string> lookup_desktop_entry(std::string_view key, std::span<const std::string> candidates)
{
    return desktop_entries().lookup(key, candidates);
}

void refresh_desktop_entry_index()
{
    desktop_entries().refresh();
}

} // namespace ov::platform::focused_app
