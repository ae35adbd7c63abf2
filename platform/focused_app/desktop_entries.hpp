#pragma once

// The names people know applications by, from the installed desktop entries.
// The index is built on a thread of its own and replaced whole, so a lookup
// never waits for the file system: before the first build it answers nothing.
// An entry file is read only when it holds at most kMaxDesktopEntryBytes; the
// largest, with all their translations, hold about a hundred kilobytes.

#include "core/async/workers.hpp"
#include "core/env/environment.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ov::platform::focused_app {

// The application key of a window whose identifier normalises to nothing; the
// index neither stores it nor looks it up.
inline constexpr std::string_view kUnknownApplication = "unknown-application";

inline constexpr std::size_t kMaxDesktopEntryBytes = std::size_t{1} << 20;

// Four ways to the Name of an entry; keys are trimmed and lower case, and the
// first entry to claim a key keeps it.
struct DesktopEntryIndex {
    using Map = std::unordered_map<std::string, std::string>;
    Map by_wm_class;   // StartupWMClass
    Map by_desktop_id; // the file name without ".desktop"
    Map by_app_id;     // normalised identifiers of the desktop id and of a launcher's target
    Map by_program;    // the program of the Exec line
};

// The application folders, in order of precedence: the user's two under the
// home folder, then /usr/local, /usr, the system's flatpak and snap exports.
std::vector<std::filesystem::path>
desktop_entry_folders(const ov::env::EnvLookup& env = ov::env::process_environment());

// Reads the ".desktop" files directly inside `folders` (regular files only,
// in byte order of their names within a folder). Unreadable ones are skipped.
DesktopEntryIndex scan_desktop_entries(const std::vector<std::filesystem::path>& folders);

// The Name an index holds for a window: the candidates (window classes) by
// StartupWMClass first, then the key by desktop id, app id, class and program.
std::optional<std::string> find_desktop_entry(const DesktopEntryIndex& index, std::string_view key,
                                              std::span<const std::string> candidates);

// The slot holding the current index, with its rebuild on "ov-desktop-entries".
class DesktopEntries {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr auto kMaxAge = std::chrono::seconds(600);

    explicit DesktopEntries(
        std::vector<std::filesystem::path> folders, Clock clock = [] { return std::chrono::steady_clock::now(); });
    ~DesktopEntries();
    DesktopEntries(const DesktopEntries&) = delete;
    DesktopEntries& operator=(const DesktopEntries&) = delete;

    // Starts a build when there is no index or it is too old, and none is running.
    void refresh();

    // Nothing, and a build started, when there is no index yet; an old index
    // still answers while its successor is built.
    std::optional<std::string> lookup(std::string_view key, std::span<const std::string> candidates = {});

    // Builds finished so far (tests wait on it).
    int builds() const;

private:
    void build();

    const std::vector<std::filesystem::path> folders_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<const DesktopEntryIndex> index_;
    std::chrono::steady_clock::time_point built_at_{};
    bool rebuilding_ = false;
    int builds_ = 0;
    ov::core::async::Workers workers_; // last: joined before the rest goes
};

// The process's index over the six folders.
DesktopEntries& desktop_entries();
std::optional<std::string> lookup_desktop_entry(std::string_view key, std::span<const std::string> candidates = {});
void refresh_desktop_entry_index();

} // namespace ov::platform::focused_app
