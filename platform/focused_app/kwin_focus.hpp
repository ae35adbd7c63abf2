#pragma once

// KDE Plasma's active window, named by KWin itself: a three-line script that
// KWin loads and runs calls back into an object we serve on a session-bus
// connection of our own. Only the current owner of "org.kde.KWin" is heard;
// the script lies in a folder only this user can write.

#include "core/env/environment.hpp"
#include "platform/focused_app/identity.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::focused_app {

inline constexpr auto kKWinCallTimeout = std::chrono::milliseconds(900);
inline constexpr auto kKWinReportWait = std::chrono::milliseconds(900);
inline constexpr const char* kKWinTargetInterface = "com.orvane.KWinTarget";
inline constexpr const char* kKWinPluginName = "orvane-active-window";

struct KWinActiveWindow {
    std::string app_id{};
    std::optional<std::string> title{};
    std::optional<std::uint32_t> pid{};

    bool operator==(const KWinActiveWindow&) const = default;
};

std::string kwin_script_text(std::string_view bus_name);

// A payload of the script; nothing without a usable identifier.
std::optional<KWinActiveWindow> parse_kwin_report(std::string_view payload);

// Where the script file may lie: the runtime folder when it is a folder of
// `uid` at 0700, else nothing (the caller makes a private folder).
std::optional<std::filesystem::path> private_runtime_folder(const ov::env::EnvLookup& env, uid_t uid = ::geteuid());

// Blocking: at most the call time-outs and the report wait.
std::optional<KWinActiveWindow>
query_kwin_active_window(const ov::env::EnvLookup& env = ov::env::process_environment());

std::optional<FocusedApp> kde_focused_app(const ov::env::EnvLookup& env, const EntryLookup& lookup);

} // namespace ov::platform::focused_app
