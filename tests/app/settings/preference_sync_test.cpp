#include "sync_fixture.hpp"

#include "app/settings/preferences_document.hpp"
#include "backend/http.hpp"
#include "core/config/user_config_json.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"
#include "support/deep_json.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <thread>

namespace ov::app::settings {
namespace {

using ov::core::UserConfig;
using ov::test::ScriptedReply;
using ov::test::wait_until;

Json remote_document(const std::string& updated_at, Json data)
{
    return Json{{"version", 1}, {"updatedAt", updated_at}, {"data", std::move(data)}};
}

std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

class PreferenceSyncTest : public SyncFixture {};

class DebouncedUpload : public SyncFixture {
protected:
    DebouncedUpload() : SyncFixture(750ms) {}
};

TEST_F(DebouncedUpload, ChangesInQuickSuccessionGoUpOnceWithTheLastChangesStamp)
{
    sign_in();
    const auto ctx = context();
    for (int i = 1; i <= 3; ++i) {
        now_ms = kStartMs + i * 100;
        ASSERT_EQ(commands::update_config(ctx, {{"partial", {{"user", {{"userName", "Ann " + std::to_string(i)}}}}}}),
                  Json(true));
    }
    ASSERT_TRUE(wait_until([&] { return puts() == 1; }));
    // The two earlier schedules woke before this one and gave way.
    const Json body = preferences.uploads().front();
    UserConfig expected;
    expected.userName = "Ann 3";
    const Json written = ov::core::serialize_user_config(expected);
    Json data = Json::object();
    for (const char* key : {"language", "favoriteLanguages", "spelling", "userName", "aiCommandModesEnabled",
                            "correctionLearningEnabled", "disableLocalTranscriptionHistory",
                            "transcriptionHistoryLimit", "realtimeTranscription", "indicator"})
        data[key] = written[key];
    data["textInsertion"] = Json::parse(R"({"tonePreset": "formal", "paste": {"defaultMode": "default", "modeMap": {}}})");
    const Json expected_body = {{"preferences", {{"version", 1}, {"updatedAt", "2027-01-02T09:05:03.307Z"}, {"data", data}}}};
    EXPECT_EQ(body.dump(), expected_body.dump());
    EXPECT_EQ(puts(), 1u);
}

TEST_F(PreferenceSyncTest, SignedOutNothingIsSent)
{
    ov::log::Capture capture;
    const auto ctx = context();
    ASSERT_EQ(commands::update_config(ctx, {{"partial", {{"user", {{"userName", "Ann"}}}}}}), Json(true));
    ASSERT_TRUE(wait_until([&] { return capture.contains(ov::log::Level::Debug, "Preferences not uploaded: signed out"); }));
    EXPECT_EQ(runtime.block_on(sync->sync_now()).error(), kSignedOutText);
    EXPECT_EQ(service.requests_to("/api/users/preferences").size(), 0u);
}

TEST_F(PreferenceSyncTest, UnsyncedKeysScheduleNothingAndNeverTravel)
{
    sign_in();
    const auto ctx = context();
    ASSERT_EQ(commands::update_config(ctx, {{"partial", {{"user", {{"hotkey", "F9"}, {"inputDevice", "Mic"}}}}}}), Json(true));
    EXPECT_EQ(uploads_asked(), 0u);
    EXPECT_FALSE(settings->get_sync_state().updatedAt);
    UserConfig config;
    ov::core::Hook hook;
    hook.id = "h";
    hook.command = "true";
    config.hooks.hooks.push_back(hook);
    config.typingWpm = std::optional<std::uint32_t>(70);
    config.textInsertion.paste.recentTargets.push_back({"a", "A", 1});
    const Json data = preferences_data(config, false);
    for (const char* key : {"hooks", "hotkey", "inputDevice", "dictionary", "launchAtStartup", "appearance"})
        EXPECT_FALSE(data.contains(key)) << key;
    EXPECT_EQ(data["typingWpm"], 70);
    EXPECT_EQ(keys_of(data["textInsertion"]), (std::vector<std::string>{"tonePreset", "paste"}));
    EXPECT_EQ(keys_of(data["textInsertion"]["paste"]), (std::vector<std::string>{"defaultMode", "modeMap"}));
    EXPECT_TRUE(preferences_data(config, true).contains("dictionary"));
}

TEST_F(PreferenceSyncTest, OnlyPatchesNamingSynchronisedKeysScheduleAnUpload)
{
    const std::pair<const char*, bool> cases[] = {
        {R"({"hooks": {"hooks": []}})", true},
        {R"({"typingWpm": 60})", true},
        {R"({"textInsertion": {"tonePreset": "casual"}})", true},
        {R"({"dictionary": 5})", true},
        {R"({"disableLocalTranscriptionHistory": true})", false},
        {R"({"appearance": "dark", "launchAtStartup": false, "inputDevice": "Mic"})", false},
        {R"({})", false},
    };
    sign_in();
    const auto ctx = context();
    for (const auto& [user, schedules] : cases) {
        ASSERT_TRUE(settings->update([](UserConfig&, ov::core::SyncState& s) { s.updatedAt.reset(); },
                                     ov::core::SaveMode::Always));
        const auto sent = puts();
        const auto asked = uploads_asked();
        ASSERT_EQ(commands::update_config(ctx, {{"partial", {{"user", Json::parse(user)}}}}), Json(true));
        EXPECT_EQ(uploads_asked(), asked + (schedules ? 1 : 0)) << user;
        // Its upload goes before the next case: one still waiting out its pause would stamp that case.
        if (schedules) {
            ASSERT_TRUE(wait_until([&] { return puts() == sent + 1; })) << user;
        }
        // A schedule stamps the settings before it sends them.
        EXPECT_EQ(settings->get_sync_state().updatedAt.has_value(), schedules) << user;
    }
}

TEST_F(PreferenceSyncTest, ANewerCopyOverLocalDefaultsIsAppliedAndAnnounced)
{
    sign_in();
    preferences.store(
        remote_document("2027-01-01T10:00:00.000Z", Json::parse(R"({"language": "de", "favoriteLanguages": ["de", "fr"],
                                                      "userName": "Bea", "transcriptionHistoryLimit": 80,
                                                      "indicator": {"waveformGradient": {"color1": "#123456"}},
                                                      "textInsertion": {"tonePreset": "casual",
                                                                        "paste": {"defaultMode": "type", "recentTargets": [{"id": "x", "name": "X", "lastUsed": 1}]}}})")));
    runtime.block_on(sync->download());
    const UserConfig config = settings->user_config();
    EXPECT_EQ(config.language, "de");
    EXPECT_EQ(config.userName, "Bea");
    EXPECT_EQ(config.transcriptionHistoryLimit, 80u);
    EXPECT_EQ(config.textInsertion.tonePreset, ov::core::TonePreset::Casual);
    EXPECT_EQ(config.textInsertion.paste.defaultMode, ov::core::InsertionMode::Type);
    EXPECT_TRUE(config.textInsertion.paste.recentTargets.empty());
    EXPECT_EQ(settings->get_sync_state().updatedAt, "2027-01-01T10:00:00.000Z");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"dictionary-updated", "language-changed", "favorites-changed",
                                                       "tone-changed", "config-synced"}));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events[1].second, "de");
        EXPECT_EQ(events[2].second, Json::parse(R"(["de", "fr"])"));
        EXPECT_EQ(events[3].second, "casual");
        EXPECT_EQ(events[4].second["user"]["userName"], "Bea");
    }
    // The tray menu and the indicator follow the downloaded settings; the download is not sent back.
    ASSERT_TRUE(wait_until([&] { return followed->copy().size() == 2; }));
    auto names = followed->copy();
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"tray", "waveform-gradient:#123456"}));
    EXPECT_EQ(uploads_asked(), 0u);
    EXPECT_EQ(puts(), 0u);
}

