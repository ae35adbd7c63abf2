#include "core/config/manager.hpp"
#include "core/config/policy.hpp"
#include "core/config/settings_file.hpp"
#include "core/config/user_config_json.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/log/log.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "unprivileged_child.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace ov::core {
namespace {

namespace fs = std::filesystem;
using ov::test::read_file;
using ov::test::write_file;
using namespace std::chrono;

// Identity of the file's current content: every atomic write makes a new inode.
struct FileIdentity {
    ino_t inode;
    std::int64_t mtime_ns;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

DictionaryEntry entry(std::string id, std::string incorrect, std::string correction)
{
    DictionaryEntry e;
    e.id = std::move(id);
    e.incorrect = std::move(incorrect);
    e.correction = std::move(correction);
    return e;
}

class Manager : public ::testing::Test {
protected:
    ov::test::TempDir dir{"orvane-manager"};
    fs::path path = dir.path() / "orvane" / "config.json";

    std::unique_ptr<ConfigManager> make(UserConfig user = {}, SyncState sync = {}, ConfigManager::Options options = {})
    {
        return std::make_unique<ConfigManager>(path, "1.4.2", std::move(user), std::move(sync), std::move(options));
    }
};

struct LanguageCase {
    const char* language;
    std::optional<std::string> keyboard;
    std::vector<std::string> favourites;
    const char* expected;
};

TEST_F(Manager, EffectiveLanguageFollowsKeyboardThenSingleFavourite)
{
    const LanguageCase cases[] = {
        {"keyboard", "de", {}, "de"},
        {"keyboard", std::nullopt, {"auto", "fr", "fr"}, "fr"},
        {"keyboard", std::nullopt, {"fr", "es"}, "auto"},
        {"auto", std::nullopt, {}, "auto"},
        {"auto", "de", {"it"}, "it"},
        {"xx", "de", {"it"}, "xx"},
        {"en", std::nullopt, {"fr", "es"}, "en"},
    };
    for (const auto& c : cases) {
        UserConfig user;
        user.language = c.language;
        user.favoriteLanguages = c.favourites;
        auto m = make(user);
        m->set_keyboard_language(c.keyboard);
        EXPECT_EQ(m->resolve_effective_language(), c.expected) << c.language;
    }
}

TEST(FavouriteLanguages, DedupeDropsAutoAndRepeatsOnly)
{
    const std::vector<std::string> in{"auto", "en", "de", "en", "Auto"};
    EXPECT_EQ(dedupe_favorite_languages(in), (std::vector<std::string>{"en", "de", "Auto"}));
}

TEST_F(Manager, SettingTheSameValueWritesNothing)
{
    auto m = make();
    ASSERT_TRUE(m->set_language("de"));
    const auto before = identity_of(path);
    EXPECT_TRUE(m->set_language("de"));
    m->set_tone_preset(TonePreset::Formal);
    EXPECT_TRUE(m->set_app_paste_mode("gedit", InsertionMode::Type));
    const auto after_new_mode = identity_of(path);
    EXPECT_NE(before, after_new_mode);
    EXPECT_TRUE(m->set_app_paste_mode("  gedit ", InsertionMode::Type));
    EXPECT_TRUE(m->update([](UserConfig& u, SyncState&) { u.hotkey = u.hotkey; }, SaveMode::ChangeOnly));
    EXPECT_EQ(identity_of(path), after_new_mode);
}

TEST_F(Manager, SetLanguageKeepsOnlyKeyboardAndExactTableCodes)
{
    auto m = make();
    const std::pair<const char*, const char*> cases[] = {
        {"keyboard", "keyboard"}, {"fr", "fr"}, {"FR", "auto"}, {"xx", "auto"}, {"jw", "jw"}, {" de", "auto"}};
    for (const auto& [given, stored] : cases) {
        EXPECT_TRUE(m->set_language(given));
        EXPECT_EQ(m->get_language_setting(), stored) << given;
    }
}

TEST_F(Manager, AppPasteModeKeysAreTrimmedAndUnsafeOnesRefused)
{
    auto m = make();
    EXPECT_TRUE(m->set_app_paste_mode("  firefox ", InsertionMode::Paste));
    EXPECT_TRUE(m->set_app_paste_mode("kate", InsertionMode::Default));
    EXPECT_TRUE(m->set_app_paste_mode("firefox", InsertionMode::Type));
    const auto written = identity_of(path);
    EXPECT_FALSE(m->set_app_paste_mode("constructor", InsertionMode::Type));
    EXPECT_FALSE(m->set_app_paste_mode(" \t ", InsertionMode::Type));
    EXPECT_EQ(identity_of(path), written);
    const auto map = serialize_user_config(m->user_config())["textInsertion"]["paste"]["modeMap"];
    EXPECT_EQ(map.dump(), R"({"firefox":"type","kate":"default"})");
}

TEST_F(Manager, InputDeviceEmptyTextUnsetsIt)
{
    auto m = make();
    m->set_input_device("pulse:USB");
    EXPECT_EQ(m->get_input_device(), "pulse:USB");
    m->set_input_device("");
    EXPECT_EQ(m->get_input_device(), "");
    EXPECT_EQ(read_file(path).find("inputDevice"), std::string::npos);
}

TEST_F(Manager, UpsertByMatchKeyKeepsStoredIdAndRepliesWithIt)
{
    UserConfig user;
    user.dictionary.entries = {entry("a", "teh", "the")};
    auto m = make(user);
    auto stored = m->upsert_dictionary_entry(Json::parse(R"({"id": "new", "incorrect": "TEH", "correction": "The"})"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, "a");
    EXPECT_EQ(stored->correction, "The");
    const auto d = m->get_dictionary_settings();
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0], *stored);
    EXPECT_EQ(m->get_sync_state().dictionaryDirty, true);
    EXPECT_NE(read_file(path).find("\"dictionaryDirty\": true"), std::string::npos);

