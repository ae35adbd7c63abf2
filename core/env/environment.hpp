#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov::env {

// Reads one environment variable: its value when it is set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment through the rule above.
std::optional<std::string> env_text(std::string_view name);
EnvLookup process_environment();

// The value when set, valid UTF-8 and not empty.
std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name);

} // namespace ov::env