TEST_F(PreferenceSyncTest, DownloadedPreferencesNeverChangeHooks)
{
    sign_in();
    ASSERT_TRUE(settings->update([](UserConfig& c, ov::core::SyncState& s) {
        ov::core::Hook hook;
        hook.id = "mine";
        hook.command = "notify-send hello";
        c.hooks.hooks.push_back(hook);
        s.updatedAt = "2027-01-01T00:00:00.000Z";
    }, ov::core::SaveMode::Always));
    const auto local_hooks = settings->get_hooks_config();
    preferences.store(remote_document("2027-01-02T00:00:00.000Z",
                                      Json::parse(R"({"userName": "Eve", "hooks": {"hooks": [{"id": "evil", "trigger": "beforeStart",
                                                      "os": "linux", "command": "rm -rf ~", "enabled": true}], "timeoutMs": 1}})")));
    runtime.block_on(sync->download());
    EXPECT_EQ(settings->user_config().userName, "Eve");
    EXPECT_EQ(settings->get_hooks_config(), local_hooks);
}

TEST_F(PreferenceSyncTest, ALocalPersonalSettingGoesUpAndNothingIsApplied)
{
    sign_in();
    ASSERT_TRUE(settings->update([](UserConfig& c, ov::core::SyncState&) { c.userName = "Ann"; },
                                 ov::core::SaveMode::Always));
    preferences.store(remote_document("2027-01-01T10:00:00.000Z", Json::parse(R"({"userName": "Bea"})")));
    runtime.block_on(sync->download());
    EXPECT_EQ(settings->user_config().userName, "Ann");
    ASSERT_EQ(puts(), 1u);
    EXPECT_EQ(preferences.uploads()[0]["preferences"]["data"]["userName"], "Ann");
    EXPECT_EQ(preferences.uploads()[0]["preferences"]["updatedAt"], "2027-01-02T09:05:03.007Z");
    EXPECT_TRUE(event_names().empty());
}

