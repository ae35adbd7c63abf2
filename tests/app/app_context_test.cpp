#include "app/app_context.hpp"

#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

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

TEST(AppContext, ThePackagingTheFrontEndFolderAndTheDefaultWindowIconAreDeclared)
{
    const auto context = build_context();
    EXPECT_EQ(context.packaging.icons,
              (std::vector<std::string>{"icons/128x128@2x.png", "icons/128x128.png", "icons/32x32.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(context.packaging.rpm_release, "1");
    EXPECT_EQ(context.packaging.minimum_macos, "10.13");
    EXPECT_EQ(context.packaging.minimum_ios, "14.0");
    EXPECT_EQ(context.packaging.disk_image_window, (DiskImagePoint{660, 400}));
    EXPECT_EQ(context.packaging.disk_image_app, (DiskImagePoint{180, 170}));
    EXPECT_EQ(context.packaging.disk_image_applications_link, (DiskImagePoint{480, 170}));
    EXPECT_EQ(context.frontend_dist.filename(), "dist");
    EXPECT_TRUE(std::filesystem::is_regular_file(context.frontend_dist / "index.html")) << context.frontend_dist;
    ASSERT_TRUE(context.default_window_icon);
    EXPECT_EQ(context.default_window_icon->width, 256);
    EXPECT_EQ(context.default_window_icon->height, 256);
    EXPECT_EQ(context.default_window_icon->rgba.size(), 262'144u);
    EXPECT_EQ(build_context().default_window_icon->rgba.data(), context.default_window_icon->rgba.data())
        << "referenced, not copied";
}

TEST(AppContext, AFailureWhileBuildingIsLoggedUnderTheContextThreadsName)
{
    ov::log::Capture capture;
    const auto built = build_context_on_large_stack([]() -> AppContext { throw std::logic_error("no version"); });
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "no version");
    EXPECT_TRUE(capture.contains(ov::log::Level::Error, "Unexpected error on thread ov-app-context [E-START-07]"));
    EXPECT_TRUE(build_context_on_large_stack()) << "the real build succeeds";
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
