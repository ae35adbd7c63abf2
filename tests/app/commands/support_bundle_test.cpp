#include "app/commands/support_bundle.hpp"
#include "core/log/log.hpp"
#include "platform/system/os_info.hpp"

#include "support/env_map.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::log::Level;

// 2025-06-01T09:30:05.123Z
const auto kBundleTime = std::chrono::system_clock::time_point(1748770205123ms);

struct ZipContent {
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    std::vector<zip_uint16_t> methods;
};

ZipContent read_zip(const fs::path& path)
{
    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
    if (!archive)
        throw std::runtime_error("not a ZIP: " + path.string());
    ZipContent out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive.get(), i, 0, &stat);
        std::string bytes(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive.get(), i, 0);
        zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
        out.names.emplace_back(stat.name);
        out.bytes.push_back(std::move(bytes));
        out.methods.push_back(stat.comp_method);
    }
    return out;
}

class SupportBundleTest : public ::testing::Test {
protected:
    ov::test::TempDir dir;
    fs::path logs = dir.make_dir("orvane");
    fs::path root = dir.make_dir("root");
    ov::test::EnvMap env{{"LANG", "en_US.UTF-8"}};
    std::vector<fs::path> revealed;
    SupportBundleContext context{
        .log_folder = logs,
        .session_type = "wayland",
        .app_version = "1.4.2",
        .env = ov::test::env_lookup(env),
        .system_root = root,
        .now = [] { return kBundleTime; },
        .kernel_release = [] { return std::string("6.1.0-test"); },
        .reveal = [this](const fs::path& path) -> std::expected<void, std::string> {
            revealed.push_back(path);
            return {};
        },
    };

    fs::path support() const { return logs / "support"; }
};

TEST_F(SupportBundleTest, HoldsTheLogsInRotationOrderThenTheSummary)
{
    for (const char* name : {"diagnostics.log.10", "diagnostics.log", "diagnostics.log.2", "diagnostics.log.1"})
        ov::test::write_file(logs / name, std::string("lines of ") + name);
    // Look-alikes that are not log files.
    for (const char* name : {"diagnostics.log.bak", "diagnostics.log.1.gz", "diagnostics.log.", "running.json"})
        ov::test::write_file(logs / name, "no");
    fs::create_directory(logs / "diagnostics.log.3");
    fs::create_symlink(logs / "diagnostics.log", logs / "diagnostics.log.4");
    fs::create_directories(root / "etc");
    fs::create_symlink("/usr/share/zoneinfo/America/New_York", root / "etc/localtime");

    auto reply = create_diagnostics_support_bundle(context, Json::object());
    ASSERT_TRUE(reply);
    const auto archive = support() / "orvane-diagnostics-20250601T093005Z.zip";
    EXPECT_EQ(reply->dump(), Json({{"success", true},
                                   {"archivePath", archive.string()},
                                   {"archiveName", "orvane-diagnostics-20250601T093005Z.zip"},
                                   {"appVersion", "1.4.2"},
                                   {"platform", "linux"}})
                                 .dump());
    EXPECT_EQ(revealed, std::vector{fs::canonical(archive)});

    const auto zip = read_zip(archive);
    const std::vector<std::string> order = {"diagnostics.log", "diagnostics.log.1", "diagnostics.log.2",
                                            "diagnostics.log.10", "support-summary.json"};
    EXPECT_EQ(zip.names, order);
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        EXPECT_EQ(zip.bytes[i], "lines of " + order[i]);
    for (auto method : zip.methods)
        EXPECT_EQ(method, ZIP_CM_DEFLATE);

    // The processor family is the build target's, whichever machine builds the tests.
    EXPECT_EQ(zip.bytes.back(), R"({
  "bundleVersion": 1,
  "generatedAt": "2025-06-01T09:30:05.123Z",
  "appVersion": "1.4.2",
  "platform": "linux",
  "arch": ")" + std::string(ov::platform::system::build_target_arch()) +
                                    R"(",
  "osRelease": "6.1.0-test",
  "locale": "en-US",
  "timezone": "America/New_York",
  "sessionType": "wayland",
  "includedFiles": [
    "diagnostics.log",
    "diagnostics.log.1",
    "diagnostics.log.2",
    "diagnostics.log.10",
    "support-summary.json"
  ]
})");
    // The bundle carries the logs: only the user may read it.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(support()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(std::distance(fs::directory_iterator(support()), fs::directory_iterator()), 1);
}

TEST_F(SupportBundleTest, MissingSourcesGiveNullsAndAnEmptyRelease)
{
    ov::test::write_file(logs / "diagnostics.log", "x");
    env.clear();
    context.session_type.clear();
    context.kernel_release = [] { return std::string(); };
    auto bundle = build_support_bundle(context);
    ASSERT_TRUE(bundle);
    const auto summary = Json::parse(read_zip(bundle->archive_path).bytes.back());
    EXPECT_EQ(summary["osRelease"], "");
    EXPECT_TRUE(summary["locale"].is_null());
    EXPECT_TRUE(summary["timezone"].is_null());
    EXPECT_TRUE(summary["sessionType"].is_null());
    EXPECT_EQ(summary["includedFiles"], Json({"diagnostics.log", "support-summary.json"}));
}

