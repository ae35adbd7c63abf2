/*
 * Layers environment maps and applies one to the process, with ScopedEnv saving each old value
 * first so its destructor can restore it.
 */
#include "environment.hpp"

#include <cstdlib>

namespace ov::test {

Environment merged(Environment base, const Environment& more)
{
    for (const auto& [key, value] : more)
        base[key] = value;
    return base;
}

namespace {

void apply(const std::string& key, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(key.c_str(), value->c_str(), 1);
    else
        ::unsetenv(key.c_str());
}

} // namespace

ScopedEnv::ScopedEnv(const Environment& env)
{
    for (const auto& [key, value] : env) {
        const char* old = ::getenv(key.c_str());
        // Copied now because setenv may invalidate the pointer from getenv; nullopt records that
        // the variable was unset.
        saved_.emplace(key, old ? std::optional<std::string>(old) : std::nullopt);
        apply(key, value);
    }
}

ScopedEnv::~ScopedEnv()
{
    for (const auto& [key, value] : saved_)
        apply(key, value);
}

} // namespace ov::test
