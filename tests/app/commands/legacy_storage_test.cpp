// The earlier generation's local storage, written by a fixture program the way
// its browser engine keeps it, read back through a copy.

#include "app/commands/storage.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using ov::test::read_file;
using namespace std::chrono_literals;

// Every file under a folder with its bytes, to compare before and after.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? read_file(entry.path()) : std::string("<not a file>");
    return files;
}

const std::vector<std::string> kPageKeys = {
    "transcriptionHistory",      "orvaneFirstRunVersion",  "orvaneFirstRunLeftovers",   "orvaneOnboardingWizardVersion",
    "orvaneShownHoldHotkeyHint", "orvaneShownHotkeyClash", "orvaneHistorySidebarWidth", "orvaneHistoryShowChanges",
};

class LegacyStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copies go to a temporary folder we can watch.
        const char* old = std::getenv("TMPDIR");
        saved_tmpdir_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", scratch_.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (saved_tmpdir_)
            ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    fs::path store() const { return product_.path() / "Local Storage" / "leveldb"; }

    void write_store(std::vector<std::string> options = {})
    {
        fs::create_directories(store().parent_path());
        std::vector<std::string> argv{LEGACY_STORAGE_FIXTURE, store().string()};
        argv.insert(argv.end(), options.begin(), options.end());
        const auto written = ov::test::run_program(argv);
        ASSERT_EQ(written.exit_code, 0) << written.output;
    }

    bool scratch_is_empty() const { return fs::is_empty(scratch_.path()); }

    ov::test::TempDir product_{"orvane-product"};
    ov::test::TempDir scratch_{"orvane-tmp"};
    std::optional<std::string> saved_tmpdir_;
};

TEST_F(LegacyStorage, StoredKeysComeBackDecodedAndTheStoreIsLeftByteForByte)
{
    write_store();
    const auto before = snapshot(store());
    auto names = kPageKeys;
    names.push_back("名前");
    names.push_back("transcriptionHistory"); // asked twice, answered once
    names.push_back("neverStored");

    const auto read = read_legacy_local_storage(product_.path(), names);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(*read);
    const LegacyValues expected = {
        {"orvaneFirstRunVersion", "stage-v1"},
        {"orvaneHistoryShowChanges", "Grüße 👋"},
        {"orvaneShownHoldHotkeyHint", ""},
        {"transcriptionHistory", R"([{"text":"café"}])"},
        {"名前", "yes"},
    };
    EXPECT_EQ(**read, expected) << "undecodable, empty and other origins' records are left out";

    EXPECT_EQ(snapshot(store()), before);
    EXPECT_TRUE(scratch_is_empty()) << "the copy is removed";
}

