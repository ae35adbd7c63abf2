/*
 * Tests for the commands that read and change user settings, run against a real ConfigManager that
 * saves to a temporary file. The fixture turns hooks and events into strings in one ordered list,
 * and reads what the settings followers were told by comparing topic counts with those of the last
 * look. A test runs a command, then checks its reply, that list, the announced topics, the
 * settings in memory and sometimes the file. Looking at the announcements moves the mark forward,
 * while the effects list keeps growing until a test clears it.
 */
#include "app/commands/paste_preferences.hpp"
#include "app/commands/settings_commands.hpp"
#include "core/config/settings_enums.hpp"
#include "core/config/user_config_json.hpp"
#include "core/log/log.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using ov::core::InsertionMode;
using ov::core::UserConfig;

// Builds the same text as the fixture's emit hook, so expected events compare directly. The
// payload is dumped as JSON, so a string keeps its quotes: the language de gives
// language-changed:"de".
std::string fmt_event(const std::string& name, const Json& payload)
{
    return name + ":" + payload.dump();
}

// Counts the settings file's replacements (each atomic save renames onto it).
class SaveCounter {
public:
    // Create it before the saves to be counted, since inotify reports only what happens after the
    // watch is added. Non-blocking mode lets count() return once the queue is empty.
    SaveCounter(const fs::path& folder, std::string name) : fd_(inotify_init1(IN_NONBLOCK)), name_(std::move(name))
    {
        // The folder is watched rather than the file, because a rename puts a new file in place
        // and a watch on the old one would not follow it.
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~SaveCounter() { ::close(fd_); }

    // Drains the queued events and returns the running total since construction, not the number
    // since the last call.
    int count()
    {
        // The kernel writes whole event structures into this buffer, so it needs their alignment.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // An empty queue makes the read fail with EAGAIN, which is the normal way out of the
            // loop.
            if (n <= 0)
                return saves_;
            // One read can return several events of different lengths.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event without a name has length zero and is skipped before its name is looked
                // at. A match adds one.
                saves_ += event->len && name_ == event->name;
                // The name's length includes its padding, so header plus length lands on the next
                // event.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    std::string name_;
    int saves_ = 0;
};

// The members' own initializers run before the constructor body, so the hooks are added to a
// context that already holds a manager and a subscription.
class SettingsCommands : public ::testing::Test {
protected:
    SettingsCommands()
    {
        // Hooks and events share one list, so a test can check the order between them and not just
        // their presence.
        context.hooks.delete_saved_recordings = [this] { effects.push_back("delete-recordings"); };
        context.hooks.start_update_check = [this] { effects.push_back("update-check"); };
        context.hooks.spawn_keyboard_language_refresh = [this] { effects.push_back("keyboard-refresh"); };
        context.hooks.lookup_desktop_entry = [this](std::string_view id) -> std::optional<std::string> {
            looked_up.emplace_back(id);
            if (auto it = desktop_names.find(std::string(id)); it != desktop_names.end())
                return it->second;
            return std::nullopt;
        };
        context.app_version = "2.3.4-beta.1+7";
        context.emit_to_main = [this](std::string_view name, Json payload) {
            effects.push_back(std::string(name) + ":" + payload.dump());
        };
    }

    // Starts over with a manager that holds the given settings. It writes no file, which the
    // checks for an absent file after a call rely on.
    void use(UserConfig config)
    {
        context.settings = std::make_shared<ov::core::ConfigManager>(path, "2.3.4-beta.1+7", std::move(config));
        // The old receiver follows the replaced manager, so a new subscription is needed. Marking
        // it seen makes announced() report only what comes later.
        receiver = context.settings->subscribe();
        last = receiver.get_and_mark_seen();
    }

    // What was announced to the followers of the settings since the last look, topic by topic,
    // with the value each follower would act on.
    std::vector<std::string> announced()
    {
        using ov::core::SettingsTopic;
        const auto change = receiver.get_and_mark_seen();
        const auto& user = *change.user;
        // The result follows the order of this table, not the order of the announcements. The
        // values come from the announced settings, so a first colour of #000000 reads
        // "gradient:#000000".
        const std::pair<SettingsTopic, std::string> topics[] = {
            {SettingsTopic::Menu, "tray"},
            {SettingsTopic::Hotkeys, "hotkeys:" + user.hotkey},
            {SettingsTopic::Colours, "gradient:" + user.indicator.waveformGradient.color1},
            {SettingsTopic::Appearance, "appearance:" + std::string(ov::core::to_string(user.appearance))},
            {SettingsTopic::LaunchAtLogin, user.launchAtStartup ? "autostart:on" : "autostart:off"},
            {SettingsTopic::Upload, "upload"},
        };
        std::vector<std::string> names;
        // A topic announced several times since the last look is still listed once.
        for (const auto& [topic, name] : topics)
            if (change.count(topic) != last.count(topic))
                names.push_back(name);
        last = change;
        return names;
    }

    // Makes every later save fail: the document cannot replace a folder.
    void block_saves()
    {
        // A plain file at this path would stop the folder from being created. Removing a path that
        // does not exist is no error.
        fs::remove(path);
        // The child keeps the folder from being empty, so a test that wants saves to work again
        // has to use remove_all.
        fs::create_directories(path / "in-the-way");
    }

    // For commands expected to answer. A refusal such as false is still an answer; an error result
    // fails the test and yields null, so the caller can go on.
    Json run(CommandResult (*command)(const SettingsContext&, const Json&), const Json& args = Json::object())
    {
        auto result = command(context, args);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result ? *result : Json();
    }

    ov::test::TempDir dir{"orvane-settings-commands"};
    // The order of these members matters: the path needs the folder, the context needs the path,
    // the receiver needs the context, and the last change needs the receiver.
    fs::path path = dir.path() / "config.json";
    SettingsContext context{.settings = std::make_shared<ov::core::ConfigManager>(path, "2.3.4-beta.1+7")};
    ov::core::SettingsWatch::Receiver receiver = context.settings->subscribe();
    ov::core::SettingsChange last = receiver.get_and_mark_seen();
    std::vector<std::string> effects;
    std::map<std::string, std::string> desktop_names;
    std::vector<std::string> looked_up;
};

TEST_F(SettingsCommands, ADamagedPatchIsRepairedKeyByKeyAndSavedOnce)
{
    SaveCounter saves(dir.path(), "config.json");
    ov::log::Capture capture;
    // Mixes values out of range, a wrong type, an unknown language and a bad colour with one good
    // value, and adds a sync part that must be ignored.
    const Json partial = Json::parse(R"({"user": {
        "pauseSensitivity": 9, "transcriptionHistoryLimit": 10000, "hotkey": 5,
        "favoriteLanguages": ["de", "xx", "fr"], "userName": "Ann",
        "indicator": {"waveformGradient": {"color1": "red"}}}, "sync": {"updatedAt": "x"}})");
    EXPECT_EQ(run(update_config, {{"partial", partial}}), Json(true));
    const UserConfig config = context.settings->user_config();
    // Numbers out of range move to the nearest limit: 9 becomes 5, and the history limit of 10000
    // below becomes 5000.
    EXPECT_EQ(config.pauseSensitivity, 5);
    EXPECT_EQ(config.transcriptionHistoryLimit, 5000u);
    // A number is no hotkey, so this key falls back to its default while the rest of the patch
    // still applies.
    EXPECT_EQ(config.hotkey, UserConfig{}.hotkey);
    EXPECT_EQ(config.favoriteLanguages, (std::vector<std::string>{"de", "fr"}));
    EXPECT_EQ(config.userName, "Ann");
    EXPECT_EQ(config.indicator.waveformGradient.color1, ov::core::kDefaultColour1);
    // The patch carried a sync time, but this command changes only the user part.
    EXPECT_FALSE(context.settings->get_sync_state().updatedAt);
    std::size_t type_warnings = 0;
    for (const auto& record : capture.records())
        type_warnings += record.message.find("[E-CFG-03]") != std::string::npos;
    // Only the hotkey has the wrong type; the other repairs do not log under this code.
    EXPECT_EQ(type_warnings, 1u);
    // The whole patch is one replacement of the file, however many keys it repairs.
    EXPECT_EQ(saves.count(), 1);
    const Json written = Json::parse(ov::test::read_file(path));
    // The file holds the repaired values, not the patch as it was sent.
    EXPECT_EQ(written["user"], ov::core::serialize_user_config(config));
    EXPECT_EQ(run(get_config), ov::core::settings_view(config));
}

