/*
 * Answers two questions for reports: which kernel is running, asked at run time, and which
 * processor the program was built for, settled by the preprocessor and then mapped to its report
 * name.
 */
#include "platform/system/os_info.hpp"

#include "core/text/utf8.hpp"

#include <sys/utsname.h>

namespace ov::platform::system {

std::string kernel_release()
{
    utsname name{};
    if (::uname(&name) != 0)
        return {};
    return ov::text::to_valid_utf8(name.release);
}

std::string_view build_target_cpu()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "ppc64le";
#elif defined(__s390x__)
    return "s390x";
#elif defined(__loongarch64)
    return "loongarch64";
#else
    return "unknown";
#endif
}

std::string_view report_arch_name(std::string_view cpu)
{
    if (cpu == "x86_64")
        return "x64";
    if (cpu == "aarch64")
        return "arm64";
    if (cpu == "x86")
        return "ia32";
    // Names without a special report form pass through, so "arm" and "riscv64" stay as they are;
    // the view returned then points at the caller's own characters.
    return cpu;
}

std::string_view build_target_arch()
{
    return report_arch_name(build_target_cpu());
}

} // namespace ov::platform::system
