// The personal-dictionary page's commands against a real settings file: the
// replies, what is saved, the upload that is scheduled and the event the main
// page gets.

#include "app/commands/dictionary.hpp"
#include "app/settings/preference_sync.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Command = CommandResult (*)(const SettingsContext&, const Json&);

Json entry_json(const char* id, const char* incorrect, const char* correction, const char* mode = "word")
{
    return Json{{"id", id}, {"incorrect", incorrect}, {"correction", correction}, {"matchMode", mode},
                {"caseSensitive", false}};
}

// Gives the keys in iteration order, so one comparison checks both which keys are there and how
// they are ordered.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

const std::vector<std::string> kEntryKeys{"id", "incorrect", "correction", "matchMode", "caseSensitive"};

// Calls the command functions directly, without a dispatcher, on a context whose settings manager,
// synchronisation and event sink are set up here. The settings start in memory only: the file at
// `path` appears with the first save, so its absence proves that a command saved nothing.
class DictionaryCommands : public ::testing::Test {
protected:
    DictionaryCommands()
    {
        // Version 3 with a word rule `teh` to `tea` and an exact rule `colour` to `color`. The
        // tests rely on these ids, on this order and on there being two entries.
        ov::core::UserConfig user;
        user.dictionary.version = 3;
        user.dictionary.entries = {
            {.id = "tea", .incorrect = "teh", .correction = "tea", .matchMode = ov::core::MatchMode::Word},
            {.id = "colour", .incorrect = "colour", .correction = "color", .matchMode = ov::core::MatchMode::Exact},
        };
        context.settings = std::make_shared<ov::core::ConfigManager>(path, "1.0.0", std::move(user));
        // An hour of debounce: the upload itself never runs here, only its scheduling shows.
        context.sync = settings::PreferenceSync::create(
            {.runtime = &runtime, .settings = context.settings, .debounce = std::chrono::hours(1)});
        // From here the synchronisation takes up upload requests; upload_scheduled() depends on
        // the stamp it then saves.
        context.sync->follow_local_changes();
        // The tests read `events` straight after a command returns, without waiting, so an
        // announcement has to be made before the reply.
        context.emit_to_main = [this](std::string_view name, Json payload) {
            events.emplace_back(std::string(name), std::move(payload));
        };
    }

    // For commands expected to answer. A refusal such as `success: false` is still an answer and
    // passes through; only an error result fails the test, and then null is returned so that the
    // test can go on.
    Json run(Command command, const Json& args)
    {
        auto reply = command(context, args);
        EXPECT_TRUE(reply) << (reply ? "" : reply.error());
        return reply ? *reply : Json();
    }

    Json dictionary() const { return *dictionary_get(context, Json::object()); }
    // The uploads the commands asked of the synchronisation so far.
    std::uint64_t uploads_asked() const
    {
        // A fresh subscription is made only to read the current count. The count grows with each
        // request, so tests compare it with an earlier value or with zero.
        return context.settings->subscribe().get().count(ov::core::SettingsTopic::Upload);
    }
    // One was asked for and the synchronisation took it up: it stamped the settings and saved the stamp.
    bool upload_scheduled() const
    {
        // With no upload asked for, this is false at once and the negative checks cost no waiting.
        // Otherwise the stamp is written in the background, so the file is read again until
        // `sync.updatedAt` appears.
        return uploads_asked() > 0 && ov::test::wait_until([&] {
                   return Json::parse(ov::test::read_file(path))["sync"].contains("updatedAt");
               });
    }

    // Saving fails from now on while the stored file stays: its temporary file cannot be made.
    void block_saves() { fs::create_directories(fs::path(path.native() + ".tmp") / "in-the-way"); }

    ov::test::TempDir dir{"orvane-dictionary-commands"};
    fs::path path = dir.path() / "config.json";
    // Declared before `context`, so it is destroyed after it: the synchronisation was given a
    // pointer to this runtime.
    ov::core::async::Runtime runtime;
    SettingsContext context;
    std::vector<std::pair<std::string, Json>> events;
};

TEST_F(DictionaryCommands, GetRepliesWithTheDictionaryInItsKeyOrder)
{
    const Json reply = run(dictionary_get, Json::object());
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"version", "entries"}));
    EXPECT_EQ(reply["version"], 3);
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(keys_of(reply["entries"][0]), kEntryKeys);
    // The mode set as `MatchMode::Exact` is sent to the page in lower case, as `exact`.
    EXPECT_EQ(reply["entries"][1], entry_json("colour", "colour", "color", "exact"));
}