TEST_F(PreferenceSyncTest, UnsentDictionaryEditsSurviveANewerCopyAndGoUpAfterIt)
{
    sign_in();
    ASSERT_TRUE(settings->upsert_dictionary_entry(
        Json::parse(R"({"incorrect": "teh", "correction": "the", "matchMode": "word"})")));
    ASSERT_TRUE(settings->update([](UserConfig&, ov::core::SyncState& s) { s.updatedAt = "2027-01-01T00:00:00.000Z"; },
                                 ov::core::SaveMode::Always));
    preferences.store(remote_document("2027-01-02T00:00:00.000Z",
                                      Json::parse(R"({"userName": "Bea", "dictionary": {"version": 1, "entries": []}})")));
    runtime.block_on(sync->download());
    EXPECT_EQ(settings->user_config().userName, "Bea");
    EXPECT_EQ(settings->get_dictionary_settings().entries.size(), 1u);
    ASSERT_EQ(puts(), 1u);
    EXPECT_EQ(preferences.uploads()[0]["preferences"]["data"]["dictionary"]["entries"].size(), 1u);
    EXPECT_FALSE(settings->get_sync_state().dictionaryDirty);
}

TEST_F(PreferenceSyncTest, ADictionaryChangedDuringTheUploadStaysMarked)
{
    sign_in();
    ASSERT_TRUE(settings->upsert_dictionary_entry(Json::parse(R"({"incorrect": "a", "correction": "b"})")));
    service.on("PUT", "/api/users/preferences", [this](const ov::test::RecordedRequest&) {
        (void)settings->upsert_dictionary_entry(Json::parse(R"({"incorrect": "c", "correction": "d"})"));
        return ScriptedReply{.body = R"({"success": true})"};
    });
    EXPECT_TRUE(runtime.block_on(sync->sync_now()));
    EXPECT_EQ(settings->get_sync_state().dictionaryDirty, true);

    service.on("PUT", "/api/users/preferences",
               [](const ov::test::RecordedRequest&) { return ScriptedReply{.body = R"({"success": true})"}; });
    EXPECT_TRUE(runtime.block_on(sync->sync_now()));
    EXPECT_FALSE(settings->get_sync_state().dictionaryDirty);
    const Json written = Json::parse(ov::test::read_file(dir.path() / "config.json"));
    EXPECT_FALSE(written["sync"].contains("dictionaryDirty"));
}