TEST_F(SettingsCommands, UpdateConfigBringsTheApplicationInLineWithWhatChanged)
{
    struct Case {
        const char* name;
        const char* user;
        // Compared in order: recordings are deleted before the language event, and the update
        // check starts after it.
        std::vector<std::string> effects;
        std::vector<std::string> announced;
    };
    // Every row expects the language event and the menu, even when the language did not change.
    // The rows marked "only stored" show that this command does not announce the autostart or
    // appearance topics; their own setters do.
    const Case cases[] = {
        {"a hotkey", R"({"hotkey": "F9"})", {R"(language-changed:"auto")"}, {"tray", "hotkeys:F9"}},
        {"launch at login only stored", R"({"launchAtStartup": false})", {R"(language-changed:"auto")"}, {"tray"}},
        {"recordings kept locally switched off",
         R"({"saveRecordingsLocally": false})",
         {"delete-recordings", R"(language-changed:"auto")"},
         {"tray"}},
        {"history switched off",
         R"({"disableLocalTranscriptionHistory": true})",
         {"delete-recordings", R"(language-changed:"auto")"},
         {"tray"}},
        {"a dictionary, even unchanged",
         R"({"dictionary": {"entries": []}})",
         {R"(dictionary-updated:{"version":1,"entries":[]})", R"(language-changed:"auto")"},
         {"tray", "upload"}},
        {"the colours",
         R"({"indicator": {"waveformGradient": {"color1": "#000000"}}})",
         {R"(language-changed:"auto")"},
         {"tray", "gradient:#000000", "upload"}},
        {"the theme only stored", R"({"appearance": "dark"})", {R"(language-changed:"auto")"}, {"tray"}},
        {"a channel while updates are off",
         R"({"releaseChannel": "beta", "automaticUpdatesEnabled": false})",
         {R"(language-changed:"auto")"},
         {"tray"}},
        {"a channel with updates turned on",
         R"({"releaseChannel": "beta", "automaticUpdatesEnabled": true})",
         {R"(language-changed:"auto")", "update-check"},
         {"tray"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file the previous row saved, so each row begins without one.
        fs::remove(path);
        UserConfig start;
        // Both values are the opposite of what some rows set, so switching recordings off and
        // updates on are real changes.
        start.saveRecordingsLocally = true;
        start.automaticUpdatesEnabled = false;
        use(start);
        // use() renews the subscription but leaves this list alone.
        effects.clear();
        EXPECT_EQ(run(update_config, {{"partial", {{"user", Json::parse(c.user)}}}}), Json(true));
        EXPECT_EQ(effects, c.effects);
        EXPECT_EQ(announced(), c.announced);
    }
}

TEST_F(SettingsCommands, AFailedSaveRepliesFalseAndTakesTheChangeBack)
{
    block_saves();
    EXPECT_EQ(run(update_config, {{"partial", {{"user", {{"hotkey", "F9"}, {"saveRecordingsLocally", true}}}}}}),
              Json(false));
    EXPECT_TRUE(effects.empty());
    EXPECT_TRUE(announced().empty());
    // The change is undone in memory too, not just missing from the file.
    EXPECT_EQ(context.settings->user_config(), UserConfig{});
    // The blocking folder has content, so a plain remove would throw.
    fs::remove_all(path);
    // The next change still sees the old values, so its side effects follow.
    EXPECT_EQ(run(update_config, {{"partial", {{"user", {{"hotkey", "F9"}}}}}}), Json(true));
    // Had F9 stayed in memory after the failed save, this second call would find no change and the
    // hotkey topic would be missing.
    EXPECT_EQ(announced(), (std::vector<std::string>{"tray", "hotkeys:F9"}));

    block_saves();
    effects.clear();
    using Command = CommandResult (*)(const SettingsContext&, const Json&);
    // The setters for a single setting follow the same rule: a failed save replies false and
    // leaves no event or announcement behind.
    for (auto [command, args] : {std::pair<Command, Json>{set_language_mode, Json{{"mode", "keyboard"}}},
                                 std::pair<Command, Json>{set_favorite_languages, Json{{"languages", {"de"}}}},
                                 std::pair<Command, Json>{set_appearance, Json{{"appearance", "dark"}}},
                                 std::pair<Command, Json>{set_launch_at_startup, Json{{"enabled", false}}},
                                 std::pair<Command, Json>{set_last_seen_release_notes_version, Json{{"version", "2.0"}}}})
        EXPECT_EQ(run(command, args), Json(false)) << args.dump();
    EXPECT_TRUE(effects.empty());
    EXPECT_TRUE(announced().empty());
    // F9 comes from the save that worked in between; the failed appearance change left the
    // default.
    EXPECT_EQ(context.settings->user_config().hotkey, "F9");
    EXPECT_EQ(context.settings->user_config().appearance, ov::core::Appearance::System);
}

// With saves switched off (a damaged file that could not be copied aside) a
// change lives in memory only: it counts as applied, so its side effects follow
// as after a save, and the refusal to save is logged once for the run.
TEST_F(SettingsCommands, WithSavesOffAChangeIsAppliedAndItsSideEffectsFollow)
{
    // The content is no valid settings document, and finding it unchanged at the end proves that
    // nothing was written.
    ov::test::write_file(path, "precious");
    ov::core::ConfigManager::Options options;
    options.saves_allowed = false;
    context.settings =
        std::make_shared<ov::core::ConfigManager>(path, "2.3.4-beta.1+7", UserConfig{}, ov::core::SyncState{}, options);
    // This manager needs special options, so it is not made by use(), and the subscription has to
    // be renewed by hand.
    receiver = context.settings->subscribe();
    last = receiver.get_and_mark_seen();
    ov::log::Capture capture;
    EXPECT_EQ(run(update_config, {{"partial", {{"user", {{"hotkey", "F9"}}}}}}), Json(true));
    EXPECT_EQ(effects, (std::vector<std::string>{R"(language-changed:"auto")"}));
    EXPECT_EQ(announced(), (std::vector<std::string>{"tray", "hotkeys:F9"}));
    EXPECT_EQ(run(set_appearance, Json{{"appearance", "dark"}}), Json(true));
    EXPECT_EQ(announced(), (std::vector<std::string>{"appearance:dark"}));
    EXPECT_EQ(context.settings->user_config().hotkey, "F9");
    EXPECT_EQ(context.settings->user_config().appearance, ov::core::Appearance::Dark);
    // The reset counts as done without a save, like the two changes before it.
    EXPECT_TRUE(context.settings->reset_account_settings());
    EXPECT_EQ(ov::test::read_file(path), "precious");
    std::size_t refused = 0;
    for (const auto& record : capture.records())
        refused += record.message.find("[E-CFG-08]") != std::string::npos;
    // Three changes were made with saves off, but only the first logs the refusal.
    EXPECT_EQ(refused, 1u);
}

TEST_F(SettingsCommands, MissingArgumentsAreRefusedBeforeAnythingRuns)
{
    // The exact text matters here, as it names both the argument and the command.
    EXPECT_EQ(update_config(context, Json::object()).error(),
              "invalid args `partial` for command `update_config`: command update_config missing required key partial");
    // One object serves all these commands: it holds several of their keys, each with a value of
    // the wrong type, and a command looks only at its own.
    for (auto command : {set_language_mode, set_favorite_languages, set_appearance, set_launch_at_startup,
                         set_last_seen_release_notes_version, paste_preferences_set, paste_preferences_remove,
                         paste_preferences_default_set})
        EXPECT_FALSE(command(context, {{"mode", 3}, {"languages", "de"}, {"appearance", true}, {"enabled", "yes"},
                                       {"version", 2}, {"appId", 1}}));
    EXPECT_TRUE(effects.empty());
    EXPECT_TRUE(announced().empty());
}

TEST_F(SettingsCommands, LanguageModeTakesOnlyItsTwoExactTexts)
{
    // Case, a leading space, a language code and the empty text are all refused, with the reply
    // false rather than an error.
    for (const char* refused : {"Auto", " auto", "en", ""})
        EXPECT_EQ(run(set_language_mode, {{"mode", refused}}), Json(false)) << refused;
    EXPECT_TRUE(effects.empty());
    EXPECT_TRUE(announced().empty());
    // Unchanged, it still asks for the menu and the upload.
    EXPECT_EQ(run(set_language_mode, {{"mode", "auto"}}), Json(true));
    EXPECT_EQ(effects, (std::vector<std::string>{R"(language-changed:"auto")"}));
    EXPECT_EQ(announced(), (std::vector<std::string>{"tray", "upload"}));
    // Setting the mode it already has replies true and announces, but saves nothing.
    EXPECT_FALSE(fs::exists(path));
    effects.clear();
    EXPECT_EQ(run(set_language_mode, {{"mode", "keyboard"}}), Json(true));
    // The refresh belongs to the keyboard mode and comes after the event.
    EXPECT_EQ(effects, (std::vector<std::string>{R"(language-changed:"keyboard")", "keyboard-refresh"}));
    EXPECT_EQ(announced(), (std::vector<std::string>{"tray", "upload"}));
    EXPECT_EQ(context.settings->get_language_setting(), "keyboard");
}

TEST_F(SettingsCommands, FavouritesKeepSupportedCodesAndASpecificLanguageOnlyWithARealChoice)
{
    struct Case {
        std::vector<std::string> languages;
        std::vector<std::string> stored;
        const char* language;
    };
    // All rows start with the language de. It survives only when it is in the new list beside at
    // least one other real language: de with fr keeps it, de alone or fr with es turns it to auto.
    // Unsupported codes such as xx and DE are dropped first. In de, de, auto the repeats are
    // stored as given, but they offer just one real language, so the result is auto.
    const Case cases[] = {
        {{"de"}, {"de"}, "auto"},
        {{"de", "fr"}, {"de", "fr"}, "de"},
        {{"fr", "es"}, {"fr", "es"}, "auto"},
        {{"de", "xx", "fr", "DE"}, {"de", "fr"}, "de"},
        {{"de", "de", "auto"}, {"de", "de", "auto"}, "auto"},
        {{}, {}, "auto"},
        {{"en", "de", "fr", "es", "it"}, {"en", "de", "fr", "es", "it"}, "de"},
    };
    for (const auto& c : cases) {
        UserConfig start;
        start.language = "de";
        start.favoriteLanguages = {"de", "en"};
        use(start);
        effects.clear();
        EXPECT_EQ(run(set_favorite_languages, {{"languages", c.languages}}), Json(true));
        EXPECT_EQ(context.settings->get_favorite_languages(), c.stored);
        EXPECT_EQ(context.settings->get_language_setting(), c.language);
        // The language event comes first, and the second event carries the filtered list, not the
        // one that was sent.
        EXPECT_EQ(effects, (std::vector<std::string>{fmt_event("language-changed", Json(c.language)),
                                                     fmt_event("favorites-changed", Json(c.stored))}));
        EXPECT_EQ(announced(), (std::vector<std::string>{"tray", "upload"}));
    }
    effects.clear();
    // Five entries are accepted in the last row above; six refuse the whole call rather than being
    // cut short.
    EXPECT_EQ(run(set_favorite_languages, {{"languages", {"en", "de", "fr", "es", "it", "pl"}}}), Json(false));
    EXPECT_TRUE(effects.empty());
    EXPECT_TRUE(announced().empty());
}

TEST_F(SettingsCommands, SingleSettingSetters)
{
    // The text must match exactly, so a capital letter is refused and nothing is announced.
    EXPECT_EQ(run(set_appearance, {{"appearance", "Dark"}}), Json(false));
    EXPECT_TRUE(announced().empty());
    EXPECT_EQ(run(set_appearance, {{"appearance", "dark"}}), Json(true));
    EXPECT_EQ(context.settings->user_config().appearance, ov::core::Appearance::Dark);
    EXPECT_EQ(announced(), (std::vector<std::string>{"appearance:dark"}));
    // The same theme again is applied again.
    EXPECT_EQ(run(set_appearance, {{"appearance", "dark"}}), Json(true));
    EXPECT_EQ(announced(), (std::vector<std::string>{"appearance:dark"}));

    UserConfig off;
    off.launchAtStartup = false;
    // The appearance change above saved a file. It has to go, or the check below could not show
    // that this call writes none.
    fs::remove(path);
    use(off);
    // Unchanged, the entry is still written.
    EXPECT_EQ(run(set_launch_at_startup, {{"enabled", false}}), Json(true));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(announced(), (std::vector<std::string>{"autostart:off"}));

    // Blank text is refused, while the next call has its surrounding space and line break trimmed
    // before it is stored.
    EXPECT_EQ(run(set_last_seen_release_notes_version, {{"version", "   "}}), Json(false));
    EXPECT_TRUE(announced().empty());
    EXPECT_EQ(run(set_last_seen_release_notes_version, {{"version", " 2.1.0 \n"}}), Json(true));
    EXPECT_EQ(context.settings->user_config().lastSeenReleaseNotesVersion, "2.1.0");
    // This setting is uploaded but does not touch the menu.
    EXPECT_EQ(announced(), (std::vector<std::string>{"upload"}));
    // Covers the whole test so far: none of these setters sends an event or runs a hook that the
    // fixture records.
    EXPECT_TRUE(effects.empty());

    EXPECT_EQ(run(get_app_version), Json("2.3.4-beta.1+7"));
    // Without a layout hook the language is null; the reply is still an object with that key.
    EXPECT_EQ(run(get_keyboard_language), Json::parse(R"({"language": null})"));
    context.hooks.keyboard_layout_language = [] { return std::optional<std::string>("de"); };
    EXPECT_EQ(run(get_keyboard_language), Json::parse(R"({"language": "de"})"));
}

TEST_F(SettingsCommands, TonePreviewsRewriteOneSentenceInEachTone)
{
    UserConfig german;
    german.language = "de";
    use(german);
    context.hooks.apply_tone = [](std::string_view text, ov::core::TonePreset tone, std::string_view language) {
        return fmt_event(std::string(ov::core::to_string(tone)) + "/" + std::string(language), Json(std::string(text)));
    };
    const Json previews = run(tone_previews);
    ASSERT_EQ(previews.size(), 3u);
    // The inner quotes belong to the text, since the stub dumps the sentence as JSON.
    const std::string sentence = R"("I am going to send the files later today, do not worry about it.")";
    EXPECT_EQ(previews["formal"], "formal/de:" + sentence);
    EXPECT_EQ(previews["casual"], "casual/de:" + sentence);
    EXPECT_EQ(previews["veryCasual"], "veryCasual/de:" + sentence);
    // Previews only read the settings, so no file appears.
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
} // namespace ov::app::commands
