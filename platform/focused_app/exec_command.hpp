#pragma once

// The words of a desktop entry's Exec line, read the way launchers read it
// closely enough to name the program it starts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform::focused_app {

// Words split at Unicode white space; a word that starts with a quote runs to
// the same quote (nothing inside unescaped); a leading "env" and the VAR=value
// words after it are dropped. Field codes such as %U stay.
std::vector<std::string> split_exec_command(std::string_view text);

// The program's file name, lower case, without a ".exe", ".cmd" or ".bat".
std::optional<std::string> exec_program_name(const std::vector<std::string>& words);

// The application a launcher starts: the third word of "snap run X", the
// first plain word after "run" of "flatpak", the second of "gtk-launch"
// (without ".desktop"); nothing for any other program.
std::optional<std::string> launcher_target(const std::vector<std::string>& words);

} // namespace ov::platform::focused_app
