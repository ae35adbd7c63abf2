#include "platform/system/os_info.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

namespace ov::platform::system {
namespace {

TEST(ReportArch, NamesEachProcessorFamilyAsReportsDo)
{
    const struct {
        const char* cpu;
        const char* reported;
    } cases[] = {
        {"x86_64", "x64"}, {"aarch64", "arm64"}, {"x86", "ia32"},
        {"arm", "arm"},    {"riscv64", "riscv64"}, {"unknown", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(report_arch_name(c.cpu), c.reported) << c.cpu;
}

TEST(ReportArch, TheBuildTargetIsTheMachineTheTestsRunOn)
{
    // The tests are built for the machine they run on; uname names its processor.
    utsname name{};
    ASSERT_EQ(::uname(&name), 0);
    const std::string machine = name.machine;
    EXPECT_EQ(build_target_cpu(), machine == "i686" || machine == "i386" ? "x86" : machine);
}

} // namespace
} // namespace ov::platform::system