TEST_F(SupportBundleTest, WithoutLogsNothingIsCreated)
{
    ov::log::Capture log;
    auto reply = create_diagnostics_support_bundle(context, Json::object());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->dump(), Json({{"success", false}, {"error", "No diagnostics logs are available yet."}}).dump());
    EXPECT_TRUE(log.contains(Level::Error, "Support bundle could not be created (entity not found) [E-SYS-01]"));
    EXPECT_FALSE(fs::exists(support()));
    EXPECT_TRUE(revealed.empty());
}

TEST_F(SupportBundleTest, AMissingLogFolderFailsWithTheSystemsText)
{
    context.log_folder = dir.path() / "gone";
    auto reply = create_diagnostics_support_bundle(context, Json::object());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("success"), false);
    EXPECT_EQ(reply->at("error"), "No such file or directory (os error 2)");
}

TEST_F(SupportBundleTest, ASecondBundleInTheSameSecondReplacesTheFirst)
{
    ov::test::write_file(logs / "diagnostics.log", "first");
    ASSERT_TRUE(build_support_bundle(context));
    ov::test::write_file(logs / "diagnostics.log", "second");
    auto bundle = build_support_bundle(context);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(std::distance(fs::directory_iterator(support()), fs::directory_iterator()), 1);
    EXPECT_EQ(read_zip(bundle->archive_path).bytes.front(), "second");
}

TEST_F(SupportBundleTest, AnUnreadableLogLeavesNoZip)
{
    ov::test::write_file(logs / "diagnostics.log", "x");
    ov::test::write_file(logs / "diagnostics.log.1", "y");
    // Root reads every file, so the builder runs as an ordinary user in a child.
    const auto user = ov::test::UnprivilegedUser::nobody();
    user.hand_over(dir.path());
    fs::permissions(logs / "diagnostics.log.1", fs::perms::none);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(2);
        auto bundle = build_support_bundle(context);
        const bool as_expected = !bundle && bundle.error().text == "Permission denied (os error 13)" &&
                                 bundle.error().kind == "permission denied" &&
                                 (!fs::exists(support()) || fs::is_empty(support()));
        ::_exit(as_expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SupportBundleTest, AFailedRevealStillSucceeds)
{
    ov::test::write_file(logs / "diagnostics.log", "x");
    context.reveal = [](const fs::path&) -> std::expected<void, std::string> { return std::unexpected("no file manager"); };
    ov::log::Capture log;
    auto reply = create_diagnostics_support_bundle(context, Json::object());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("success"), true);
    EXPECT_TRUE(log.contains(Level::Warn, "in the file manager: no file manager [E-CMD-02]"));
}

TEST(SupportLocale, ComesFromTheFirstVariableThatIsSet)
{
    const std::pair<ov::test::EnvMap, std::optional<std::string>> cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, "en-US"},
        {{{"LANGUAGE", "de_DE:en"}, {"LANG", "en_US.UTF-8"}}, "de-DE"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "fr_FR"}, {"LANG", "en_US"}}, "fr-FR"},
        {{{"LC_MESSAGES", "sr_RS@latin"}}, "sr-RS"},
        {{{"LANG", "C.UTF-8"}}, "C"},
        {{{"LANGUAGE", ":en"}}, ""},
        {{}, std::nullopt},
    };
    for (const auto& [env, expected] : cases)
        EXPECT_EQ(preferred_locale(ov::test::env_lookup(env)), expected);
}

TEST(SupportTimezone, TriesTheLinkThenTheFileThenTheSystemConfig)
{
    struct Case {
        std::optional<std::string> link;
        std::optional<std::string> timezone_file;
        std::optional<std::string> system_config;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/usr/share/zoneinfo/America/New_York", "Europe/Paris\n", {}, "America/New_York"},
        {"../usr/share/zoneinfo/Asia/Tokyo", {}, {}, "Asia/Tokyo"},
        {"/opt/zones/Europe/Rome", "Europe/Paris\n", {}, "Europe/Paris"},
        {{}, "Europe/Paris\n", {}, "Europe/Paris"},
        {{}, "", {}, ""},
        {{}, {}, "config system\n\toption timezone 'CET-1'\n\toption zonename 'Europe/Berlin'\n", "'Europe/Berlin'"},
        {{}, {}, "config system\n\toption timezone UTC\nconfig other\n\toption zonename Nope\n", "UTC"},
        {{}, {}, "config system extra\n\toption zonename Nope\n", std::nullopt},
        {{}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        ov::test::TempDir root;
        fs::create_directories(root.path() / "etc/config");
        if (c.link)
            fs::create_symlink(*c.link, root.path() / "etc/localtime");
        else
            ov::test::write_file(root.path() / "etc/localtime", "TZif");
        if (c.timezone_file)
            ov::test::write_file(root.path() / "etc/timezone", *c.timezone_file);
        if (c.system_config)
            ov::test::write_file(root.path() / "etc/config/system", *c.system_config);
        EXPECT_EQ(system_timezone(root.path()), c.expected) << c.link.value_or("-") << " " << c.timezone_file.value_or("-");
    }
}

} // namespace
} // namespace ov::app::commands
