// The account commands against the loopback stand-in service, with a real
// settings file for what deleting the account leaves behind.

#include "app/commands/account.hpp"
#include "core/config/settings_file.hpp"

#include "backend/auth_fixture.hpp"
#include "support/files.hpp"
#include "support/stand_in_account.hpp"
#include "support/temp_dir.hpp"

#include <future>

namespace ov::app::commands {
namespace {

namespace core = ov::core;
namespace test = ov::test;
using ov::backend::ApiClient;
using ov::backend::AuthFixture;
using ov::backend::kWallStartSecs;
using test::ScriptedReply;

class AccountCommandsTest : public AuthFixture {
protected:
    AccountCommandsTest()
    {
        services.auth = auth;
        services.api = std::make_shared<ApiClient>(service.base_url(), "device-1", http, auth);
        // The manager starts from the same values that are then written to the file, so memory and
        // disk agree before a test runs. The deletion tests rely on this when they compare the two
        // afterwards.
        services.settings =
            std::make_shared<core::ConfigManager>(settings_path(), "1.0.0", personal_settings(), synced());
        core::save_settings_file(settings_path(), personal_settings(), synced());
    }

    std::filesystem::path settings_path() const { return settings_dir.path() / "config.json"; }

    // Every key away from its default, as a long-used account leaves them.
    static core::UserConfig personal_settings()
    {
        // A value set here must stay different from its default. The deletion test checks that for
        // the keys it expects to be reset, but not for the kept ones, where a default value would
        // hide an unwanted reset.
        core::UserConfig user;
        user.language = "de";
        user.favoriteLanguages = {"de", "fr"};
        user.spelling.insert_or_assign("en", "GB");
        user.inputDevice = "pulseaudio:usb_mic";
        user.muteSystemAudioDuringRecording = false;
        user.pauseSensitivity = 5;
        user.hotkey = "F9";
        user.secondaryHotkey = "F10";
        user.toggleRecordingHotkey = false;
        user.cancelTranscriptionHotkey = "F11";
        user.repasteTranscriptionHotkey = "F12";
        user.launchAtStartup = false;
        user.appearance = core::Appearance::Dark;
        user.releaseChannel = core::ReleaseChannel::Beta;
        user.automaticUpdatesEnabled = false;
        user.userName = "Ada";
        user.typingWpm = std::optional<std::uint32_t>(72);
        user.aiCommandModesEnabled = false;
        user.correctionLearningEnabled = false;
        user.disableLocalTranscriptionHistory = true;
        user.transcriptionHistoryLimit = 10;
        user.saveRecordingsLocally = true;
        user.hideLastTranscription = true;
        user.lastSignInEmail = "ada@example.com";
        user.realtimeTranscription.enabled = false;
        core::DictionaryEntry entry;
        entry.id = "d1";
        entry.incorrect = "orvain";
        entry.correction = "Orvane";
        user.dictionary.entries.push_back(entry);
        user.indicator.magicFormatterDiffExpanded = false;
        user.textInsertion.tonePreset = core::TonePreset::Casual;
        core::Hook hook;
        hook.id = "h1";
        hook.command = "true";
        user.hooks.hooks.push_back(hook);
        user.lastSeenReleaseNotesVersion = "1.6.0";
        return user;
    }
    // Both fields are filled so that an emptied sync section after a deletion shows a real change.
    static core::SyncState synced() { return {.updatedAt = "2026-12-01T10:00:00.000Z", .dictionaryDirty = true}; }

    // Commands fail in two ways: refused input comes back as an error without a value, while a
    // failed operation can be a normal reply with "success": false. This helper accepts only the
    // second kind. For the first it records a test failure and returns null JSON, so tests that
    // expect an error call the command directly.
    Json run(CommandResult (*command)(const AccountServices&, const Json&), const Json& args = Json::object())
    {
        auto result = command(services, args);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result ? *result : Json();
    }

    // Signs in through the stand-in account with its code.
    Json sign_in() { return run(verify_otp, Json{{"email", "Ada@Example.com"}, {"token", "123456"}}); }

