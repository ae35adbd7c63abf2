#pragma once

#include <map>
#include <optional>
#include <string>

namespace ov::test {

// Variables a fixture exports: a value sets the variable, nullopt removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// Adds `more` on top of `base` (later entries win).
Environment merged(Environment base, const Environment& more);

// Applies an environment to this process and puts the old values back on destruction.
// In-process clients (libpulse, libsecret, xcb) read their server addresses from it.
class ScopedEnv {
public:
    explicit ScopedEnv(const Environment& env);
    ~ScopedEnv();

    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    Environment saved_;
};

} // namespace ov::test
