/*
 * Checks the fallback file on its own, then its move into a keyring, and finally SavedSignInStore,
 * which chooses between the two on each operation. The file maps storage keys to session text, or
 * to null for a sign-out, and a move turns such a null into a removal from the keyring.
 * MemorySecrets plays the keyring, and the fixture's status decides whether the store may use it.
 * Since saving returns nothing, failures are recognised by the codes in the captured log and by
 * what remains on disk.
 */
#include "backend/fallback_file.hpp"
#include "backend/session_store.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"
#include "memory_secrets.hpp"
#include "support/deep_json.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace ov::backend {
namespace {

namespace fs = std::filesystem;
using ov::log::Level;

constexpr const char* kProductionKey = "orvane.supabase.auth.token.prod";
constexpr const char* kOtherKey = "orvane.supabase.auth.token.dev";

// Derives each text field that tells users apart from the name, so sessions of different users
// never compare equal.
Session session_of(const std::string& user)
{
    return Session{"access-" + user, "refresh-" + user, 1'900'000'000, User{user, user + "@example.com", "c", "u"}};
}

mode_t mode_of(const fs::path& path)
{
    // lstat looks at the path itself, so a symbolic link would show its own mode and not that of
    // its target.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(FallbackFile, IsWrittenCompactInKeyOrderWithJsonEscapes)
{
    // Listed out of order on purpose of the expected text: the output is sorted by key, with the
    // odd key first because k comes before o, and dev before prod.
    const FallbackMap map{
        {kProductionKey, std::string("{\"a\":\"x\"}")},
        {kOtherKey, std::nullopt},
        {"k\x01\n\"\\", std::string("\xc3\xa9\t")},
    };
    EXPECT_EQ(serialize_fallback_file(map),
              "{\"k\\u0001\\n\\\"\\\\\":\"\xc3\xa9\\t\",\"orvane.supabase.auth.token.dev\":null,"
              "\"orvane.supabase.auth.token.prod\":\"{\\\"a\\\":\\\"x\\\"}\"}");
    EXPECT_EQ(serialize_fallback_file({}), "{}");
    // The round trip keeps a null entry distinct from an absent key, which is what lets a sign-out
    // be recorded.
    EXPECT_EQ(parse_fallback_file(serialize_fallback_file(map)), map);
}

TEST(FallbackFile, ReadingKeepsTextAndNullMembersOnly)
{
    struct Case {
        const char* bytes;
        std::optional<FallbackMap> expected;
        bool corrupt_logged;
    };
    // Members of other types are skipped without making the file corrupt, and of two equal keys
    // the last one counts. A root that is not an object, text that breaks off and a byte that is
    // not valid UTF-8 each spoil the whole file, which gives no map and a warning.
    const Case cases[] = {
        {R"({"a":"1","b":null,"c":3,"d":{"x":1},"e":[1]})", FallbackMap{{"a", "1"}, {"b", std::nullopt}}, false},
        {R"({"a":"first","a":"last"})", FallbackMap{{"a", "last"}}, false},
        {"[1,2]", std::nullopt, true},
        {"42", std::nullopt, true},
        {"null", std::nullopt, true},
        {"{\"a\":", std::nullopt, true},
        {"{\"a\":\"\xff\"}", std::nullopt, true},
    };
    for (const auto& c : cases) {
        ov::log::Capture capture;
        EXPECT_EQ(parse_fallback_file(c.bytes), c.expected) << c.bytes;
        EXPECT_EQ(capture.contains(Level::Warn, "[E-AUTH-14]"), c.corrupt_logged) << c.bytes;
    }
}

TEST(FallbackFile, IsPrivateInAPrivateFolderAndReplacesAStaleTemporaryFile)
{
    test::TempDir dir;
    const fs::path folder = dir.path() / "data";
    fs::create_directories(folder);
    // Opens the folder to everyone first, so the 0700 found later can only come from the write.
    fs::permissions(folder, fs::perms::all);
    const fs::path path = folder / kFallbackFileName;
    // A leftover from an interrupted write, with other content and a wider mode. Neither may show
    // in the finished file.
    test::write_file(fs::path(path.native() + ".tmp"), "stale");
    ::chmod((path.native() + ".tmp").c_str(), 0644);

    ASSERT_TRUE(write_fallback_file(path, {{kProductionKey, "text"}}));
    EXPECT_EQ(test::read_file(path), R"({"orvane.supabase.auth.token.prod":"text"})");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_FALSE(fs::exists(path.native() + ".tmp"));

    ::chmod(path.c_str(), 0644);
    // Now the file exists and is readable by others; replacing it has to bring the mode back to
    // 0600, not take over the old one.
    ASSERT_TRUE(write_fallback_file(path, {}));
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST(FallbackFile, RefusesALinkOrAnotherUsersFileInItsPlace)
{
    test::TempDir dir;
    const fs::path path = dir.path() / kFallbackFileName;
    const fs::path elsewhere = dir.path() / "elsewhere.json";
    test::write_file(elsewhere, "keep");
    // Writing through this link would change a file outside the agreed place, so the write must
    // fail.
    fs::create_symlink(elsewhere, path);
    {
        ov::log::Capture capture;
        EXPECT_FALSE(write_fallback_file(path, {{kProductionKey, "text"}}));
        EXPECT_TRUE(capture.contains(Level::Warn, "[E-AUTH-15]"));
    }
    EXPECT_EQ(test::read_file(elsewhere), "keep");
    // The link is left as it was too: the refusal does not remove what stands in the way.
    EXPECT_TRUE(fs::is_symlink(path));

    if (::geteuid() == 0) {   // only root can hand a file to another user
        fs::remove(path);
        test::write_file(path, "{}");
        // Any ID but the test's own 0 makes the file belong to somebody else.
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(write_fallback_file(path, {{kProductionKey, "text"}}));
        EXPECT_EQ(test::read_file(path), "{}");
    }
}

TEST(FallbackMigration, MovesEveryEntryReadsItBackAndDeletesTheFile)
{
    test::TempDir dir;
    const fs::path path = dir.path() / kFallbackFileName;
    MemorySecrets secrets;
    // An older entry under the key that the file marks as signed out. It has to disappear, or the
    // move would bring a finished sign-in back.
    secrets.entries[kOtherKey] = "old";
    test::write_file(path, R"({"orvane.supabase.auth.token.dev":null,"orvane.supabase.auth.token.prod":"text"})");
    ov::log::Capture capture;
    EXPECT_TRUE(migrate_fallback_to_keyring(path, secrets));
    // Comparing the whole map checks both halves at once: the text was stored under prod, and the
    // null removed the entry under dev.
    EXPECT_EQ(secrets.entries, (std::map<std::string, std::string>{{kProductionKey, "text"}}));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(capture.contains(Level::Info, "Moved fallback sign-in storage into the system keyring (1 saved, 1 signed out)"));
}

TEST(FallbackMigration, StopsAndKeepsTheFileWhenTheKeyringFailsOrReadsBackOtherwise)
{
    struct Case {
        const char* name;
        std::optional<std::string> fail_set;
        std::optional<std::string> read_back;
        const char* reason;
    };
    // In the first row set itself fails, and its label appears in the log. In the second set
    // succeeds, but get answers "different" where "text" was written, so the move may not trust
    // the write.
    const Case cases[] = {
        {"refused write", "locked", std::nullopt, "(locked)"},
        {"other text read back", std::nullopt, "different", "(did not read back)"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path path = dir.path() / kFallbackFileName;
        const std::string bytes = R"({"orvane.supabase.auth.token.prod":"text"})";
        test::write_file(path, bytes);
        MemorySecrets secrets;
        secrets.fail_set = c.fail_set;
        secrets.read_back_override = c.read_back;
        ov::log::Capture capture;
        EXPECT_FALSE(migrate_fallback_to_keyring(path, secrets)) << c.name;
        // The file must remain byte for byte, since after a failed move it is the one copy known
        // to hold the sign-in.
        EXPECT_EQ(test::read_file(path), bytes) << c.name;
        EXPECT_TRUE(capture.contains(Level::Warn, c.reason)) << c.name;
        EXPECT_TRUE(capture.contains(Level::Warn, "[E-AUTH-20]")) << c.name;
    }
}

TEST(FallbackMigration, ACorruptFileIsKeptAsideAndAnEmptyOneMovesNothing)
{
    // The first three are not usable as a map, while the last is valid but has no entries. All
    // four count as done, since nothing is left to move.
    for (const std::string bytes : {"not json", "[]", "\"text\"", "{}"}) {
        test::TempDir dir;
        const fs::path path = dir.path() / kFallbackFileName;
        const fs::path aside = dir.path() / "supabase-session-v1.corrupted.json";
        test::write_file(path, bytes);
        MemorySecrets secrets;
        EXPECT_TRUE(migrate_fallback_to_keyring(path, secrets)) << bytes;
        EXPECT_FALSE(fs::exists(path)) << bytes;
        EXPECT_EQ(secrets.writes, 0) << bytes;
        // Only the unusable files are put aside. The empty object is simply deleted, as there is
        // nothing in it to keep.
        EXPECT_EQ(fs::exists(aside), bytes != "{}") << bytes;
        if (fs::exists(aside)) {
            EXPECT_EQ(test::read_file(aside), bytes);
            // A damaged file may still contain tokens, so the copy is as private as the original.
            EXPECT_EQ(mode_of(aside), 0600u);
        }
    }
}

TEST(FallbackFile, NestingPastTheLimitIsCorrupt)
{
    const auto file_nested = [](std::size_t depth) {
        // The root object is one level, so the arrays supply the rest: a depth of 5 would mean 4
        // arrays.
        return R"({"orvane.supabase.auth.token.prod":"text","x":)" + test::nested_arrays(depth - 1) + "}";
    };
    const struct {
        std::size_t depth;
        std::optional<FallbackMap> read;
    } cases[] = {
        {json::kMaxDepth, FallbackMap{{kProductionKey, "text"}}},
        {json::kMaxDepth + 1, std::nullopt},
        {60'000, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_fallback_file(file_nested(c.depth)), c.read) << c.depth;
}

TEST(FallbackFile, AFileOverTheSizeLimitIsUnreadable)
{
    test::TempDir dir;
    const fs::path path = dir.path() / kFallbackFileName;
    // Valid JSON followed by 2 MiB of spaces, so nothing but the size can be the reason for
    // refusing it.
    test::write_file(path, R"({"orvane.supabase.auth.token.prod":"text"})" + std::string(2 * 1024 * 1024, ' '));
    ov::log::Capture capture;
    EXPECT_EQ(read_fallback_file(path), std::nullopt);
    EXPECT_TRUE(capture.contains(Level::Warn, "Could not read fallback sign-in storage (file too large) [E-AUTH-13]"));
}

TEST(KeyringLabels, TheKindGivesTheLabelWhateverTheMessageSays)
{
    struct Case {
        KeyringError error;
        const char* label;
    };
    // The messages are chosen to mislead: several speak of locks under another kind. Matching on
    // the text would label "Failed to lock the bus: locked out" as locked, while its kind makes it
    // unavailable.
    const Case cases[] = {
        {{KeyringError::Kind::Locked, "Cannot create an item in a Locked collection"}, "locked"},
        {{KeyringError::Kind::Locked, "the default collection is locked"}, "locked"},
        {{KeyringError::Kind::Platform, "The name is not activatable"}, "unavailable"},
        {{KeyringError::Kind::Platform, "Failed to lock the bus: locked out"}, "unavailable"},
        {{KeyringError::Kind::NoAccess, "Access denied"}, "no access"},
        {{KeyringError::Kind::NoAccess, "Rejected send message, the policy is locked down"}, "no access"},
        {{KeyringError::Kind::Other, "the item is locked"}, "other"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyring_status_label(c.error), c.label) << c.error.message;
}

// The storage rules over an in-memory keyring whose availability the test decides.
class SavedSignInStoreTest : public ::testing::Test {
protected:
    // The check reads status through the fixture, so a test can change the keyring's state after
    // the store has been made.
    std::shared_ptr<SavedSignInStore> make_store()
    {
        return std::make_shared<SavedSignInStore>(SavedSignInOptions{
            .data_dir = dir.path() / "data",
            .storage_key = kProductionKey,
            .secrets = secrets,
            .check_keyring =
                [this](std::atomic<bool>&) {
                    ++checks;
                    return status.load();
                },
        });
    }

    fs::path file() const { return dir.path() / "data" / kFallbackFileName; }
    // Counts the records that begin with the status prefix, adding one for each match, to show
    // whether the state is logged once or at every look.
    int status_lines(const ov::log::Capture& capture) const
    {
        int n = 0;
        for (const auto& record : capture.records())
            n += record.message.starts_with("Linux keyring: ");
        return n;
    }

    test::TempDir dir;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    // Tests start with a usable keyring unless they set another status before the first operation.
    std::atomic<KeyringStatus> status{KeyringStatus::Unlocked};
    std::atomic<int> checks{0};
};

TEST_F(SavedSignInStoreTest, UsableKeyringTakesTheSignInAndIsCheckedOnce)
{
    auto store = make_store();
    ov::log::Capture capture;
    store->save_session(session_of("u1"));
    store->save_session(session_of("u2"));
    EXPECT_EQ(secrets->entries.at(kProductionKey), write_session(session_of("u2")));
    EXPECT_FALSE(fs::exists(file()));
    // Once the keyring was found unlocked the store keeps that answer, so the second save does not
    // check again.
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(store->keyring_ready());
    EXPECT_EQ(status_lines(capture), 1);
    EXPECT_TRUE(capture.contains(Level::Info, "Linux keyring: unlocked ("));

    // With a usable keyring a sign-out deletes the entry itself, and no null marker has to be left
    // in a file.
    store->save_session(std::nullopt);
    EXPECT_TRUE(secrets->entries.empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SavedSignInStoreTest, UnusableKeyringKeepsTheSignInInThePrivateFile)
{
    status = KeyringStatus::Missing;
    auto store = make_store();
    ov::log::Capture capture;
    store->save_session(session_of("u1"));
    store->save_session(session_of("u1"));
    // Compares exact bytes, so saving the same session twice leaves one entry and nothing else.
    EXPECT_EQ(test::read_file(file()), serialize_fallback_file({{kProductionKey, write_session(session_of("u1"))}}));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(secrets->writes, 0);
    EXPECT_EQ(checks, 2);   // every operation looks again
    // The state is looked up at both saves but logged once, as it did not change.
    EXPECT_EQ(status_lines(capture), 1);
    EXPECT_EQ(store->load_session(), session_of("u1"));

    // A sign-out marks the key, leaving other environments' entries alone.
    FallbackMap both = *read_fallback_file(file());
    both[kOtherKey] = "other";
    ASSERT_TRUE(write_fallback_file(file(), both));
    store->save_session(std::nullopt);
    // The write starts from what the file already holds: its own key turns to null and the other
    // key keeps its text.
    EXPECT_EQ(*read_fallback_file(file()), (FallbackMap{{kProductionKey, std::nullopt}, {kOtherKey, "other"}}));
    EXPECT_EQ(store->load_session(), std::nullopt);
}

TEST_F(SavedSignInStoreTest, ADamagedFileIsKeptAsideOnceBeforeASaveReplacesIt)
{
    status = KeyringStatus::Missing;
    // Two entries and one stray byte at the end.
    const std::string damaged = serialize_fallback_file({{kProductionKey, "mine"}, {kOtherKey, "other"}}) + "x";
    fs::create_directories(file().parent_path());
    test::write_file(file(), damaged);
    const fs::path aside = file().parent_path() / "supabase-session-v1.corrupted.json";
    auto store = make_store();
    ov::log::Capture capture;
    store->save_session(session_of("u1"));
    store->save_session(session_of("u2"));
    // The other key's entry is not rescued from the damaged text; it lives on only in the copy put
    // aside.
    EXPECT_EQ(read_fallback_file(file()), (FallbackMap{{kProductionKey, write_session(session_of("u2"))}}));
    EXPECT_EQ(test::read_file(aside), damaged);
    EXPECT_EQ(mode_of(aside), 0600u);
    int kept = 0;
    for (const auto& record : capture.records())
        kept += record.message == "Kept the damaged fallback sign-in storage aside as supabase-session-v1.corrupted.json";
    // The first save replaced the damaged file with a valid one, so the second finds nothing to
    // put aside and cannot overwrite the kept copy.
    EXPECT_EQ(kept, 1);
}

TEST_F(SavedSignInStoreTest, AFailingKeyringWriteFallsBackToTheFile)
{
    auto store = make_store();
    // The status check still says Unlocked, so the store learns of the trouble only from the write
    // itself.
    secrets->fail_set = "locked";
    secrets->fail_remove = "no access";
    ov::log::Capture capture;
    store->save_session(session_of("u1"));
    EXPECT_TRUE(capture.contains(Level::Warn,
                                 "Could not save sign-in to the system keyring (locked); using fallback storage [E-AUTH-08]"));
    EXPECT_EQ(read_fallback_file(file()), (FallbackMap{{kProductionKey, write_session(session_of("u1"))}}));

    // The file now exists: the next operation tries to move it, fails, and uses the file.
    store->save_session(std::nullopt);
    EXPECT_TRUE(capture.contains(Level::Warn, "[E-AUTH-20]"));
    // The marker takes the place of the session that could not be moved, so the sign-out holds
    // even though the keyring refuses both operations.
    EXPECT_EQ(read_fallback_file(file()), (FallbackMap{{kProductionKey, std::nullopt}}));
}

TEST_F(SavedSignInStoreTest, NoStorageAtAllIsLoggedWithTheKeyringFlag)
{
    status = KeyringStatus::Locked;
    auto store = make_store();
    // A folder at this path makes the file write fail, and the locked keyring rules out the other
    // way.
    fs::create_directories(file());   // a folder where the file should be
    ov::log::Capture capture;
    store->save_session(session_of("u1"));
    EXPECT_TRUE(capture.contains(Level::Warn, "[E-AUTH-15]"));
    // The save returns normally even so; this error is the only sign that the session exists in
    // memory alone.
    EXPECT_TRUE(capture.contains(Level::Error, "Could not save sign-in to any storage (keyring available: false) [E-AUTH-09]"));
}

TEST_F(SavedSignInStoreTest, AKeyringThatBecomesUsableReceivesTheFileFirst)
{
    status = KeyringStatus::Locked;
    auto store = make_store();
    store->save_session(session_of("u1"));
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_FALSE(store->keyring_ready());

    status = KeyringStatus::Unlocked;
    // The file is moved before the keyring is read. In the other order this load would find an
    // empty keyring and report no sign-in.
    EXPECT_EQ(store->load_session(), session_of("u1"));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(secrets->entries.at(kProductionKey), write_session(session_of("u1")));
    EXPECT_TRUE(store->keyring_ready());
}

TEST_F(SavedSignInStoreTest, UnreadableKeyringEntryCountsAsNothingSaved)
{
    auto store = make_store();
    // Valid JSON, but the token is a number, so it cannot be read as a session.
    secrets->entries[kProductionKey] = "{\"access_token\":1}";
    EXPECT_EQ(store->load_session(), std::nullopt);
    secrets->fail_get = "unavailable";
    ov::log::Capture capture;
    // A read that fails gives the same answer as an absent entry, so the warning is what tells the
    // two apart.
    EXPECT_EQ(store->load_session(), std::nullopt);
    EXPECT_TRUE(capture.contains(Level::Warn, "Could not read sign-in from the system keyring (unavailable) [E-AUTH-07]"));
    EXPECT_EQ(secrets->entries.count(kProductionKey), 1u); // nothing is deleted for it
}

} // namespace
} // namespace ov::backend
