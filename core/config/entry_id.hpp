#pragma once

#include <string>

namespace ov::core {

// A new random identifier: a version-4 UUID in 36 lower-case characters.
std::string generate_entry_id();

} // namespace ov::core
