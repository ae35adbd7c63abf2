#pragma once

#include <string>
#include <string_view>

namespace ov::platform::system {

// The kernel release as uname gives it, invalid UTF-8 replaced; "" when uname fails.
std::string kernel_release();

// The processor family the program was built for, by the compiler's own CPU
// name ("x86_64", "aarch64" …), and its name in reports ("x64", "arm64", "ia32", "arm").
std::string_view build_target_cpu();
std::string_view report_arch_name(std::string_view cpu);
// report_arch_name(build_target_cpu())
std::string_view build_target_arch();

} // namespace ov::platform::system
