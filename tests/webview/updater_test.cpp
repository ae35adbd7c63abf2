#include "core/config/unprivileged_child.hpp"
#include "support/deep_json.hpp"
#include "support/files.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"
#include "webview/updater/feed.hpp"
#include "webview/updater/installer.hpp"
#include "webview/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace ov::webview::updater {
namespace {

namespace fs = std::filesystem;
using ov::test::Delivery;
using ov::test::read_file;
using ov::test::write_file;

constexpr const char* kRunning = "1.6.5";
constexpr const char* kRemote = "1.7.0";

std::vector<std::uint8_t> as_bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

class UpdaterPluginTest : public ::testing::Test {
protected:
    UpdaterPluginTest()
    {
        write_file(package_file(), package);
        write_file(installed(), "old image");
        fs::permissions(installed(), fs::perms(0755));
    }

    fs::path package_file() const { return dir.path() / "Orvane.AppImage"; }
    fs::path installed() const { return dir.path() / "installed" / "Orvane.AppImage"; }

    // The feed names `version`, its package at /package is `served`, signed as `signature`.
    void publish(const std::string& signature, std::string served, Delivery delivery = Delivery::WithLength,
                 const std::string& version = kRemote)
    {
        server.serve("/feed.json",
                     ov::test::release_feed(version, std::string(current_platform()), server.url("/package"), signature),
                     Delivery::WithLength, "application/json");
        server.serve("/package", std::move(served), delivery);
    }

    UpdaterPlugin plugin() const
    {
        return UpdaterPlugin(PluginOptions{
            .config = {{"pubkey", ours.public_key_base64()}, {"endpoints", nlohmann::ordered_json::array()}},
            .current_version = kRunning,
            .install_target = installed(),
            .ca_file = server.ca_file(),
        });
    }

    Updater updater() const
    {
        auto built = plugin().builder().endpoints({server.url("/feed.json")}).build();
        EXPECT_TRUE(built) << built.error().detail;
        return *built;
    }

    Update found() const
    {
        auto checked = updater().check();
        EXPECT_TRUE(checked && *checked) << (checked ? "no update" : checked.error().detail);
        return checked && *checked ? **checked : Update{};
    }

    ov::test::TempDir dir{"orvane-updater"};
    bool made_folder = fs::create_directories(dir.path() / "installed");
    std::string package = ov::test::package_bytes(200 * 1024 + 17);
    ov::test::SigningKey ours{dir.path() / "ours"};
    ov::test::ReleaseServer server;
};

TEST_F(UpdaterPluginTest, SignedPackageIsFoundDownloadedAndVerified)
{
    publish(ours.sign(package_file(), "version:1.7.0 file:Orvane.AppImage"), package);
    const Update update = found();
    EXPECT_EQ(update.version, kRemote);
    EXPECT_EQ(update.current_version, kRunning);
    EXPECT_EQ(update.download_url, server.url("/package"));
    auto bytes = updater().download(update, {}, {});
    ASSERT_TRUE(bytes) << bytes.error().detail;
    EXPECT_EQ(*bytes, as_bytes(package));
}

struct RejectedPackage {
    const char* name;
    UpdaterErrorKind kind;
    std::optional<SignatureFault> fault;
};

class RejectedPackages : public UpdaterPluginTest, public ::testing::WithParamInterface<RejectedPackage> {
protected:
    void publish_case(std::string_view name)
    {
        const auto good = [&] { return ours.sign(package_file(), "version:1.7.0"); };
        if (name == "Tampered") {
            std::string tampered = package;
            tampered[tampered.size() / 2] ^= 0x01;
            publish(good(), tampered);
        } else if (name == "OtherKey") {
            ov::test::SigningKey other(dir.path() / "other");
            publish(other.sign(package_file(), "version:1.7.0"), package);
        } else if (name == "OlderVersionSigned") {
            publish(ours.sign(package_file(), "version:1.6.0"), package);
        } else if (name == "NoVersionSigned") {
            publish(ours.sign(package_file(), "timestamp:1700000000"), package);
        } else if (name == "TrustedCommentRewritten") {
            // The version of an older signed package swapped in, without its global signature.
            (void)ours.sign(package_file(), "version:1.6.0");
            auto text = read_file(package_file().string() + ".minisig");
            text.replace(text.find("version:1.6.0"), 13, "version:1.7.0");
            publish(ov::test::base64(text), package);
        } else if (name == "LegacySigned") {
            publish(ours.sign(package_file(), "version:1.7.0", /*legacy=*/true), package);
        } else if (name == "HashServedUnderARelabelledSignature") {
            // A prehashed signature covers the hash, so the hash served as the
            // package with "ED" turned into the legacy "Ed" matches that signature.
            std::string hash(crypto_generichash_BYTES_MAX, '\0');
            crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                               reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr, 0);
            auto text = *decode_base64(good());
            const auto record_at = text.find('\n') + 1;
            const auto record_end = text.find('\n', record_at);
            auto record = *decode_base64(std::string_view(text).substr(record_at, record_end - record_at));
            ASSERT_TRUE(record.starts_with("ED"));
            record[1] = 'd';
            text.replace(record_at, record_end - record_at, ov::test::base64(record));
            publish(ov::test::base64(text), hash);
        } else if (name == "Truncated") {
            publish(good(), package, Delivery::Truncated);
        } else if (name == "Missing") {
            publish(good(), package);
            server.serve("/package", "", Delivery::WithLength);
            server.serve("/feed.json",
                         ov::test::release_feed(kRemote, std::string(current_platform()), server.url("/gone"), good()),
                         Delivery::WithLength, "application/json");
        }
    }
};

