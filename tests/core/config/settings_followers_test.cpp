#include "core/config/manager.hpp"
#include "core/config/settings_follower.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace ov::core {
namespace {

namespace fs = std::filesystem;

class SettingsFollowers : public ::testing::Test {
protected:
    std::shared_ptr<ConfigManager> make(UserConfig user = {})
    {
        return std::make_shared<ConfigManager>(dir.path() / "config.json", "1.4.2", std::move(user));
    }

    ov::test::TempDir dir{"orvane-followers"};
    async::Runtime runtime{{.workers = 2}};
};

// What one follower saw, under its own lock: the runs happen on the blocking pool.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> languages;
    std::function<void()> during_run = [] {};

    std::vector<std::string> copy()
    {
        std::lock_guard lock(mutex);
        return languages;
    }
};

TEST_F(SettingsFollowers, EachKeptChangeOfTheUserSettingsIsPublishedAndNothingElse)
{
    struct Case {
        const char* name;
        std::function<void(ConfigManager&)> change;
        bool published;
        std::string language; // as published afterwards
    };
    const auto set_language = [](std::string code) {
        return [code](ConfigManager& m) {
            (void)m.update([&](UserConfig& u, SyncState&) { u.language = code; }, SaveMode::ChangeOnly);
        };
    };
    const Case cases[] = {
        {"a changed setting", set_language("de"), true, "de"},
        {"the same value again", set_language("de"), false, "de"},
        {"the sync state alone", [](ConfigManager& m) { (void)m.utc_timestamp_text(); }, false, "de"},
        {"the keyboard's language", [](ConfigManager& m) { m.set_keyboard_language("fr"); }, false, "de"},
        {"a change whose save failed",
         [this, set_language](ConfigManager& m) {
             fs::remove(dir.path() / "config.json");
             fs::create_directories(dir.path() / "config.json" / "in-the-way");
             set_language("fr")(m);
             fs::remove_all(dir.path() / "config.json");
         },
         false, "de"},
        {"a change saved after it", set_language("fr"), true, "fr"},
        {"an account reset", [](ConfigManager& m) { (void)m.reset_account_settings(); }, true, "auto"},
    };
    auto settings = make();
    auto receiver = settings->subscribe();
    (void)receiver.get_and_mark_seen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*settings);
        EXPECT_EQ(receiver.has_changed(), c.published);
        const auto change = receiver.get_and_mark_seen();
        EXPECT_EQ(change.user->language, c.language);
        EXPECT_EQ(*change.user, settings->user_config());
        EXPECT_EQ(change.announced, (std::array<std::uint64_t, kSettingsTopicCount>{}));
    }
}

TEST_F(SettingsFollowers, AnAnnouncementCountsForItsTopicsOnly)
{
    auto settings = make();
    auto receiver = settings->subscribe();
    settings->announce({SettingsTopic::Menu, SettingsTopic::Upload});
    settings->announce({SettingsTopic::Upload});
    ASSERT_TRUE(receiver.has_changed());
    const auto change = receiver.get_and_mark_seen();
    EXPECT_EQ(change.count(SettingsTopic::Menu), 1u);
    EXPECT_EQ(change.count(SettingsTopic::Upload), 2u);
    for (const auto topic :
         {SettingsTopic::Hotkeys, SettingsTopic::Colours, SettingsTopic::Appearance, SettingsTopic::LaunchAtLogin})
        EXPECT_EQ(change.count(topic), 0u);
    // Announced without a change: the settings as they are.
    EXPECT_EQ(*change.user, UserConfig{});
}

TEST_F(SettingsFollowers, AFollowerActsOnceForWhatItMissedWithTheSettingsAsTheyAreThen)
{
    auto settings = make();
    auto seen = std::make_shared<Seen>();
    std::promise<void> release;
    auto released = release.get_future().share();
    seen->during_run = [released] { released.wait(); };
    follow_settings(runtime, *settings, SettingsTopic::Menu, std::weak_ptr<Seen>(seen),
                    [](Seen& seen, const SettingsChange& change) {
                        {
                            std::lock_guard lock(seen.mutex);
                            seen.languages.push_back(change.user->language);
                        }
                        seen.during_run();
                    });

    // Another topic, and a change announced to nobody, wake it without a run.
    settings->announce({SettingsTopic::Hotkeys});
    ASSERT_TRUE(settings->set_language("de"));
    settings->announce({SettingsTopic::Menu});
    ASSERT_TRUE(ov::test::wait_until([&] { return seen->copy().size() == 1; }));
    // While the first run waits, three more come in: they make one run, on the last settings.
    for (const char* code : {"fr", "es", "it"}) {
        ASSERT_TRUE(settings->set_language(code));
        settings->announce({SettingsTopic::Menu});
    }
    release.set_value();
    ASSERT_TRUE(ov::test::wait_until([&] { return seen->copy().size() == 2; }));
    ASSERT_TRUE(settings->set_language("fi"));
    settings->announce({SettingsTopic::Menu});
    ASSERT_TRUE(ov::test::wait_until([&] { return seen->copy().size() >= 3; }));
    EXPECT_EQ(seen->copy(), (std::vector<std::string>{"de", "it", "fi"}));
}

TEST_F(SettingsFollowers, AFollowerKeepsNothingAliveAndEndsOnceItsOwnerOrTheSettingsAreGone)
{
    for (const bool drop_settings : {false, true}) {
        SCOPED_TRACE(drop_settings ? "the settings gone" : "the owner gone");
        auto settings = make();
        auto owner = std::make_shared<Seen>();
        const std::weak_ptr<Seen> weak_owner = owner;
        // What the action holds lives as long as the follower.
        auto token = std::make_shared<int>(0);
        std::atomic<int> runs{0};
        follow_settings(runtime, *settings, SettingsTopic::Upload, weak_owner,
                        [token, &runs](Seen&, const SettingsChange&) { ++runs; });
        settings->announce({SettingsTopic::Upload});
        ASSERT_TRUE(ov::test::wait_until([&] { return runs.load() == 1; }));
        EXPECT_GT(token.use_count(), 1);

        if (drop_settings) {
            settings.reset();
        } else {
            owner.reset();
            EXPECT_TRUE(weak_owner.expired()) << "the follower holds its owner only while it acts";
            settings->announce({SettingsTopic::Upload});
        }
        EXPECT_TRUE(ov::test::wait_until([&] { return token.use_count() == 1; })) << "the follower ended";
        EXPECT_EQ(runs.load(), 1);
    }
}

} // namespace
} // namespace ov::core
