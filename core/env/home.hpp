#pragma once

#include "core/env/environment.hpp"

#include <optional>
#include <string>

namespace ov::env {

// HOME when set and not empty, else the home folder of the user's account entry.
std::optional<std::string> home_folder(const EnvLookup& env);

} // namespace ov::env