TEST_P(RejectedPackages, AreNotReturned)
{
    publish_case(GetParam().name);
    auto bytes = updater().download(found(), {}, {});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, GetParam().kind) << bytes.error().detail;
    EXPECT_EQ(bytes.error().signature, GetParam().fault) << bytes.error().detail;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedPackages,
    ::testing::Values(RejectedPackage{"Tampered", UpdaterErrorKind::Signature, SignatureFault::Mismatch},
                      RejectedPackage{"OtherKey", UpdaterErrorKind::Signature, SignatureFault::OtherKey},
                      RejectedPackage{"OlderVersionSigned", UpdaterErrorKind::Signature, SignatureFault::WrongVersion},
                      RejectedPackage{"NoVersionSigned", UpdaterErrorKind::Signature, SignatureFault::NoVersion},
                      RejectedPackage{"TrustedCommentRewritten", UpdaterErrorKind::Signature, SignatureFault::Mismatch},
                      RejectedPackage{"LegacySigned", UpdaterErrorKind::Signature, SignatureFault::Undecodable},
                      RejectedPackage{"HashServedUnderARelabelledSignature", UpdaterErrorKind::Signature,
                                      SignatureFault::Undecodable},
                      RejectedPackage{"Truncated", UpdaterErrorKind::Http, std::nullopt},
                      RejectedPackage{"Missing", UpdaterErrorKind::Network, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterPluginTest, TruncatedDownloadIsABodyFailure)
{
    publish(ours.sign(package_file(), "version:1.7.0"), package, Delivery::Truncated);
    auto bytes = updater().download(found(), {}, {});
    ASSERT_FALSE(bytes);
    ASSERT_TRUE(bytes.error().http);
    EXPECT_EQ(bytes.error().http->kind, ov::backend::HttpErrorKind::Body) << bytes.error().detail;
}

TEST_F(UpdaterPluginTest, ProgressCarriesTheContentLengthWhenTheServerSendsOne)
{
    for (const auto delivery : {Delivery::WithLength, Delivery::WithoutLength}) {
        publish(ours.sign(package_file(), "version:1.7.0"), package, delivery);
        std::size_t received = 0;
        std::vector<std::optional<std::uint64_t>> totals;
        bool finished = false;
        auto bytes = updater().download(
            found(),
            [&](std::size_t chunk, std::optional<std::uint64_t> total) {
                received += chunk;
                totals.push_back(total);
            },
            [&] { finished = true; });
        ASSERT_TRUE(bytes) << bytes.error().detail;
        EXPECT_TRUE(finished);
        EXPECT_EQ(received, package.size());
        EXPECT_GT(totals.size(), 1u);
        const std::optional<std::uint64_t> expected =
            delivery == Delivery::WithLength ? std::optional<std::uint64_t>(package.size()) : std::nullopt;
        for (const auto& total : totals)
            EXPECT_EQ(total, expected);
    }
}

TEST_F(UpdaterPluginTest, SameOrOlderReleaseIsNoUpdateUnderTheDefaultRule)
{
    for (const char* version : {"1.6.5", "1.6.4", "1.6.5-beta.1"}) {
        publish(ours.sign(package_file(), std::string("version:") + version), package, Delivery::WithLength, version);
        auto checked = updater().check();
        ASSERT_TRUE(checked) << checked.error().detail;
        EXPECT_FALSE(*checked) << version;
    }
}

TEST_F(UpdaterPluginTest, TheVersionRuleDecides)
{
    publish(ours.sign(package_file(), "version:1.6.4"), package, Delivery::WithLength, "1.6.4");
    auto built = plugin().builder().endpoints({server.url("/feed.json")})
                     .version_comparator([](const Version& current, const Version& remote) { return current != remote; })
                     .build();
    ASSERT_TRUE(built);
    auto checked = built->check();
    ASSERT_TRUE(checked && *checked);
    EXPECT_EQ((*checked)->version, "1.6.4");
}

TEST_F(UpdaterPluginTest, OnlyHttpsAddressesAreAccepted)
{
    auto plain_feed = plugin().builder().endpoints({"http://127.0.0.1:9/feed.json"}).build();
    ASSERT_FALSE(plain_feed);
    EXPECT_EQ(plain_feed.error().kind, UpdaterErrorKind::Other);

    server.serve("/feed.json",
                 ov::test::release_feed(kRemote, std::string(current_platform()), "http://127.0.0.1:9/package",
                                        ours.sign(package_file(), "version:1.7.0")),
                 Delivery::WithLength, "application/json");
    auto checked = updater().check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, UpdaterErrorKind::Other);
}