    // Declared before services, so the directory is removed after services has let go of its
    // settings manager.
    test::TempDir settings_dir;
    AccountServices services;
};

TEST_F(AccountCommandsTest, SignInCommandsAnswerTheirReplyShapes)
{
    test::StandInAccount account(service);
    EXPECT_EQ(run(request_otp, {{"email", "ada@example.com"}}).dump(), R"({"success":true})");
    EXPECT_EQ(run(verify_otp, {{"email", "ada@example.com"}, {"token", "999999"}}).dump(),
              R"({"success":false,"error":"Token has expired or is invalid"})");
    // auth_get_current_user waits for the start-up restore, and nothing in this test runs one, so
    // the next call would block without this line.
    auth->mark_restore_finished();
    EXPECT_EQ(run(auth_get_current_user).dump(), "null");
    const Json signed_in = sign_in();
    EXPECT_EQ(signed_in["success"], true);
    // A successful reply leaves the "error" key out altogether instead of sending it as null.
    EXPECT_EQ(signed_in.dump().find("\"error\""), std::string::npos);
    const Json user = signed_in["data"]["user"];
    EXPECT_EQ(user["email"], "ada@example.com");
    std::vector<std::string> keys;
    for (const auto& [key, value] : user.items())
        keys.push_back(key);
    // Comparing a vector checks the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "email", "created_at", "updated_at"}));
    EXPECT_EQ(run(auth_get_current_user), user);

    EXPECT_EQ(run(auth_sign_out).dump(), R"({"success":true})");
    // The count is taken after the first sign-out. The second one still answers success but must
    // not send another logout request, as there is no session left to end.
    const auto logouts = requests_to("/auth/v1/logout");
    EXPECT_EQ(run(auth_sign_out).dump(), R"({"success":true})");
    EXPECT_EQ(requests_to("/auth/v1/logout"), logouts);
    EXPECT_EQ(run(auth_get_current_user).dump(), "null");
}

TEST_F(AccountCommandsTest, CurrentUserWaitsForTheStartUpRestore)
{
    // The command runs on another thread because it may block until the restore is marked
    // finished. The session is put in place before that mark; in the opposite order the command
    // could wake up early and answer null.
    auto answer = std::async(std::launch::async, [&] { return run(auth_get_current_user); });
    hold(session_for("u1", kWallStartSecs + 3600));
    auth->mark_restore_finished();
    EXPECT_EQ(answer.get()["id"], "u1");
}

TEST_F(AccountCommandsTest, RefusedArgumentsNeverReachTheService)
{
    EXPECT_FALSE(request_otp(services, Json::object()));
    EXPECT_FALSE(request_otp(services, {{"email", 5}}));
    EXPECT_FALSE(verify_otp(services, {{"email", "a@b"}}));
    // The number of days has to be a whole number that fits 32 unsigned bits. The refused values
    // are one below zero, a fraction, and 4294967296, which is one more than the largest such
    // number, 4294967295.
    EXPECT_FALSE(get_usage_stats(services, {{"query", {{"days", -1}}}}));
    EXPECT_FALSE(get_usage_stats(services, {{"query", {{"days", 1.5}}}}));
    EXPECT_FALSE(get_usage_stats(services, {{"query", {{"days", 4294967296}}}}));
    EXPECT_FALSE(get_usage_stats(services, {{"query", Json::array()}}));
    // The array form takes the days and then a list, as in [7, ["a","b"]] in the usage test, so a
    // third element is refused.
    EXPECT_FALSE(get_usage_stats(services, {{"query", {30, Json::array(), 1}}}));
    EXPECT_FALSE(save_heard_from(services, {{"detail", "x"}}));
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountCommandsTest, DeletingTheAccountNeedsASessionAndASuccessfulReply)
{
    // An error text is passed on when it is a string, whether the status is 200 or 409. An error
    // of another type, such as 7, or a body that has only "message" gives the fixed text instead.
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* answer;
    } cases[] = {
        {"refused with a reason",
         {.status = 200, .body = R"({"success":false,"error":"x"})"},
         R"({"success":false,"error":"x"})"},
        {"refused without a reason",
         {.status = 200, .body = R"({"success":false,"error":7})"},
         R"({"success":false,"error":"Failed to delete account"})"},
        {"server error",
         {.status = 500, .body = R"({"message":"boom"})"},
         R"({"success":false,"error":"Failed to delete account"})"},
        {"server error with a reason",
         {.status = 409, .body = R"({"error":"Subscription active"})"},
         R"({"success":false,"error":"Subscription active"})"},
    };
    // Without a session the command answers by itself, and the service sees no deletion request.
    EXPECT_EQ(run(auth_delete_account).dump(),
              R"({"success":false,"error":"Please sign in before deleting your account."})");
    EXPECT_EQ(requests_to("/api/users/me"), 0u);