TEST_F(DictionaryCommands, PayloadsAndIdsThatCannotBeAnEntryAreRefusedAndChangeNothing)
{
    const Json before = dictionary();
    // A string, a number, null and an array: whatever is not an object is turned away with a
    // reply, not with a command error.
    for (const Json& payload : {Json("teh"), Json(5), Json(nullptr), Json::array({"teh", "the"})}) {
        SCOPED_TRACE(payload.dump());
        EXPECT_EQ(run(dictionary_upsert, {{"entry", payload}}),
                  (Json{{"success", false}, {"error", "Invalid entry payload"}}));
    }
    // Blank is meant in the Unicode sense: the last id is made of a tab, an ideographic space and
    // a next-line character.
    for (const char* id : {"", "   ", "\t\u3000\u0085"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(run(dictionary_remove, {{"entryId", id}}), (Json{{"success", false}, {"error", "Invalid entry id"}}));
    }
    // An object the reader refuses is no payload error: the reply carries the unchanged dictionary.
    EXPECT_EQ(run(dictionary_upsert, {{"entry", {{"incorrect", "x"}, {"correction", ""}}}}),
              (Json{{"success", false}, {"entry", nullptr}, {"dictionary", before}}));
    EXPECT_EQ(dictionary(), before);
    EXPECT_TRUE(events.empty());
    // This must be asked before or without any save: no request was counted, so it returns false
    // without polling for a file that does not exist.
    EXPECT_FALSE(upload_scheduled());
    EXPECT_FALSE(fs::exists(path)) << "nothing was saved";
}

// Called directly and not through run(), because here the result itself is the error. A missing
// `entry` is such an error, while an `entry` of the wrong type gets a `success: false` reply; a
// mistyped `entryId` is an error as well.
TEST_F(DictionaryCommands, MissingOrMistypedArgumentsAreTheDispatchersArgumentError)
{
    EXPECT_FALSE(dictionary_upsert(context, Json::object()));
    EXPECT_FALSE(dictionary_test(context, Json::object()));
    EXPECT_FALSE(dictionary_remove(context, {{"entryId", 7}}));
    EXPECT_FALSE(dictionary_remove(context, Json::object()));
}

TEST_F(DictionaryCommands, UpsertStoresTheEntryAsReadSavesSchedulesAndAnnounces)
{
    // Each field is given in a form that needs reading. The text `true` is no boolean and ends as
    // false, the unknown mode `Smart` becomes `exact`, and `incorrect` is trimmed to `gonna`,
    // while `correction` keeps its outer spaces. The keys come in another order than they are
    // stored in.
    const Json reply = run(dictionary_upsert, {{"entry", {{"caseSensitive", "true"}, {"matchMode", "Smart"},
                                                          {"correction", " going to "}, {"incorrect", "  gonna "}}}});
    ASSERT_EQ(reply["success"], true);
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "entry", "dictionary"}));
    const Json& stored = reply["entry"];
    EXPECT_EQ(keys_of(stored), kEntryKeys);
    // No id was sent, so the command made one; its value cannot be foretold, so only its length is
    // checked and the comparison below takes the id from the reply.
    EXPECT_EQ(stored["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(stored, entry_json(stored["id"].get<std::string>().c_str(), "gonna", " going to ", "exact"));
    ASSERT_EQ(reply["dictionary"]["entries"].size(), 3u);
    // A new entry goes to the end: the two stored ones keep positions 0 and 1.
    EXPECT_EQ(reply["dictionary"]["entries"][2], stored);

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "dictionary-updated");
    EXPECT_EQ(events[0].second, reply["dictionary"]);
    EXPECT_EQ(keys_of(events[0].second), (std::vector<std::string>{"version", "entries"}));
    // Waiting here also guarantees that the file exists before it is read below.
    EXPECT_TRUE(upload_scheduled());

    const Json file = Json::parse(ov::test::read_file(path));
    EXPECT_EQ(file["user"]["dictionary"]["entries"][2], stored) << "stored with its keys in order";
    EXPECT_EQ(file["sync"]["dictionaryDirty"], true);
}

TEST_F(DictionaryCommands, UpsertWithAStoredIdReplacesThatEntryInPlace)
{
    // The id `tea` is already stored, so the correction changes from `tea` to `the` at position 0
    // and the count stays at 2.
    const Json reply = run(dictionary_upsert, {{"entry", entry_json("tea", "teh", "the")}});
    EXPECT_EQ(reply["entry"], entry_json("tea", "teh", "the"));
    EXPECT_EQ(reply["dictionary"]["entries"][0], entry_json("tea", "teh", "the"));
    EXPECT_EQ(reply["dictionary"]["entries"].size(), 2u);
}