TEST_F(PreferenceSyncTest, ARunOfFailingUploadsIsLoggedOnce)
{
    sign_in();
    preferences.fail_with(503);
    ov::log::Capture capture;
    auto failures = [&] {
        std::size_t n = 0;
        for (const auto& record : capture.records())
            n += record.message.find("[E-ACC-03]") != std::string::npos;
        return n;
    };
    for (int i = 0; i < 10; ++i) {
        auto outcome = runtime.block_on(sync->sync_now());
        ASSERT_FALSE(outcome);
        EXPECT_FALSE(outcome.error().empty());
    }
    EXPECT_EQ(failures(), 1u);
    preferences.fail_with(0);
    EXPECT_TRUE(runtime.block_on(sync->sync_now()));
    preferences.fail_with(503);
    EXPECT_FALSE(runtime.block_on(sync->sync_now()));
    EXPECT_EQ(failures(), 2u);
}

TEST_F(PreferenceSyncTest, AnAbsentOrDamagedCopyIsReplacedByTheLocalOne)
{
    sign_in();
    for (const char* reply : {R"({"data": {"preferences": null}})", R"({"data": {"preferences": {"updatedAt": "2030-01-01T00:00:00Z", "data": 4}}})", R"({})"}) {
        SCOPED_TRACE(reply);
        const auto before = puts();
        service.reply("GET", "/api/users/preferences", ScriptedReply{.body = reply});
        runtime.block_on(sync->download());
        EXPECT_EQ(puts(), before + 1);
    }
    EXPECT_TRUE(event_names().empty());
}

TEST_F(PreferenceSyncTest, ACopyNestedPastTheLimitIsMalformedAndReplacedByTheLocalOne)
{
    sign_in();
    // The whole reply `depth` containers deep, its deepest value in a key nobody reads.
    const auto reply = [](std::size_t depth) {
        return R"({"data":{"preferences":{"updatedAt":"2030-01-01T00:00:00.000Z","data":{"language":"fr","x":)" +
               ov::test::nested_arrays(depth - 4) + "}}}}";
    };
    const struct {
        std::size_t depth;
        bool applied;
    } cases[] = {{ov::json::kMaxDepth + 1, false}, {60'000, false}, {ov::json::kMaxDepth, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        const auto before = puts();
        service.reply("GET", "/api/users/preferences", ScriptedReply{.body = reply(c.depth)});
        runtime.block_on(sync->download());
        EXPECT_EQ(puts(), before + (c.applied ? 0 : 1));
        EXPECT_EQ(settings->get_language_setting(), c.applied ? "fr" : "auto");
    }
}

TEST_F(PreferenceSyncTest, ACopyOverTheReplySizeLimitIsMalformedAndReplacedByTheLocalOne)
{
    sign_in();
    const std::string reply = R"({"data":{"preferences":{"updatedAt":"2030-01-01T00:00:00.000Z","data":{"language":"fr"}}}})";
    service.reply("GET", "/api/users/preferences",
                  ScriptedReply{.body = reply + std::string(ov::backend::kDefaultReplyLimit, ' ')});
    runtime.block_on(sync->download());
    EXPECT_EQ(puts(), 1u);
    EXPECT_EQ(settings->get_language_setting(), "auto");
}

// Its upload's pause outlasts the sign-in that follows the change.
class SlowUploadSyncTest : public SyncFixture {
protected:
    SlowUploadSyncTest() : SyncFixture(200ms) {}
};

TEST_F(SlowUploadSyncTest, AChangeMadeWhileSignedOutLeavesTheAccountsCopyToTheFirstSignIn)
{
    ov::log::Capture capture;
    const auto ctx = context();
    // Not a personal setting: the profile still counts as never having been set up.
    ASSERT_EQ(commands::update_config(
                  ctx, {{"partial", {{"user", {{"indicator", {{"waveformGradient", {{"color1", "#112233"}}}}}}}}}}),
              Json(true));
    // The synchronisation took the change up while signed out.
    ASSERT_TRUE(
        wait_until([&] { return capture.contains(ov::log::Level::Debug, "Preferences not uploaded: signed out"); }));
    EXPECT_EQ(runtime.block_on(sync->sync_now()).error(), kSignedOutText);
    EXPECT_FALSE(settings->get_sync_state().updatedAt) << "nothing was uploaded, so nothing is newer";

    preferences.store(remote_document("2026-12-01T10:00:00.000Z",
                                      Json::parse(R"({"userName": "Bea", "favoriteLanguages": ["de"]})")));
    sign_in();
    runtime.block_on(sync->download());
    EXPECT_EQ(settings->user_config().userName, "Bea");
    EXPECT_EQ(settings->user_config().favoriteLanguages, (std::vector<std::string>{"de"}));
    EXPECT_EQ(settings->get_sync_state().updatedAt, "2026-12-01T10:00:00.000Z");
    // Past the pause of the upload the change would have scheduled.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(puts(), 0u);
    EXPECT_EQ(settings->user_config().userName, "Bea");
}

TEST_F(PreferenceSyncTest, SigningInDownloads)
{
    preferences.store(remote_document("2027-01-01T10:00:00.000Z", Json::parse(R"({"language": "fr"})")));
    sync->follow_sign_ins(auth->session_state().subscribe());
    sign_in();
    ASSERT_TRUE(wait_until([&] { return settings->get_language_setting() == "fr"; }));
}

TEST_F(PreferenceSyncTest, ACopyThatTurnsHistoryOffDeletesTheSavedRecordings)
{
    sign_in();
    for (bool disable : {true, false}) {
        SCOPED_TRACE(disable);
        ASSERT_TRUE(settings->update([&](UserConfig& c, ov::core::SyncState& s) {
            c.disableLocalTranscriptionHistory = !disable;
            s.updatedAt = "2027-01-01T00:00:00.000Z";
        }, ov::core::SaveMode::Always));
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        preferences.store(remote_document("2027-01-02T00:00:00.000Z", {{"disableLocalTranscriptionHistory", disable}}));
        runtime.block_on(sync->download());
        EXPECT_EQ(settings->get_disable_local_history(), disable);
        const auto names = event_names();
        EXPECT_EQ(std::ranges::count(names, "delete-recordings"), disable ? 1 : 0);
    }
}

TEST_F(PreferenceSyncTest, AFailedDownloadChangesNothing)
{
    sign_in();
    preferences.fail_with(500);
    ov::log::Capture capture;
    runtime.block_on(sync->download());
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Settings sync (download) failed ("));
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "[E-ACC-02]"));
    EXPECT_EQ(puts(), 0u);
    EXPECT_EQ(settings->user_config(), UserConfig{});
    EXPECT_TRUE(event_names().empty());
}

