#pragma once

// Whether a sway configuration already binds a key combination, in any mode,
// so that our binding never replaces (and our unbind never removes) a binding
// of the user's own. `include` lines are followed into the files they name.

#include "core/env/environment.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::hotkey::desktop {

struct SwayConfigFile {
    std::filesystem::path path; // as resolved, so that a file included twice is read once
    std::string text;
};

// The files an `include` names (its argument with the variables expanded),
// seen from the folder of the file that includes it; an error when one it
// names cannot be read.
using SwayIncludeReader = std::function<std::expected<std::vector<SwayConfigFile>, std::string>(
    std::string_view pattern, const std::filesystem::path& folder)>;

struct SwayConfigSource {
    std::filesystem::path folder;     // of the main configuration
    SwayIncludeReader read_include{}; // none: `include` lines are an error
};

// The longest line a variable expansion may make: a `set` that names itself,
// or each doubling the last, would otherwise grow without end.
inline constexpr std::size_t kMaxExpandedLine = 64 * 1024;
// At most this many files are included, however they nest.
inline constexpr std::size_t kMaxIncludedFiles = 64;

// `combination` is a bindsym combination such as "Ctrl+Shift+space".
// Variables set with `set $name value` (replaced in one pass, longer names
// first, as sway does), the block form `bindsym { … }`, flags and modifier
// aliases (Control, Mod1, Super …) are understood; modifiers are compared as a
// set, keysym names by the keysym they name. A binding inside a `mode` block
// counts too, as a run-time bindsym goes into whichever mode is active;
// bindcode lines are other combinations. An error when an included file
// cannot be read.
std::expected<bool, std::string> sway_config_binds(std::string_view config, std::string_view combination,
                                                   const SwayConfigSource& source = {});

// The folder of the configuration the sway behind `socket` reads: the one
// named on its command line, else the first of sway's own search.
std::filesystem::path sway_config_folder(const std::filesystem::path& socket,
                                         const ov::env::EnvLookup& env = ov::env::process_environment());

// Reads includes as sway resolves them: a relative pattern from the including
// file's folder, then `~`, `$VAR` and globs expanded (never a command); each
// file read up to 1 MiB.
SwayIncludeReader sway_include_files();

} // namespace ov::hotkey::desktop
