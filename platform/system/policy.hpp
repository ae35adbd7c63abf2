#pragma once

// How text is best put into one application: which keystroke pastes into it,
// and whether spaces must be typed with Shift and line breaks flattened
// (terminals, and AI coding assistants running in them). Pure decisions over
// the application record and the process table; nothing is cached.

#include "platform/desktop_context.hpp"
#include "core/env/environment.hpp"
#include "platform/insertion_types.hpp"
#include "platform/system/process_table.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform::system {

// Terminals that paste with Shift+Insert; consulted before the table below.
inline constexpr std::array<std::string_view, 7> kShiftInsertTerminalIds{
    "konsole", "org-kde-konsole", "org-kde-yakuake", "rxvt", "urxvt", "xterm", "yakuake"};

// Terminals that paste with Ctrl+Shift+V and whose line breaks are flattened.
// clang-format off
inline constexpr std::array<std::string_view, 48> kTerminalAppIds{
    "alacritty", "com-mitchellh-ghostty", "com-system76-cosmicterm", "cosmic-term", "cosmic-terminal", "cosmicterm",
    "deepin-terminal", "foot", "footclient", "ghostty", "gnome-console", "gnome-terminal", "gnome-terminal-server",
    "guake", "hyper", "io-elementary-terminal", "kgx", "kitty", "konsole", "lxterminal", "mate-terminal",
    "org-gnome-console", "org-gnome-ptyxis", "org-gnome-terminal", "org-kde-konsole", "org-kde-yakuake",
    "org-wezfurlong-wezterm", "ptyxis", "qterminal", "rxvt", "sakura", "st", "st-256color", "stterm", "tabby",
    "terminator", "terminology", "tilda", "tilix", "urxvt", "warp", "waveterm", "wezterm", "wezterm-gui",
    "xfce4-terminal", "xterm", "xterm-256color", "yakuake"};
// clang-format on

inline constexpr std::array<std::string_view, 11> kCodeEditorNames{
    "code",     "codium",    "cursor",        "vscode",        "code-oss",        "vscodium",
    "windsurf", "code-code", "code-insiders", "devin-desktop", "code-url-handler"};

// Where the policy looks: the process table, this program's own process and the environment.
struct PolicyEnvironment {
    std::filesystem::path proc_root = "/proc";
    std::uint32_t own_pid = current_pid();
    ov::env::EnvLookup env = ov::env::process_environment();

    static std::uint32_t current_pid();
};

// The identifier, the name, the class names joined with ".", the title, the
// executable's name (X11), then each class name: as they are, empty ones included.
std::vector<std::string> app_name_candidates(const FocusedApp& app);
// The candidates normalised, those that normalise to nothing dropped.
std::vector<std::string> normalized_app_names(const FocusedApp& app);
bool matches_app_table(const FocusedApp& app, std::span<const std::string_view> table);

// Known editor names, or an executable packaged on a web-engine desktop shell;
// never this program itself.
bool is_code_editor(const FocusedApp& app, const PolicyEnvironment& where);

// Whether a name or command line names one of the terminal AI coding assistants.
bool find_ai_cli(std::string_view text);
bool process_runs_ai_cli(const ProcessInfo& process);

// `wayland` false from the X11 backend, true from the Wayland one.
SpaceHandling needs_shift_space(const std::optional<FocusedApp>& app, bool wayland, const PolicyEnvironment& where);
PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>& app, bool wayland, const PolicyEnvironment& where);

} // namespace ov::platform::system