TEST_F(DictionaryCommands, AFailedSaveRepliesFalseWithMemoryAndDiskUnchanged)
{
    // One save has to succeed first, so that there is a file whose bytes can be compared after the
    // failures.
    ASSERT_EQ(run(dictionary_upsert, {{"entry", entry_json("x", "x", "y")}})["success"], true);
    // The stamp is saved in the background. Without waiting for it, that save could change the
    // file and `updatedAt` after the values below were taken, or run into the blocked folder.
    ASSERT_TRUE(upload_scheduled());
    const auto asked = uploads_asked();
    const std::string on_disk = ov::test::read_file(path);
    const Json before = dictionary();
    const auto stamp = context.settings->get_sync_state().updatedAt;
    // Drops the announcement of the first upsert, so whatever is in the list at the end comes from
    // the failed commands.
    events.clear();
    block_saves();

    // The entry itself is valid, so the refusal comes from the save. The reply must carry the old
    // dictionary, which shows that the change in memory did not outlast the failure.
    EXPECT_EQ(run(dictionary_upsert, {{"entry", entry_json("", "new", "entry")}}),
              (Json{{"success", false}, {"entry", nullptr}, {"dictionary", before}}));
    EXPECT_EQ(run(dictionary_remove, {{"entryId", "tea"}}), (Json{{"success", false}, {"dictionary", before}}));
    EXPECT_EQ(dictionary(), before);
    EXPECT_EQ(ov::test::read_file(path), on_disk);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(uploads_asked(), asked) << "no upload was scheduled";
    EXPECT_EQ(context.settings->get_sync_state().updatedAt, stamp);
}

TEST_F(DictionaryCommands, RemovalTakesTheEntryOutSavesAndAnnouncesButAnUnknownIdChangesNothing)
{
    const Json full = dictionary();
    EXPECT_EQ(run(dictionary_remove, {{"entryId", " tea"}}), (Json{{"success", false}, {"dictionary", full}}))
        << "the id is compared untrimmed";
    EXPECT_EQ(run(dictionary_remove, {{"entryId", "nobody"}}), (Json{{"success", false}, {"dictionary", full}}));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(upload_scheduled());
    EXPECT_FALSE(fs::exists(path));

    // The exact id now matches: one entry leaves, one event goes out with the same dictionary as
    // the reply, and the file is written for the first time.
    const Json reply = run(dictionary_remove, {{"entryId", "tea"}});
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["dictionary"]["entries"], Json::array({entry_json("colour", "colour", "color", "exact")}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<std::string, Json>{"dictionary-updated", reply["dictionary"]}));
    EXPECT_TRUE(upload_scheduled());
    EXPECT_EQ(Json::parse(ov::test::read_file(path))["user"]["dictionary"]["entries"].size(), 1u);
}

// The edited entry is tried on its own find text together with the stored rules, and the answer
// tells whether its correction is in the outcome. With a new `teh` to `the`, the stored rule turns
// `teh` into `tea` first, so the answer is false. With the id `tea`, the edited form takes the
// place of the stored rule and gives `the`, so it is true. For `colour` to `col`, the stored rule
// gives `color`, which contains `col`, so it is true too.
TEST_F(DictionaryCommands, TestTellsWhetherTheEditedEntryFiresOnItsOwnText)
{
    struct Case {
        const char* name;
        Json entry;
        bool will_trigger;
    };
    const Case cases[] = {
        {"a new entry behind a stored rule for the same text",
         {{"incorrect", "teh"}, {"correction", "the"}, {"matchMode", "word"}}, false},
        {"the stored entry in its edited form", entry_json("tea", "teh", "the"), true},
        {"a stored exact rule leaves the correction inside", {{"incorrect", "colour"}, {"correction", "col"}}, true},
        {"an escaped line break survives the clean-up", {{"incorrect", "new line"}, {"correction", "\\n"},
                                                         {"matchMode", "word"}}, true},
        {"ahead of the built-in row of the same length", {{"incorrect", "Orvain"}, {"correction", "Orva"},
                                                           {"matchMode", "exact"}, {"caseSensitive", true}}, true},
        {"a built-in fix-up rewrites the correction afterwards",
         {{"incorrect", "Orvain app"}, {"correction", "Orvain App"}, {"caseSensitive", true}}, false},
        {"no correction", {{"incorrect", "teh"}}, false},
        {"a correction that is not a string", {{"incorrect", "teh"}, {"correction", 5}}, false},
        {"an empty correction", {{"incorrect", "teh"}, {"correction", ""}}, false},
        {"a blank find text", {{"incorrect", "  "}, {"correction", "x"}}, false},
        {"not an object", Json("teh"), false},
        {"null", Json(nullptr), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Payloads that cannot be an entry also get a plain false here, where dictionary_upsert
        // replies with an error text.
        EXPECT_EQ(run(dictionary_test, {{"entry", c.entry}}), (Json{{"willTrigger", c.will_trigger}}));
    }
    // Trying an entry must leave no trace: the edited form is never stored, announced or saved.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(upload_scheduled());
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
} // namespace ov::app::commands
