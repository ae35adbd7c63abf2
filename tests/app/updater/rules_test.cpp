/*
 * Pins down the updater's small decisions without a release server: which version may replace the
 * running one, which file an update may overwrite, where the feed is read, when progress is
 * reported and how a failure is worded. Several cases are tables walked by a loop, so a new rule
 * is often one more row. Plugin registration reads the process environment, so its variables are
 * set anew for each row.
 */
#include "app/updater/rules.hpp"
#include "app/updater/updater.hpp"
#include "webview/application.hpp"

#include "support/environment.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ov::app::updater {
namespace {

namespace plugin = ov::webview::updater;

struct ReleaseCase {
    bool leave_prerelease;
    const char* running;
    const char* remote;
    bool accepted;
};

TEST(AcceptRelease, FollowsTheChannelsVersionRule)
{
    // The first two rows differ only in the flag: 1.3.9 is older than 1.4.0-beta.2, so it passes
    // only when the user leaves pre-releases. The flag does not let an equal version through, as
    // the 1.3.9-beta.1 row shows. 1.3.10 must beat 1.3.9, which a comparison as text would get
    // wrong.
    const ReleaseCase cases[] = {
        {true, "1.4.0-beta.2", "1.3.9", true},     // stable channel takes a pre-release user back
        {false, "1.4.0-beta.2", "1.3.9", false},   // the beta channel does not
        {false, "1.3.9", "1.3.9", false},
        {true, "1.3.9-beta.1", "1.3.9-beta.1", false},
        {false, "1.3.9", "1.4.0-beta.1", true},
        {false, "1.3.9", "1.3.10", true},
        {false, "1.3.9+1", "1.3.9+2", true},        // the build part breaks a tie
        {false, "1.3.9+2", "1.3.9+1", false},
        {true, "1.4.0-beta.2", "1.4.0-beta.2+7", true},
    };
    // Both strings of a row must be ones parse_version accepts, since its result is dereferenced
    // directly.
    for (const auto& c : cases)
        EXPECT_EQ(accept_release(c.leave_prerelease, *plugin::parse_version(c.running),
                                 *plugin::parse_version(c.remote)),
                  c.accepted)
            << c.running << " -> " << c.remote << (c.leave_prerelease ? " (leaving pre-release)" : "");
}

// The install target is the AppImage this program runs from, never one whose
// variables it only inherited: a copy started from an AppImage'd terminal
// would otherwise replace the terminal's file with its own package.
TEST(RegisterPlugin, TakesAnAppImageOnlyWhenThisProgramRunsFromIt)
{
    std::error_code ec;
    // Resolves the link to the real test binary, whose folder then plays the mount the program
    // runs from.
    const auto program = std::filesystem::canonical("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    // A folder of its own, so the case holds wherever the tree was built (/tmp included).
    const ov::test::TempDir other_mount("other-image-mount");
    struct Case {
        const char* name;
        std::optional<std::string> appdir;
        bool taken;
    };
    const Case cases[] = {
        {"its own mount", program.parent_path().string(), true},
        {"another image's mount", other_mount.path().string(), false},
        {"no mount", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // APPIMAGE is the same in each case, so APPDIR alone decides. Both must be set before
        // register_plugin runs.
        const ov::test::ScopedEnv env({{"APPIMAGE", "/home/u/Applications/Terminal.AppImage"}, {"APPDIR", c.appdir}});
        ov::webview::Application application("com.orvane.register-test");
        register_plugin(application, "1.0.0", "test-key");
        ASSERT_TRUE(application.updater());
        EXPECT_EQ(application.updater()->options().install_target,
                  c.taken ? std::filesystem::path("/home/u/Applications/Terminal.AppImage") : std::filesystem::path())
            << c.name;
        EXPECT_EQ(application.updater()->options().config.at("pubkey"), "test-key") << c.name;
    }
}

TEST(FeedAddress, IsTheChannelsFileUnlessOverridden)
{
    EXPECT_TRUE(feed_address(false, std::nullopt).ends_with("/releases/orvane-latest.json"));
    EXPECT_TRUE(feed_address(true, std::nullopt).ends_with("/releases/orvane-beta.json"));
    EXPECT_TRUE(feed_address(false, std::nullopt).starts_with("https://"));
    EXPECT_EQ(feed_address(true, "https://127.0.0.1:9/feed.json"), "https://127.0.0.1:9/feed.json");
}

TEST(DownloadProgress, ReportsEachWholePercentOnceAndNothingWithoutALength)
{
    DownloadProgress with_length;
    std::vector<unsigned> reported;
    // 400 steps of 1 out of 400 pass through 101 whole percents, 0 to 100, so the other 299 steps
    // must return nothing.
    for (int i = 0; i < 400; ++i)
        if (auto percent = with_length.add(1, 400))
            reported.push_back(*percent);
    ASSERT_EQ(reported.size(), 101u);
    for (unsigned i = 0; i < reported.size(); ++i)
        EXPECT_EQ(reported[i], i);

    DownloadProgress without_length;
    // A length of 0 counts as unknown, the same as none, as no share can be worked out from it.
    EXPECT_FALSE(without_length.add(1000, std::nullopt));
    EXPECT_FALSE(without_length.add(1000, 0));
}

TEST(DescribeUpdateError, GivesTheShortReasonOfEachKind)
{
    using Kind = plugin::UpdaterErrorKind;
    // Io and Http take their wording from the nested error, while Network, Signature and Other
    // give a fixed text: the detail and the exact signature fault do not reach the result.
    const std::pair<plugin::UpdaterError, const char*> cases[] = {
        {{.kind = Kind::Io, .io = std::make_error_code(std::errc::permission_denied)}, "file error: permission denied"},
        {{.kind = Kind::Http, .http = ov::backend::HttpError{.kind = ov::backend::HttpErrorKind::Timeout}}, "timeout"},
        {{.kind = Kind::Http, .http = ov::backend::HttpError{.kind = ov::backend::HttpErrorKind::Tls}}, "tls"},
        {{.kind = Kind::Network, .detail = "the package download answered HTTP 404"}, "network"},
        {{.kind = Kind::Signature, .signature = plugin::SignatureFault::WrongVersion}, "signature invalid"},
        {{.kind = Kind::Other, .detail = "the release feed address is not https"}, "other"},
    };
    for (const auto& [error, reason] : cases)
        EXPECT_EQ(describe_update_error(error), reason);
}

} // namespace
} // namespace ov::app::updater
