#pragma once

#include <string>

namespace ov::text {

// A random (version 4) UUID in its 36-character lower-case hyphenated form.
std::string random_uuid();

} // namespace ov::text