TEST_F(LegacyStorage, TheCommandAnswersAnObjectOrderedByNameOrNullWithoutAStore)
{
    EXPECT_EQ(legacy_local_storage(product_.path(), {{"keys", kPageKeys}}), Json(nullptr));
    fs::create_directories(product_.path() / "Local Storage");
    ov::test::write_file(store(), "a file where the store belongs");
    EXPECT_EQ(legacy_local_storage(product_.path(), {{"keys", kPageKeys}}), Json(nullptr));
    fs::remove(store());

    write_store();
    const auto reply =
        legacy_local_storage(product_.path(), {{"keys", {"transcriptionHistory", "orvaneFirstRunVersion"}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), R"({"orvaneFirstRunVersion":"stage-v1","transcriptionHistory":"[{\"text\":\"café\"}]"})");
    EXPECT_EQ(legacy_local_storage(product_.path(), {{"keys", Json::array()}}), Json::object());

    const auto missing = legacy_local_storage(product_.path(), Json::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("invalid args `keys` for command `legacy_local_storage`"), std::string::npos)
        << missing.error();
    EXPECT_FALSE(legacy_local_storage(product_.path(), {{"keys", {1, 2}}}));
}

TEST_F(LegacyStorage, ADamagedStoreFailsWithTheReadersTextAndIsNotRepaired)
{
    const std::pair<const char*, std::function<void()>> damages[] = {
        {"every manifest overwritten: the store's file list is gone",
         [&] {
             write_store();
             for (const auto& entry : fs::directory_iterator(store()))
                 if (entry.path().filename().string().starts_with("MANIFEST-"))
                     ov::test::write_file(entry.path(), std::string(200, '\x5A'));
         }},
        // LevelDB asserts on such a key, which would end the whole program,
        // unless the checksums keep the damaged record from being read.
        {"a table's first key too short to be one", [&] { write_store({"--damaged-table"}); }},
        // Without paranoid checks the reader drops a damaged log record and
        // answers from what is left, as if the entries had never been stored.
        {"a byte of the log's first record changed",
         [&] {
             write_store();
             for (const auto& entry : fs::directory_iterator(store()))
                 if (entry.path().extension() == ".log" && entry.file_size() > 0) {
                     auto bytes = read_file(entry.path());
                     bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
                     ov::test::write_file(entry.path(), bytes);
                 }
         }},
    };
    for (const auto& [damage, make] : damages) {
        fs::remove_all(store());
        make();
        const auto before = snapshot(store());

        const auto read = read_legacy_local_storage(product_.path(), kPageKeys);
        ASSERT_FALSE(read) << damage;
        EXPECT_TRUE(read.error().starts_with("Corruption: ")) << damage << ": " << read.error();
        EXPECT_EQ(snapshot(store()), before) << damage;
        EXPECT_TRUE(scratch_is_empty()) << damage;

        // The page's command fails with the same text, and the program goes on.
        const auto reply = legacy_local_storage(product_.path(), {{"keys", kPageKeys}});
        ASSERT_FALSE(reply) << damage;
        EXPECT_EQ(reply.error(), read.error()) << damage;
        EXPECT_TRUE(scratch_is_empty()) << damage;
    }
}

TEST_F(LegacyStorage, AStoreLargerThanTheLimitFailsAndLeavesNoCopy)
{
    write_store();
    std::size_t size = 0;
    for (const auto& entry : fs::directory_iterator(store()))
        if (entry.is_regular_file() && entry.path().filename() != "LOCK")
            size += entry.file_size();

    const auto read = read_legacy_local_storage(product_.path(), kPageKeys, size - 1);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the store holds more than " + std::to_string(size - 1) + " bytes");
    EXPECT_TRUE(scratch_is_empty());
    EXPECT_TRUE(read_legacy_local_storage(product_.path(), kPageKeys, size)) << "the limit itself is allowed";
}

TEST_F(LegacyStorage, AFolderWithoutADatabaseFailsAndGainsNoDatabase)
{
    fs::create_directories(store());
    ov::test::write_file(store() / "000003.log", "");
    const auto read = read_legacy_local_storage(product_.path(), kPageKeys);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("does not exist (create_if_missing is false)"), std::string::npos) << read.error();
    EXPECT_EQ(snapshot(store()), (std::map<std::string, std::string>{{"000003.log", ""}}));
    EXPECT_TRUE(scratch_is_empty());
}

TEST_F(LegacyStorage, AStoreItsProgramStillHoldsOpenIsReadFromTheCopy)
{
    fs::create_directories(store().parent_path());
    const auto output = scratch_.path() / ".." / (scratch_.path().filename().string() + "-fixture.out");
    ov::test::ChildProcess holder({.argv = {LEGACY_STORAGE_FIXTURE, store().string(), "--hold"}, .log_file = output});
    ASSERT_TRUE(ov::test::wait_until([&] { return read_file(output) == "ready\n"; }, 30s)) << read_file(output);
    const auto before = snapshot(store());
    ASSERT_TRUE(before.contains("LOCK"));

    const auto read = read_legacy_local_storage(product_.path(), {"orvaneFirstRunVersion"});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(**read, (LegacyValues{{"orvaneFirstRunVersion", "stage-v1"}}));
    EXPECT_EQ(snapshot(store()), before);
    holder.stop();
    fs::remove(output);
}

// A link inside the store is not followed into the copy.
TEST_F(LegacyStorage, LinksInTheStoreAreNotCopied)
{
    write_store();
    const auto outside = product_.path() / "outside.txt";
    ov::test::write_file(outside, "not part of the store");
    fs::create_symlink(outside, store() / "000099.ldb");
    const auto read = read_legacy_local_storage(product_.path(), {"orvaneFirstRunVersion"});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(**read, (LegacyValues{{"orvaneFirstRunVersion", "stage-v1"}}));
}

TEST(LegacyRecords, KeysAndValuesUseTheEnginesTwoEncodings)
{
    using namespace std::string_literals;
    EXPECT_EQ(legacy_record_key(""), "_file://\0\x01"s);
    EXPECT_EQ(legacy_record_key("é"), "_file://\0\x01\xE9"s);
    EXPECT_EQ(legacy_record_key("Ā"), "_file://\0\x00\x00\x01"s);
    EXPECT_EQ(legacy_record_key("😀"), "_file://\0\x00\x3D\xD8\x00\xDE"s);

    const std::pair<std::string, std::optional<std::string>> values[] = {
        {"\x01"s, ""},
        {"\x01\xFF"s, "ÿ"},
        {"\x00"s, ""},
        {"\x00\x41\x00"s, "A"},
        {"\x00\x00\xDC"s, std::nullopt}, // a lone low surrogate
        {"\x00\x41"s, std::nullopt},     // odd
        {""s, std::nullopt},
        {"\x05x"s, std::nullopt},
    };
    for (const auto& [bytes, text] : values)
        EXPECT_EQ(decode_legacy_value(bytes), text) << testing::PrintToString(bytes);
}

} // namespace
} // namespace ov::app::commands
