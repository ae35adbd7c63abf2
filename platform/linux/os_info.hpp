#pragma once

#include <string>

namespace ov::platform {

// The kernel release as uname gives it, invalid UTF-8 replaced; "" when uname fails.
std::string kernel_release();

} // namespace ov::platform