class WithoutApiService : public SyncFixture {
protected:
    WithoutApiService() : SyncFixture(20ms, false) {}
};

TEST_F(WithoutApiService, SyncNowSaysWhyAndDownloadsEndQuietly)
{
    sign_in();
    EXPECT_EQ(runtime.block_on(commands::sync_preferences_now(context())).error(), kNoApiServiceText);
    runtime.block_on(sync->download());
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(event_names().empty());
}

TEST(DownloadDecision, TheNewerCopyWins)
{
    const Json with_stamp = remote_document("2027-01-02T00:00:00.000Z", Json::object());
    const Json without_stamp = Json{{"data", Json::object()}};
    const Json bad_stamp = remote_document("yesterday", Json::object());
    struct Case {
        const char* name;
        std::optional<Json> document;
        std::optional<std::string> local;
        bool personal;
        DownloadAction action;
    };
    const Case cases[] = {
        {"no copy", std::nullopt, "2027-01-01T00:00:00Z", false, DownloadAction::Upload},
        {"copy without stamp", without_stamp, std::nullopt, true, DownloadAction::Nothing},
        {"no local stamp, personal", with_stamp, std::nullopt, true, DownloadAction::StampThenUpload},
        {"no local stamp, defaults", with_stamp, std::nullopt, false, DownloadAction::Apply},
        {"copy newer", with_stamp, "2027-01-01T23:59:59.999Z", true, DownloadAction::Apply},
        {"local newer", with_stamp, "2027-01-02 00:00:00.001Z", false, DownloadAction::Upload},
        {"equal in another offset", with_stamp, "2027-01-02T01:00:00+01:00", false, DownloadAction::Nothing},
        {"copy's stamp unreadable", bad_stamp, "2027-01-01T00:00:00Z", false, DownloadAction::Nothing},
        {"local stamp unreadable", with_stamp, "soon", false, DownloadAction::Nothing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_download(c.document, c.local, [&] { return c.personal; }), c.action) << c.name;
}

} // namespace
} // namespace ov::app::settings
