/*
 * Runs CMake as a child process on the project's source tree with the release switch on, and
 * checks that configuring fails with a message naming the built-in values at fault. A table of
 * cases drives one loop. Each case gets a temporary build directory of its own, so no cache entry
 * from an earlier configure can fill in a value that the case leaves out.
 */
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace ov::test {
namespace {

struct ReleaseCase {
    const char* what;
    std::vector<std::string> supplied;   // -D settings besides the release switch
    const char* named;                   // what the failure names
    std::vector<const char*> not_named;
};

// Configuring stops at the check, before any package is looked for, so each case is quick.
TEST(ReleaseConfigure, RefusesEveryBuiltInValueStillHoldingItsPlaceholder)
{
    const std::string real_key(152, 'K');
    const ReleaseCase cases[] = {
        {"nothing supplied", {},
         "still a placeholder: ORVANE_API_BASE, ORVANE_AUTH_BASE, ORVANE_AUTH_ANON_KEY, ORVANE_UPDATE_PUBKEY, "
         "ORVANE_UPDATE_FEED_BASE",
         {}},
        {"only the update key missing",
         {"-DORVANE_API_BASE=https://api.example.com", "-DORVANE_AUTH_BASE=https://auth.example.com",
          "-DORVANE_AUTH_ANON_KEY=a.b.c", "-DORVANE_UPDATE_FEED_BASE=https://releases.example.com/releases"},
         "still a placeholder: ORVANE_UPDATE_PUBKEY", {"ORVANE_API_BASE", "ORVANE_AUTH_ANON_KEY"}},
        {"an empty anon key",
         {"-DORVANE_API_BASE=https://api.example.com", "-DORVANE_AUTH_BASE=https://auth.example.com",
          "-DORVANE_AUTH_ANON_KEY=", "-DORVANE_UPDATE_PUBKEY=" + real_key,
          "-DORVANE_UPDATE_FEED_BASE=https://releases.example.com/releases"},
         "still a placeholder: ORVANE_AUTH_ANON_KEY", {"ORVANE_UPDATE_PUBKEY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir build;
        std::vector<std::string> argv = {CMAKE_PROGRAM, "-S", SOURCE_DIR, "-B", build.path().string(), "-G", "Ninja",
                                         "-DCMAKE_BUILD_TYPE=Release", "-DORVANE_RELEASE=ON"};
        argv.insert(argv.end(), c.supplied.begin(), c.supplied.end());
        auto result = run_program(argv);
        // CMake wraps its messages; the names are compared on one line.
        std::string output;
        // Each run of whitespace becomes one space and leading whitespace is dropped, so
        // "placeholder:\n  ORVANE_API_BASE" reads "placeholder: ORVANE_API_BASE". The cast matters
        // because isspace is undefined for a negative char.
        for (char ch : result.output)
            if (!std::isspace(static_cast<unsigned char>(ch)) || (!output.empty() && output.back() != ' '))
                output += std::isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
        result.output = output;
        // A non-zero exit alone proves little, since a missing generator would give one too; the
        // search for the message ties the failure to the check.
        EXPECT_NE(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(c.named), std::string::npos) << result.output;
        // The comma restricts the match to a name inside the printed list. In the second case,
        // "ORVANE_API_BASE, ORVANE_UPDATE_PUBKEY" would fail here.
        for (const char* name : c.not_named)
            EXPECT_EQ(result.output.find(std::string(name) + ","), std::string::npos) << result.output;
    }
}

} // namespace
} // namespace ov::test