TEST_F(UpdaterPluginTest, FeedWithoutThisSystemsPackageFails)
{
    server.serve("/feed.json",
                 ov::test::release_feed(kRemote, "windows-x86_64", server.url("/package"),
                                        ours.sign(package_file(), "version:1.7.0")),
                 Delivery::WithLength, "application/json");
    auto checked = updater().check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, UpdaterErrorKind::Other);
}

TEST_F(UpdaterPluginTest, AFeedAnsweredOutside2xxIsANetworkFailure)
{
    // Nothing is served at the feed's address: the server answers 404.
    auto checked = updater().check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, UpdaterErrorKind::Network) << checked.error().detail;
}

TEST_F(UpdaterPluginTest, FeedFromAnUntrustedServerIsATlsFailure)
{
    auto options = plugin().options();
    options.ca_file.reset();
    auto built = UpdaterPlugin(options).builder().endpoints({server.url("/feed.json")}).build();
    ASSERT_TRUE(built);
    publish(ours.sign(package_file(), "version:1.7.0"), package);
    auto checked = built->check();
    ASSERT_FALSE(checked);
    ASSERT_TRUE(checked.error().http);
    EXPECT_EQ(checked.error().http->kind, ov::backend::HttpErrorKind::Tls);
}

TEST_F(UpdaterPluginTest, InstallReplacesTheAppImageWithAnExecutableFile)
{
    publish(ours.sign(package_file(), "version:1.7.0"), package);
    const Update update = found();
    auto bytes = updater().download(update, {}, {});
    ASSERT_TRUE(bytes);
    auto installed_now = updater().install(update, *bytes);
    ASSERT_TRUE(installed_now) << installed_now.error().detail;
    EXPECT_EQ(read_file(installed()), package);
    EXPECT_EQ(::access(installed().c_str(), X_OK), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdaterPluginTest, InstallWithoutAnAppImageFails)
{
    auto options = plugin().options();
    options.install_target.clear();
    auto built = UpdaterPlugin(options).builder().endpoints({server.url("/feed.json")}).build();
    ASSERT_TRUE(built);
    auto result = built->install(Update{}, as_bytes(package));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdaterErrorKind::Other);
}