    const std::string before = test::read_file(settings_path());
    hold(session_for("u1", kWallStartSecs + 3600));
    // Each reply replaces the one before it for the same route. The session must survive every
    // failure, since the next case needs it to get as far as the service.
    for (const auto& c : cases) {
        service.reply("DELETE", "/api/users/me", c.reply);
        EXPECT_EQ(run(auth_delete_account).dump(), c.answer) << c.name;
        EXPECT_TRUE(auth->session_state().has_session()) << c.name;
    }
    EXPECT_EQ(test::read_file(settings_path()), before) << "a failed deletion keeps the settings";
    EXPECT_EQ(services.settings->user_config(), personal_settings());

    service.reply("DELETE", "/api/users/me", {.status = 200, .body = R"({"success":true})"});
    // A successful deletion is followed by a sign-out, so the logout route needs a reply too.
    // Afterwards the session is gone from memory and from the store.
    service.reply("POST", "/auth/v1/logout", {.status = 204, .body = ""});
    EXPECT_EQ(run(auth_delete_account).dump(), R"({"success":true})");
    EXPECT_FALSE(auth->session_state().has_session());
    EXPECT_FALSE(store->load_session());
}

TEST_F(AccountCommandsTest, ADeletedAccountLeavesOnlyThisMachinesChoicesInTheSettingsFile)
{
    hold(session_for("u1", kWallStartSecs + 3600));
    service.reply("DELETE", "/api/users/me", {.status = 200, .body = R"({"success":true})"});
    service.reply("POST", "/auth/v1/logout", {.status = 204, .body = ""});
    EXPECT_EQ(run(auth_delete_account).dump(), R"({"success":true})");

    const std::string text = test::read_file(settings_path());
    // The expected text is built from the manager's current settings and an empty sync state, so
    // this one comparison shows that the file follows memory and that the sync data was dropped.
    EXPECT_EQ(text, core::settings_document_text(services.settings->user_config(), {})) << "memory and file agree";
    const Json written = Json::parse(text);
    const Json& user = written["user"];
    const Json personal = core::settings_document(personal_settings(), synced())["user"];
    const Json defaults = core::settings_document(core::default_user_config(), {})["user"];
    for (const char* kept :
         {"hotkey", "secondaryHotkey", "toggleRecordingHotkey", "cancelTranscriptionHotkey",
          "repasteTranscriptionHotkey", "inputDevice", "muteSystemAudioDuringRecording", "pauseSensitivity",
          "launchAtStartup", "appearance", "releaseChannel", "automaticUpdatesEnabled", "saveRecordingsLocally",
          "hideLastTranscription", "lastSeenReleaseNotesVersion"}) {
        // This has to stop the test, because reading a missing key from a const JSON object with
        // [] is undefined. The value() call below has no such problem and gives null for a missing
        // key.
        ASSERT_TRUE(personal.contains(kept)) << kept;
        EXPECT_EQ(user.value(kept, Json()), personal[kept]) << kept;
    }
    for (const char* reset :
         {"language", "favoriteLanguages", "spelling", "realtimeTranscription", "dictionary", "indicator",
          "textInsertion", "hooks", "aiCommandModesEnabled", "correctionLearningEnabled",
          "disableLocalTranscriptionHistory", "transcriptionHistoryLimit"}) {
        EXPECT_NE(personal[reset], defaults[reset]) << reset << " must differ for the case to show anything";
        EXPECT_EQ(user.value(reset, Json()), defaults[reset]) << reset;
    }
    // These personal values must vanish from the file as keys, not merely return to a default.
    for (const char* gone : {"userName", "typingWpm", "lastSignInEmail"}) {
        EXPECT_TRUE(personal.contains(gone)) << gone;
        EXPECT_FALSE(user.contains(gone)) << gone;
    }
    // The 15 kept and 12 reset keys above add up to 27. A new key in the user section fails here
    // until it is added to one of those lists and the count is raised.
    EXPECT_EQ(user.size(), 27u);
    EXPECT_EQ(written["sync"], Json::object());
}

TEST_F(AccountCommandsTest, UsageStatsAnswerTheDataOrTheFailureText)
{
    // The flag must be a real boolean, so the text "true" counts as failure, and an empty error
    // text gives way to the fixed one. A missing "data" is still a success, with null. For status
    // 500 the body's error is ignored and the text is "HTTP 500".
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<Json> data; // nothing: fails with `text`
        const char* text;
    } cases[] = {
        {"data", {.status = 200, .body = R"({"success":true,"data":{"words":5}})"}, Json{{"words", 5}}, ""},
        {"no data", {.status = 200, .body = R"({"success":true})"}, Json(nullptr), ""},
        {"success as text",
         {.status = 200, .body = R"({"success":"true","data":1})"},
         std::nullopt,
         "Failed to get usage stats"},
        {"empty error",
         {.status = 200, .body = R"({"success":false,"error":""})"},
         std::nullopt,
         "Failed to get usage stats"},
        {"error text", {.status = 200, .body = R"({"success":false,"error":"x"})"}, std::nullopt, "x"},
        {"server error", {.status = 500, .body = R"({"error":"ignored"})"}, std::nullopt, "HTTP 500"},
    };
    const Json args = {{"query", {{"days", 30}}}};
    auto signed_out = get_usage_stats(services, args);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), "Your session expired. Please sign in again.");

    hold(session_for("u1", kWallStartSecs + 3600));
    for (const auto& c : cases) {
        service.reply("GET", "/api/ai/usage", c.reply);
        auto result = get_usage_stats(services, args);
        // Stops on a mismatch because the lines below read either the value or the error, and only
        // one of them exists.
        ASSERT_EQ(result.has_value(), c.data.has_value()) << c.name;
        if (c.data)
            EXPECT_EQ(*result, *c.data) << c.name;
        else
            EXPECT_EQ(result.error(), c.text) << c.name;
    }
    EXPECT_EQ(service.requests_to("/api/ai/usage").front().target, "/api/ai/usage?days=30");
    service.reply("GET", "/api/ai/usage", {.status = 200, .body = R"({"success":true})"});
    ASSERT_TRUE(get_usage_stats(services, {{"query", {7, {"a", "b"}}}})); // the array form
    // The list is joined with commas and then percent-encoded, so "a" and "b" become a%2Cb.
    EXPECT_EQ(service.requests_to("/api/ai/usage").back().target, "/api/ai/usage?days=7&include=a%2Cb");
}

