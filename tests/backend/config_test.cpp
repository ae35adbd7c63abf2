#include "backend/config.hpp"

#include <gtest/gtest.h>

namespace ov::backend {
namespace {

TEST(BackendConfig, OnlyLoopbackHttpAddressesWithAPortAreAccepted)
{
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:8080", true},
        {"http://localhost:1", true},
        {"http://localhost:65535", true},
        {"http://127.0.0.1", false},
        {"http://127.0.0.1:", false},
        {"http://127.0.0.1:0", false},
        {"http://127.0.0.1:65536", false},
        {"http://127.0.0.1:80/path", false},
        {"https://127.0.0.1:8080", false},
        {"http://127.0.0.1:8080@evil.example", false},
        {"http://localhost.evil.example:80", false},
        {"http://10.0.0.1:8080", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loopback_base(c.text).has_value(), c.accepted) << c.text;
}

TEST(BackendConfig, EnvironmentLabelPrefersTheDevelopmentHostOverLocalhost)
{
    EXPECT_EQ(environment_label("https://api.example.com", "dev.example.com"), "prod");
    EXPECT_EQ(environment_label("http://localhost:8080", "dev.example.com"), "local");
    EXPECT_EQ(environment_label("https://dev.example.com/localhost", "dev.example.com"), "dev");
    EXPECT_EQ(environment_label(built_in_config()), "prod");
    EXPECT_EQ(storage_key(built_in_config()), "orvane.supabase.auth.token.prod");
}

TEST(BackendConfig, TestBuildTakesLoopbackOverridesAndIgnoresOthers)
{
    const auto env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "ORVANE_TEST_API_BASE")
            return "http://127.0.0.1:4000";
        if (name == "ORVANE_TEST_AUTH_BASE")
            return "https://attacker.example";
        return std::nullopt;
    };
    const BackendConfig config = run_config(env);
#if ORVANE_TEST_BUILD
    EXPECT_EQ(config.api_base, "http://127.0.0.1:4000");
#else
    EXPECT_EQ(config.api_base, built_in_config().api_base);
#endif
    EXPECT_EQ(config.auth_base, built_in_config().auth_base);
    EXPECT_EQ(config.anon_key, built_in_config().anon_key);
}

TEST(BackendConfig, TrailingSlashesAreTrimmedFromTheAuthenticationBase)
{
    EXPECT_EQ(trim_trailing_slashes("https://a.example///"), "https://a.example");
    EXPECT_EQ(trim_trailing_slashes("https://a.example"), "https://a.example");
}

} // namespace
} // namespace ov::backend