TEST_F(UpdaterPluginTest, OnlyAnAppImageThisUserMayReplaceCanBeInstalled)
{
    auto options = plugin().options();
    options.install_target.clear();
    const auto folder_install = UpdaterPlugin(options).can_install();
    ASSERT_FALSE(folder_install);
    EXPECT_EQ(folder_install.error().kind, UpdaterErrorKind::Other);

    // AppImages in folders "nobody" can reach: the permission bits of their own folder decide.
    ov::test::TempDir apps{"orvane-apps"};
    ov::test::hand_over_to_unprivileged(apps.path());
    const auto appimage_in = [&](const char* folder) {
        const auto target = apps.make_dir(folder) / "Orvane.AppImage";
        write_file(target, "old image");
        fs::permissions(target.parent_path(), fs::perms(0755));
        return target;
    };
    const auto check = [](fs::path target) {
        return [target] {
            const auto possible = UpdaterPlugin(PluginOptions{.install_target = target}).can_install();
            if (possible)
                return 0;
            const bool denied =
                possible.error().kind == UpdaterErrorKind::Io && possible.error().io == std::errc::permission_denied;
            return denied ? 1 : 2;
        };
    };
    const auto others = appimage_in("others");
    EXPECT_EQ(ov::test::run_unprivileged(check(others)), ::getuid() == 0 ? 1 : 0) << "a folder the user cannot write";
    const auto own = appimage_in("own");
    ov::test::hand_over_to_unprivileged(own.parent_path());
    EXPECT_EQ(ov::test::run_unprivileged(check(own)), 0) << "the user's own folder";

    fs::remove(installed());
    const auto missing = plugin().can_install();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, UpdaterErrorKind::Io);
}

TEST(ReplaceFile, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    ov::test::TempDir dir("orvane-replace");
    const fs::path target = dir.path() / "Orvane.AppImage";
    write_file(target, "old image");
    // A file-size limit makes the write fail part way, as a full disk would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = replace_file(target, as_bytes(ov::test::package_bytes(64 * 1024)));
        ::_exit(!result && result.error() == std::errc::file_too_large ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(target), "old image");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, MissingTargetIsAFileError)
{
    ov::test::TempDir dir("orvane-replace");
    auto result = replace_file(dir.path() / "absent", as_bytes("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

struct Ordering {
    const char* lower;
    const char* higher;
};

TEST(Versions, OrderBySemanticVersioningThenBuild)
{
    const Ordering cases[] = {
        {"1.6.5", "1.6.6"},          {"1.6.5", "1.7.0"},          {"1.9.0", "1.10.0"},
        {"1.4.0-beta.2", "1.4.0"},   {"1.4.0-alpha", "1.4.0-beta"}, {"1.4.0-beta.2", "1.4.0-beta.11"},
        {"1.4.0-beta", "1.4.0-beta.1"}, {"1.4.0-1", "1.4.0-alpha"}, {"1.4.0", "1.4.0+build.2"},
        {"1.4.0+build.2", "1.4.0+build.10"},
    };
    for (const auto& [lower, higher] : cases) {
        const auto a = parse_version(lower);
        const auto b = parse_version(higher);
        ASSERT_TRUE(a && b) << lower << " " << higher;
        EXPECT_TRUE(compare_with_build(*a, *b) < 0) << lower << " < " << higher;
        EXPECT_TRUE(compare_with_build(*b, *a) > 0) << higher << " > " << lower;
    }
    EXPECT_TRUE(compare_precedence(*parse_version("1.4.0+a"), *parse_version("1.4.0+b")) == 0);
}

TEST(Versions, MalformedTextsAreRefused)
{
    for (const char* text : {"", "1.6", "1.6.5.1", "01.6.5", "1.6.5-", "1.6.5-beta..1", "1.6.5-01", "1.6.x", "1.6.5+"})
        EXPECT_FALSE(parse_version(text)) << text;
    EXPECT_EQ(parse_version("v1.6.5-beta.2+7")->to_string(), "1.6.5-beta.2+7");
}

TEST(ReleaseFeed, AFeedNestedPastTheLimitIsRefusedWhateverItsOtherMembers)
{
    const auto feed = [](const std::string& notes) {
        return R"({"version":"1.7.0","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"c2ln"}},"notes":)" +
               notes + "}";
    };
    ASSERT_TRUE(parse_feed(feed(R"("fine")")));
    const auto deep = parse_feed(feed(ov::test::nested_arrays(100'000)));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "the release feed is nested too deeply");
}

TEST(TrustedComment, NamesExactlyOneVersion)
{
    EXPECT_EQ(signed_version("version:1.7.0").value_or(""), "1.7.0");
    EXPECT_EQ(signed_version("timestamp:1\tversion:1.7.0\tfile:x").value_or(""), "1.7.0");
    EXPECT_FALSE(signed_version("timestamp:1 file:x"));
    EXPECT_FALSE(signed_version("version:1.7.0 version:1.6.0"));
    EXPECT_FALSE(signed_version("version:"));
}

} // namespace
} // namespace ov::webview::updater
