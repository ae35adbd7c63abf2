/*
 * Reads environment variables through a lookup function that callers pass around, so another
 * source can take the place of the process environment.
 */
#include "core/env/environment.hpp"

#include "core/text/utf8.hpp"

#include <cstdlib>

namespace ov::env {

std::optional<std::string> env_text(std::string_view name)
{
    // getenv needs a terminated string, which a view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !ov::text::is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

EnvLookup process_environment()
{
    return [](std::string_view name) { return env_text(name); };
}

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name)
{
    auto value = env(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

} // namespace ov::env
