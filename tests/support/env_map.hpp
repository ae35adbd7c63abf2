#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ov::test {

using EnvMap = std::map<std::string, std::string, std::less<>>;

// An environment reader over a fixed map, for code that takes its environment as a function.
inline std::function<std::optional<std::string>(std::string_view)> env_lookup(const EnvMap& vars)
{
    return [&vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
}

} // namespace ov::test
