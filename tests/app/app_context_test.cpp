#include "app/app_context.hpp"

#include <gtest/gtest.h>

namespace ov::app {
namespace {

TEST(AppContext, PackageDetailsCarryTheIdentityAndTheParsedVersion)
{
    const auto context = build_context();
    EXPECT_EQ(context.package.name, "Orvane");
    EXPECT_EQ(context.package.description, "AI voice typing that cleans up your speech and types into any app");
    EXPECT_EQ(context.package.package_name, "orvane");
    EXPECT_EQ(context.package.authors, "");
    EXPECT_EQ(std::optional(context.package.version), parse_package_version(context.version));
}

TEST(AppContext, TheUpdaterEntryIsBuiltWithNoFeedsAndTheBuiltInKey)
{
    const auto context = build_context();
    ASSERT_EQ(context.plugin_config.size(), 1u);
    const auto& updater = context.plugin_config.at("updater");
    EXPECT_EQ(updater, updater_settings(built_in_update_public_key()));
    EXPECT_EQ(updater.at("endpoints"), nlohmann::ordered_json::array());
    EXPECT_EQ(updater.at("pubkey"), built_in_update_public_key());
}

TEST(PackageVersion, ReleaseNumbersCompareByTheirParts)
{
    const auto v165 = parse_package_version("1.6.5");
    ASSERT_TRUE(v165);
    EXPECT_EQ(*v165, (PackageVersion{1, 6, 5}));
    EXPECT_LT(*v165, *parse_package_version("1.6.6"));
    EXPECT_LT(*v165, *parse_package_version("1.7.0"));
    EXPECT_LT(*parse_package_version("1.6.10"), *parse_package_version("1.7.0"));
    EXPECT_GT(*parse_package_version("1.6.10"), *v165);
}

TEST(PackageVersion, AnythingButThreeDecimalPartsIsRefused)
{
    for (const char* text : {"", "1.6", "1.6.5.1", "1.6.5-beta", "v1.6.5", "1..5", "01.6.5", "1.6.-5", " 1.6.5",
                             "1.6.5 ", "99999999999.0.0"})
        EXPECT_FALSE(parse_package_version(text)) << text;
}

} // namespace
} // namespace ov::app