TEST_F(AccountCommandsTest, OnboardingQuestionCommandsAnswerBooleans)
{
    // Signed out, both commands answer false instead of an error, and no request is made.
    EXPECT_EQ(run(save_heard_from, {{"source", "friend"}}), false);
    EXPECT_EQ(run(get_heard_from_ask), false);
    EXPECT_TRUE(service.requests().empty());

    hold(session_for("u1", kWallStartSecs + 3600));
    // Saving goes by the HTTP status alone: with status 200 the answer is true although the body
    // says "success": false.
    service.reply("PUT", "/api/users/heard-from", {.status = 200, .body = R"({"success":false})"});
    EXPECT_EQ(run(save_heard_from, {{"source", "friend"}, {"detail", ""}}), true);
    EXPECT_EQ(run(save_heard_from, {{"source", "web"}, {"detail", "search"}}), true);
    auto puts = service.requests_to("/api/users/heard-from");
    ASSERT_EQ(puts.size(), 2u);
    // An empty detail is left out of the body instead of being sent as an empty string.
    EXPECT_EQ(puts[0].body, R"({"source":"friend"})");
    EXPECT_EQ(puts[1].body, R"({"source":"web","detail":"search"})");
    service.reply("PUT", "/api/users/heard-from", {.status = 500, .body = "{}"});
    // A null detail is accepted as an argument, so the false here comes from status 500.
    EXPECT_EQ(run(save_heard_from, {{"source", "friend"}, {"detail", nullptr}}), false);

    struct Case {
        const char* body;
        bool ask;
    } asks[] = {{R"({"success":true,"ask":true})", true},
                {R"({"success":true,"ask":1})", false},
                {R"({"success":false,"ask":true})", false}};
    // The question is asked only if both "success" and "ask" are the boolean true; the number 1
    // does not count.
    for (const auto& c : asks) {
        service.reply("GET", "/api/users/heard-from", {.status = 200, .body = c.body});
        EXPECT_EQ(run(get_heard_from_ask), c.ask) << c.body;
    }
}

TEST_F(AccountCommandsTest, OfflineSignInCommandsAnswerTheNetworkText)
{
    // Replaces just the auth client. A connection failure still comes back as a reply with its
    // text, so run() accepts it.
    services.auth = offline_client();
    EXPECT_EQ(run(request_otp, {{"email", "a@example.com"}}).dump(),
              R"({"success":false,"error":"Network error: connect"})");
}

} // namespace
} // namespace ov::app::commands