    // The reply's id is the one removal needs.
    EXPECT_TRUE(next_entry_except_id(d.entries, stored->id).empty());
}

TEST_F(Manager, UpsertWithOneIdAndAnotherEntrysKeyMergesIntoTheFirst)
{
    UserConfig user;
    user.dictionary.entries = {entry("A", "alpha", "1"), entry("B", "beta", "2")};
    auto m = make(user);
    auto stored = m->upsert_dictionary_entry(Json::parse(R"({"id": "B", "incorrect": "Alpha", "correction": "3"})"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, entry("A", "Alpha", "3"));
    EXPECT_EQ(m->get_dictionary_settings().entries, std::vector<DictionaryEntry>{*stored});
}

TEST_F(Manager, UpsertedTextsWinOverALaterDuplicate)
{
    UserConfig user;
    user.dictionary.entries = {entry("A", "alpha", "1"), entry("B", "beta", "2")};
    auto m = make(user);
    auto stored = m->upsert_dictionary_entry(Json::parse(R"({"id": "A", "incorrect": "beta", "correction": "new"})"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, entry("A", "beta", "new"));
    EXPECT_EQ(m->get_dictionary_settings().entries, std::vector<DictionaryEntry>{*stored});
}

TEST_F(Manager, UpsertOfAnUnchangedEntryStillSavesAndRefusedValuesDoNothing)
{
    UserConfig user;
    user.dictionary.entries = {entry("a", "x", "y")};
    auto m = make(user);
    EXPECT_FALSE(m->upsert_dictionary_entry(Json::parse(R"({"incorrect": " ", "correction": "y"})")));
    EXPECT_FALSE(fs::exists(path));
    auto stored = m->upsert_dictionary_entry(Json::parse(R"({"id": "a", "incorrect": "x", "correction": "y"})"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(m->get_sync_state().dictionaryDirty, true);
}

TEST_F(Manager, NewEntryIsAppendedWithAGeneratedId)
{
    auto m = make();
    auto stored = m->upsert_dictionary_entry(Json::parse(R"({"incorrect": "gonna", "correction": "going to"})"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id.size(), 36u);
    EXPECT_EQ(m->get_dictionary_settings().entries.back(), *stored);
}

TEST_F(Manager, RemovalByTheRepliedIdMarksTheDictionaryDirty)
{
    UserConfig user;
    user.dictionary.entries = {entry("a", "x", "1"), entry("b", "y", "2")};
    auto m = make(user);
    ASSERT_TRUE(m->remove_dictionary_entry("a"));
    EXPECT_EQ(m->get_dictionary_settings().entries, std::vector<DictionaryEntry>{entry("b", "y", "2")});
    EXPECT_EQ(m->get_sync_state().dictionaryDirty, true);
}

TEST(RecentTargets, AreNewestFirstUniqueAndLimited)
{
    std::vector<RecentTarget> targets;
    for (std::uint64_t i = 0; i < 105; ++i)
        targets.push_back({"app" + std::to_string(i), "App", 1000 + i});
    auto next = with_recent_target(targets, " app3 ", " Three ", 5000);
    ASSERT_TRUE(next);
    ASSERT_EQ(next->size(), 100u);
    EXPECT_EQ((*next)[0], (RecentTarget{"app3", "Three", 5000}));
    EXPECT_EQ((*next)[1], (RecentTarget{"app104", "App", 1104}));
    EXPECT_EQ(std::ranges::count(*next, std::string("app3"), &RecentTarget::id), 1);
    EXPECT_FALSE(with_recent_target(targets, "__proto__", "x", 6000));
}

TEST_F(Manager, RecordedTargetIsSavedAndNamedWhenUnnamed)
{
    auto m = make();
    ASSERT_TRUE(m->record_recent_target("gedit", "  ", 7));
    EXPECT_FALSE(m->record_recent_target(" ", "x", 8));
    EXPECT_EQ(m->user_config().textInsertion.paste.recentTargets,
              (std::vector<RecentTarget>{{"gedit", "Unknown application", 7}}));
    EXPECT_NE(read_file(path).find("Unknown application"), std::string::npos);
}

TEST_F(Manager, AChangeThatThrowsLeavesTheSettingsUsable)
{
    auto m = make();
    EXPECT_THROW(m->update([](UserConfig& u, SyncState&) { u.hotkey = "half"; throw std::runtime_error("boom"); },
                           SaveMode::ChangeOnly),
                 std::runtime_error);
    EXPECT_EQ(m->user_config().hotkey, "CommandOrControl+Space");
    EXPECT_TRUE(m->set_language("de"));
}

TEST_F(Manager, TimestampIsUtcWithMillisecondsAndIsSaved)
{
    ConfigManager::Options options;
    auto when = sys_days(2027y / 1 / 2) + 9h + 5min + 3s + 7ms;
    options.clock = [&] { return when; };
    auto m = make({}, {}, options);
    EXPECT_EQ(m->utc_timestamp_text(), "2027-01-02T09:05:03.007Z");
    EXPECT_NE(read_file(path).find("\"updatedAt\": \"2027-01-02T09:05:03.007Z\""), std::string::npos);
    when = sys_days(2027y / 1 / 2) + 9h + 5min + 4s;
    EXPECT_EQ(m->utc_timestamp_text(), "2027-01-02T09:05:04.000Z");
    EXPECT_EQ(m->get_sync_state().updatedAt, "2027-01-02T09:05:04.000Z");
}

TEST(PersonalSettings, CountOnlyWhatTheUserMadeTheirOwn)
{
    const std::pair<const char*, std::function<void(UserConfig&)>> cases[] = {
        {"typing speed null", [](UserConfig& c) { c.typingWpm = std::optional<std::uint32_t>{}; }},
        {"hotkey", [](UserConfig& c) { c.hotkey = "Alt+Q"; }},
        {"blank name", [](UserConfig& c) { c.userName = "  "; }},
        {"colours", [](UserConfig& c) { c.indicator.waveformGradient.color1 = "#000000"; }},
        {"recent target", [](UserConfig& c) { c.textInsertion.paste.recentTargets.push_back({"a", "A", 1}); }},
    };
    EXPECT_FALSE(has_personal_settings(default_user_config()));
    for (const auto& [name, change] : cases) {
        UserConfig c;
        change(c);
        EXPECT_FALSE(has_personal_settings(c)) << name;
    }
    const std::pair<const char*, std::function<void(UserConfig&)>> personal[] = {
        {"typing speed", [](UserConfig& c) { c.typingWpm = std::optional<std::uint32_t>(60); }},
        {"language", [](UserConfig& c) { c.language = "en"; }},
        {"name", [](UserConfig& c) { c.userName = "Ann"; }},
        {"empty instructions", [](UserConfig& c) { c.realtimeTranscription.magicFormatterCustomInstructions = ""; }},
        {"history limit", [](UserConfig& c) { c.transcriptionHistoryLimit = 49; }},
        {"mode map", [](UserConfig& c) { c.textInsertion.paste.modeMap.insert_or_assign("a", InsertionMode::Default); }},
        {"silent", [](UserConfig& c) { c.realtimeTranscription.magicFormatterSilent = true; }},
    };
    for (const auto& [name, change] : personal) {
        UserConfig c;
        change(c);
        EXPECT_TRUE(has_personal_settings(c)) << name;
    }
}

TEST_F(Manager, FailedSaveIsLoggedAndTheChangeIsTakenBack)
{
    auto m = make();
    ASSERT_TRUE(m->set_language("fr"));
    const auto folder = path.parent_path();
    ov::test::hand_over_to_unprivileged(dir.path());
    fs::permissions(folder, fs::perms(0500));
    const int result = ov::test::run_unprivileged([&] {
        ov::log::Capture capture;
        if (m->set_language("de"))
            return 1;
        if (m->get_language_setting() != "fr")
            return 2;
        if (!capture.contains(ov::log::Level::Error, "Could not save settings (permission denied) [E-CFG-08]"))
            return 3;
        if (read_file(path).find("\"fr\"") == std::string::npos || fs::exists(path.string() + ".tmp"))
            return 4;
        return 0;
    });
    fs::permissions(folder, fs::perms(0700));
    EXPECT_EQ(result, 0);
}

// The account is gone on the server: its data must not stay in memory because the disk refused.
TEST_F(Manager, AnAccountResetStandsWhenTheFileCannotBeWritten)
{
    UserConfig user;
    user.userName = "Ada";
    user.language = "de";
    user.hotkey = "F9";
    auto m = make(user, {.updatedAt = "2026-12-01T10:00:00.000Z", .dictionaryDirty = true});
    std::ofstream(path.parent_path()) << "a file where the folder should be";
    ov::log::Capture capture;
    EXPECT_FALSE(m->reset_account_settings());
    const UserConfig now = m->user_config();
    EXPECT_FALSE(now.userName);
    EXPECT_EQ(now.language, "auto");
    EXPECT_EQ(now.hotkey, "F9");
    EXPECT_EQ(m->get_sync_state(), SyncState{});
    EXPECT_TRUE(capture.contains(ov::log::Level::Error, "[E-CFG-08]"));
}

TEST_F(Manager, SavesCanBeTurnedOffSoADamagedFileIsNeverOverwritten)
{
    { fs::create_directories(path.parent_path()); std::ofstream(path) << "precious"; }
    ConfigManager::Options options;
    options.saves_allowed = false;
    auto m = make({}, {}, options);
    ov::log::Capture capture;
    // Applied in memory and answered as applied, so the caller's side effects follow.
    EXPECT_TRUE(m->set_language("de"));
    EXPECT_EQ(m->get_language_setting(), "de");
    EXPECT_TRUE(m->update([](UserConfig& user, SyncState&) { user.userName = "Ann"; }, SaveMode::ChangeOnly));
    EXPECT_EQ(m->user_config().userName, "Ann");
    EXPECT_TRUE(m->reset_account_settings());
    EXPECT_FALSE(m->user_config().userName);
    EXPECT_EQ(read_file(path), "precious");
    std::size_t refused = 0;
    for (const auto& record : capture.records())
        refused += record.message.find("[E-CFG-08]") != std::string::npos;
    EXPECT_EQ(refused, 1u) << "said once per run";
}

// Two complete states that differ in many fields at once; a reader that sees
// any mix of them has seen a torn value.
UserConfig state(int which)
{
    UserConfig c;
    c.language = which ? "de" : "fr";
    c.muteSystemAudioDuringRecording = which != 0;
    c.hotkey = which ? "Alt+1" : "Alt+2";
    c.favoriteLanguages = which ? std::vector<std::string>{"de"} : std::vector<std::string>{"fr", "es"};
    for (int i = 0; i < 50; ++i)
        c.dictionary.entries.push_back(entry(std::to_string(i), "w" + std::to_string(i), which ? "one" : "zero"));
    return c;
}

TEST_F(Manager, ReadersNeverSeeATornStateWhileAnotherThreadSaves)
{
    const UserConfig a = state(0), b = state(1);
    auto m = make(a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const auto copy = m->user_config();
                if (copy != a && copy != b)
                    ++torn;
                const bool mute = m->get_mute_system_audio();
                const auto language = m->resolve_effective_language();
                if (language != "fr" && language != "de")
                    ++torn;
                (void)mute;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        const auto& next = i % 2 ? a : b;
        ASSERT_TRUE(m->update([&](UserConfig& u, SyncState&) { u = next; }, SaveMode::ChangeOnly));
    }
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(read_file(path), settings_document_text(m->user_config(), m->get_sync_state()));
}

std::atomic<bool> g_flush_started{false};
std::atomic<bool> g_flush_released{false};

// A disk that hangs in fsync until the test lets it go.
int stuck_fsync(int fd)
{
    g_flush_started = true;
    while (!g_flush_released)
        std::this_thread::yield();
    return ::fsync(fd);
}

TEST_F(Manager, GettersAnswerWhileASaveIsStuckOnTheDisk)
{
    auto m = make();
    const auto previous = detail::replace_fsync_for_testing(&stuck_fsync);
    std::thread saver([&] { (void)m->set_language("de"); });
    ASSERT_TRUE(ov::test::wait_until([] { return g_flush_started.load(); }));

    std::atomic<bool> answered{false};
    std::string language;
    std::thread reader([&] {
        (void)m->get_mute_system_audio();
        language = m->resolve_effective_language();
        answered = true;
    });
    const bool answered_while_stuck = ov::test::wait_until([&] { return answered.load(); });
    g_flush_released = true;
    saver.join();
    reader.join();
    detail::replace_fsync_for_testing(previous);

    EXPECT_TRUE(answered_while_stuck);
    EXPECT_EQ(language, "de");
    EXPECT_NE(read_file(path).find("\"language\": \"de\""), std::string::npos);
}

TEST_F(Manager, ConcurrentChangesAreAllKeptAndTheFileHoldsTheLast)
{
    auto m = make();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i)
                (void)m->upsert_dictionary_entry(
                    Json{{"incorrect", "w" + std::to_string(t) + "-" + std::to_string(i)}, {"correction", "c"}});
        });
    }
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(m->get_dictionary_settings().entries.size(), 32u);
    EXPECT_EQ(read_file(path), settings_document_text(m->user_config(), m->get_sync_state()));
}

} // namespace
} // namespace ov::core
