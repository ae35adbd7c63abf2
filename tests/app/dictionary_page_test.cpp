// The Dictionary page of the real program under WebDriver: an entry added in
// the editor is stored, listed and tested by the native engine, and a dictated
// take comes out corrected; a save the settings refuse leaves the list as
// stored; removal asks first; and a take fixed in the History editor adds its word.

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/page_session.hpp"
#include "support/speech.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_transcription.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <sstream>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::read_file;
using ov::test::wait_until;

class DictionaryPage : public ::testing::Test {
protected:
    // The settings folder is made here because a test may write config.json before the program has
    // run.
    void SetUp() override
    {
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        fs::create_directories(config.parent_path());
    }

    // Launches the program, signs in and opens the Dictionary page. Anything the program should
    // read at start must be on disk before this call.
    void start()
    {
        driver.emplace(rig, ORVANE_EXECUTABLE);
        ASSERT_NO_THROW(ov::test::wait_for_main_page(*driver, log));
        // The page has to have asked for the dictionary once before the test goes on, so its first
        // load is under way before the sign-in.
        ASSERT_TRUE(wait_until([&] { return sent("dictionary_get") == 1; }, 30s));
        // The code is requested before it is verified, in the order a user would do it. A reply
        // that contains "value" is a command that succeeded.
        call("request_otp", {{"email", "someone@example.com"}});
        ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
        run("document.getElementById('navDictionary').click();");
        // Two things are awaited: the sign-in overlay has gone, and the page itself is shown.
        // Checking one alone could let a test click on a page that is still covered.
        ASSERT_TRUE(wait_until(
            [&] {
                return run("return document.getElementById('dictionaryAuthOverlay').classList.contains('hidden')"
                           " && !document.getElementById('dictionaryPage').classList.contains('hidden');") == true;
            },
            30s));
    }

    // The script needs its own return statement to hand back a value; args reach it as
    // arguments[0], arguments[1] and so on.
    json run(const std::string& script, const json& args = json::array()) { return driver->execute(script, args); }
    json call(const std::string& name, const json& args = json::object())
    {
        return ov::test::call_command(*driver, name, args);
    }
    int sent(const std::string& name) { return ov::test::sent_count(*driver, name); }
    json sent_args(const std::string& name) { return ov::test::sent_args(*driver, name); }

    // A settings file holding only `dictionary`.
    void write_dictionary(const json& dictionary)
    {
        // Replaces the whole file, so any other setting in it is lost. Used before start().
        ov::test::write_file(config, json({{"version", 5}, {"user", {{"dictionary", dictionary}}}}).dump());
    }

    // Replaces the field's content. Setting value from a script fires no event by itself, so the
    // input event is sent by hand, and it bubbles so that a listener on a parent element hears it
    // too.
    void type_into(const std::string& id, const std::string& text)
    {
        run("const f = document.getElementById(arguments[0]); f.value = arguments[1];"
            "f.dispatchEvent(new Event('input', {bubbles: true}));",
            {id, text});
    }

    // Reads the entries from disk, not from the page. Text that does not parse gives null, which
    // has size 0 and differs from an empty array, so a polling caller simply tries again and a
    // check for an empty list cannot pass on an unreadable file.
    json stored_entries()
    {
        const auto parsed = json::parse(read_file(config), nullptr, false);
        if (parsed.is_discarded())
            return nullptr;
        // The dictionary may sit under "user" or at the top level; both layouts are read. A
        // missing dictionary or a missing list counts as no entries.
        const json* user = parsed.contains("user") ? &parsed["user"] : &parsed;
        return user->contains("dictionary") ? (*user)["dictionary"].value("entries", json::array()) : json::array();
    }

    // One array per row: phrase, replacement, match label, in the order shown. With no rows the
    // result is an empty array.
    json row_texts()
    {
        return run("return [...document.querySelectorAll('#dictionaryList .dictionary-row')].map((r) =>"
                   " [r.querySelector('.dictionary-phrase-from').textContent,"
                   "  r.querySelector('.dictionary-phrase-to').textContent,"
                   "  r.querySelector('.dictionary-match').textContent]);");
    }

    // The editor's element stays in the document when closed, so the "hidden" class is what tells
    // the two states apart.
    bool editor_open()
    {
        return run("return !document.getElementById('dictionaryEntryModal').classList.contains('hidden');") == true;
    }

    // The shown windows of the rig's display with exactly this title.
    std::set<std::string> windows_titled(const std::string& title)
    {
        // xdotool reads the name as a regular expression. The anchors stop "Orvane" from matching
        // a longer title; a title with special characters would need escaping.
        const auto found = ov::test::run_program({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                                                 {{"DISPLAY", rig.display().display()}}, 30s);
        std::set<std::string> ids;
        std::istringstream lines(found.output);
        // Window ids are plain decimal numbers, so a line with anything else in it, such as a
        // message, is dropped. No match gives an empty set.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                ids.insert(line);
        return ids;
    }

    ov::test::DesktopRig rig{{.display = true, .audio = true, .stand_in = true}};
    ov::test::StandInAccount account{rig.stand_in()};
    ov::test::StandInTranscription transcription{rig.stand_in()};
    fs::path log = rig.config_home() / "orvane" / "diagnostics.log";
    fs::path config = rig.config_home() / "orvane" / "config.json";
    std::optional<ov::test::WebDriver> driver;
};

TEST_F(DictionaryPage, AnEntryAddedInTheEditorIsStoredListedTestedAndCorrectsADictatedTake)
{
    start();
    EXPECT_EQ(driver->text_of("#dictionaryEmptyState .dictionary-empty-title"), "Teach Orvane your words.");
    EXPECT_EQ(run("return document.getElementById('dictionaryTable').classList.contains('hidden');"), true);

    driver->click("#dictionaryAddBtn");
    ASSERT_TRUE(wait_until([&] { return editor_open(); }, 30s));
    EXPECT_EQ(driver->text_of("#dictionaryEntryModalTitle"), "New correction");
    EXPECT_EQ(run("return document.activeElement.id;"), "dictionaryIncorrectInput");
    // The spaces around the phrase are there on purpose: the row and the stored entry below must
    // both hold "super base" without them.
    type_into("dictionaryIncorrectInput", "  super base ");
    type_into("dictionaryCorrectionInput", "Supabase");
    driver->click("label:has(#dictionary-match-word)");
    EXPECT_EQ(driver->text_of("#dictionaryMatchCaption"), "Only fixes this phrase when it appears on its own.");
    driver->click("#dictionarySaveBtn");

    ASSERT_TRUE(wait_until(
        [&] {
            // Three strings in the inner list keep this an array of rows. With two, the JSON
            // library would take the pair for a key and its value and build an object.
            return row_texts() == json({{"super base", "Supabase", "Whole word"}});
        },
        30s))
        << row_texts();
    EXPECT_FALSE(editor_open());
    EXPECT_EQ(driver->text_of("#dictionaryCount"), "1 correction");
    // The file is read once, without polling, so the entry must already be on disk when its row
    // appears.
    const json stored = stored_entries();
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored[0]["incorrect"], "super base");
    EXPECT_EQ(stored[0]["correction"], "Supabase");
    EXPECT_EQ(stored[0]["matchMode"], "word");
    EXPECT_EQ(stored[0]["caseSensitive"], false);
    EXPECT_FALSE(sent_args("dictionary_upsert")[0]["entry"].contains("id")) << "a new entry goes without an id";

    // The saved entry is tried by the native engine under the id it was stored with, and it fires: no warning.
    ASSERT_TRUE(wait_until([&] { return sent("dictionary_test") == 1; }, 30s));
    // The page sent the new entry without an id, so the id in this request can only match if the
    // page took over the stored one.
    EXPECT_EQ(sent_args("dictionary_test")[0]["entry"]["id"], stored[0]["id"]);
    // Asks the engine directly as well, because the page's own request shows what was sent but not
    // what came back.
    EXPECT_EQ(call("dictionary_test", {{"entry", stored[0]}}), json({{"value", {{"willTrigger", true}}}}));
    EXPECT_EQ(ov::test::page_alerts(*driver), json::array());

    // A take dictated now comes back with the entry applied.
    transcription.reply_with(ov::test::ScriptedReply{
        .body = ov::test::StandInTranscription::transcript_reply("we meet at super base tomorrow")});
    // The transcript is fixed by the scripted reply above; the spoken file gives the microphone
    // something to record. The reply still says "super base", so "Supabase" in the result has to
    // come from the dictionary.
    const auto speech = rig.root() / "speech.wav";
    ov::test::make_speech_wav("we meet at super base tomorrow", speech);
    ASSERT_EQ(call("start_recording"), json({{"value", true}}));
    auto playing = rig.audio().play_into_microphone(speech);
    // Recording stops only after playback has ended, so that the take covers the whole sentence.
    ASSERT_TRUE(wait_until([&] { return !playing.running(); }, 30s));
    ASSERT_EQ(call("stop_recording"), json({{"value", true}}));
    // The take passes through recording, transcription and correction before it shows, hence the
    // longer limit. On failure the text shown and the program's log are printed.
    ASSERT_TRUE(wait_until(
        [&] {
            return run("return document.getElementById('activityLatestText').textContent.includes('Supabase');") ==
                   true;
        },
        60s))
        << run("return document.getElementById('activityLatestText').textContent;") << read_file(log);
}

TEST_F(DictionaryPage, EditingKeepsTheIdDropsCaseSensitivityAndAnAnnouncedChangeClosesTheEditor)
{
    // The two entries cover what an edit could disturb: e1 is case sensitive, and e2 replaces a
    // symbol with a line break code. The doubled backslashes put the four characters \n\n into the
    // entry, not two real line breaks.
    write_dictionary(json({{"version", 3},
                           {"entries",
                            {{{"id", "e1"},
                              {"incorrect", "devez"},
                              {"correction", "Devez"},
                              {"matchMode", "exact"},
                              {"caseSensitive", true}},
                             {{"id", "e2"},
                              {"incorrect", "→"},
                              {"correction", "\\n\\n"},
                              {"matchMode", "smart"},
                              {"caseSensitive", false}}}}}));
    start();
    ASSERT_TRUE(wait_until([&] { return row_texts().size() == 2; }, 30s)) << row_texts();
    // The arrow comes first although it is stored second. Its "smart" mode is labelled "Exact
    // spelling", while "exact" on e1 reads "Exact phrase", and the line break code is shown in
    // words.
    EXPECT_EQ(row_texts(), json({{"→", "Paragraph break", "Exact spelling"}, {"devez", "Devez", "Exact phrase"}}))
        << "in the locale's collation order";

    // A filter that matches nothing offers to add it.
    type_into("dictionarySearchInput", "zzz ");
    // The search text has a trailing space, which the offer to add it leaves out. The counter
    // changes to matches out of the total while a filter is set.
    EXPECT_EQ(driver->text_of("#dictionaryList .dictionary-no-match p"), "No corrections match your search.");
    EXPECT_EQ(driver->text_of("#dictionaryList .dictionary-empty-term"), "Add “zzz”");
    EXPECT_EQ(driver->text_of("#dictionaryCount"), "0 of 2");
    // The filter has to be cleared, or the row clicked next would not be in the list.
    type_into("dictionarySearchInput", "");

    driver->click(".dictionary-row[data-id='e1'] .dictionary-phrase-from");
    ASSERT_TRUE(wait_until([&] { return editor_open(); }, 30s));
    EXPECT_EQ(driver->text_of("#dictionaryEntryModalTitle"), "Edit correction");
    type_into("dictionaryCorrectionInput", "Devez Vozov");
    driver->click("#dictionarySaveBtn");
    ASSERT_TRUE(wait_until([&] { return !editor_open(); }, 30s));
    // Only the replacement was changed. The id and match mode must come through as loaded, while
    // caseSensitive goes out as false although the entry was stored with true.
    const json sent_entry = sent_args("dictionary_upsert")[0]["entry"];
    EXPECT_EQ(sent_entry["id"], "e1");
    EXPECT_EQ(sent_entry["caseSensitive"], false);
    EXPECT_EQ(sent_entry["matchMode"], "exact");
    // Polls the file until the edit is there. Index 0 also shows that the entry kept its place and
    // was not removed and appended again.
    ASSERT_TRUE(wait_until(
        [&] { return stored_entries().size() == 2 && stored_entries()[0]["correction"] == "Devez Vozov"; }, 30s))
        << stored_entries();
    EXPECT_EQ(stored_entries()[0]["caseSensitive"], false);

    // A change made elsewhere reaches the page as an announcement and drops what the open editor holds.
    driver->click(".dictionary-row[data-id='e2'] .dictionary-phrase-from");
    ASSERT_TRUE(wait_until([&] { return editor_open(); }, 30s));
    type_into("dictionaryIncorrectInput", "typed but never saved");
    // Empties the dictionary through the native settings command, so the page's own save path is
    // not involved.
    ASSERT_TRUE(
        call("update_config", {{"partial", {{"user", {{"dictionary", {{"version", 4}, {"entries", json::array()}}}}}}}})
            .contains("value"));
    // Both conditions are needed: an empty list behind an open editor would still let the stale
    // text be saved.
    ASSERT_TRUE(wait_until([&] { return !editor_open() && row_texts().empty(); }, 30s)) << row_texts();
    // With no entries the counter is blank, not "0 corrections".
    EXPECT_EQ(driver->text_of("#dictionaryCount"), "");
}

TEST_F(DictionaryPage, ASaveTheSettingsRefuseShowsWhyAndLeavesTheListAsStored)
{
    start();
    // A folder where the settings' temporary file goes: every save of the settings fails, also for root.
    fs::create_directories(fs::path(config.native() + ".tmp"));
    // Taken after the start and before the first attempt to save. A missing file counts as an
    // empty string, so the comparison at the end works whether or not the settings were ever
    // written.
    const std::string before = fs::exists(config) ? read_file(config) : std::string();
    driver->click("#dictionaryAddBtn");
    ASSERT_TRUE(wait_until([&] { return editor_open(); }, 30s));

    // The form's own rules first: a blank replacement is refused before anything is sent.
    type_into("dictionaryIncorrectInput", "teh");
    type_into("dictionaryCorrectionInput", " ");
    driver->click("#dictionarySaveBtn");
    // The alerts add up over the test: the form's refusal is number one, and the failed save below
    // must be number two.
    ASSERT_TRUE(wait_until([&] { return ov::test::page_alerts(*driver).size() == 1; }, 30s));
    EXPECT_EQ(ov::test::page_alerts(*driver)[0]["message"], "Enter the replacement text");
    EXPECT_EQ(sent("dictionary_upsert"), 0);
    // The focus goes to the field that has to be corrected.
    EXPECT_EQ(run("return document.activeElement.id;"), "dictionaryCorrectionInput");

    type_into("dictionaryCorrectionInput", "the");
    // This time the form accepts the input, so the request reaches the native side and fails there
    // when the file is written.
    driver->click("#dictionarySaveBtn");
    ASSERT_TRUE(wait_until([&] { return ov::test::page_alerts(*driver).size() == 2; }, 30s));
    EXPECT_EQ(ov::test::page_alerts(*driver)[1]["message"], "Failed to save entry");
    EXPECT_TRUE(editor_open()) << "the editor stays open with what was typed";
    EXPECT_EQ(run("return document.getElementById('dictionaryCorrectionInput').value;"), "the");
    // The button has to be usable again, or the user could not retry without closing the editor.
    EXPECT_EQ(run("return document.getElementById('dictionarySaveBtn').disabled;"), false);
    EXPECT_EQ(row_texts(), json::array()) << "the list shows the stored dictionary, which stayed empty";
    // Asks the native side too: the refused entry must not live on in memory when it never reached
    // the disk. Version 1 with no entries is the answer when nothing is stored.
    EXPECT_EQ(call("dictionary_get"), json({{"value", {{"version", 1}, {"entries", json::array()}}}}));
    // Trying out an entry follows a successful save, so none may be sent here.
    EXPECT_EQ(sent("dictionary_test"), 0);
    EXPECT_EQ(fs::exists(config) ? read_file(config) : std::string(), before);
}

TEST_F(DictionaryPage, RemovalAsksFirstAndTheListFollowsTheNativeRemoval)
{
    write_dictionary(json({{"version", 1},
                           {"entries",
                            {{{"id", "a1"},
                              {"incorrect", "orvain"},
                              {"correction", "Orvane"},
                              {"matchMode", "smart"},
                              {"caseSensitive", false}}}}}));
    start();
    ASSERT_TRUE(wait_until([&] { return row_texts().size() == 1; }, 30s));

    driver->click(".dictionary-row[data-id='a1'] .dictionary-delete-btn");
    ASSERT_TRUE(wait_until(
        [&] {
            // Looks at the latest question, since other confirmations could have been asked
            // earlier. The test leaves this one unanswered.
            const json asked = sent_args("confirm_dialog");
            return !asked.empty() && asked.back().value("message", "") == "Remove this dictionary entry?";
        },
        30s))
        << sent_args("confirm_dialog");
    EXPECT_FALSE(editor_open()) << "the delete button does not open the row";
    EXPECT_EQ(sent("dictionary_remove"), 0) << "nothing is removed before the answer";
    EXPECT_EQ(row_texts().size(), 1u);

    // A removal the native side makes reaches the page as its announcement.
    ASSERT_EQ(call("dictionary_remove", {{"entryId", "a1"}})["value"]["success"], true);
    ASSERT_TRUE(wait_until([&] { return row_texts().empty(); }, 30s)) << row_texts();
    // Compared with an empty array, not by size: a file that cannot be parsed gives null and fails
    // here.
    EXPECT_EQ(stored_entries(), json::array());
    EXPECT_EQ(driver->text_of("#dictionaryEmptyState .dictionary-empty-title"), "Teach Orvane your words.");
}

TEST_F(DictionaryPage, RemovalConfirmedInTheNativeDialogTakesTheEntryAway)
{
    write_dictionary(json({{"version", 1},
                           {"entries",
                            {{{"id", "a1"},
                              {"incorrect", "orvain"},
                              {"correction", "Orvane"},
                              {"matchMode", "smart"},
                              {"caseSensitive", false}},
                             {{"id", "b2"},
                              {"incorrect", "super base"},
                              {"correction", "Supabase"},
                              {"matchMode", "word"},
                              {"caseSensitive", false}}}}}));
    start();
    ASSERT_TRUE(wait_until([&] { return row_texts().size() == 2; }, 30s));
    // The question window has the same title as the main window, so the ids present before the
    // click are what tells them apart.
    const auto before = windows_titled("Orvane");

    driver->click(".dictionary-row[data-id='a1'] .dictionary-delete-btn");
    std::string dialog;
    ASSERT_TRUE(wait_until(
        [&] {
            // An id that was not there before the click belongs to the question.
            for (const auto& id : windows_titled("Orvane"))
                if (!before.contains(id))
                    dialog = id;
            return !dialog.empty();
        },
        30s))
        << "no question window appeared";
    EXPECT_EQ(sent("dictionary_remove"), 0) << "nothing is removed while the question is open";

    // OK is the question's default answer: the Return key in its window gives it.
    const ov::test::Environment display = {{"DISPLAY", rig.display().display()}};
    // --sync waits until the focus has really moved; without it the Return key could land in the
    // main window.
    const auto focused = ov::test::run_program({"xdotool", "windowfocus", "--sync", dialog}, display, 30s);
    ASSERT_EQ(focused.exit_code, 0) << focused.output;
    const auto pressed = ov::test::run_program({"xdotool", "key", "--clearmodifiers", "Return"}, display, 30s);
    ASSERT_EQ(pressed.exit_code, 0) << pressed.output;

    ASSERT_TRUE(wait_until([&] { return row_texts().size() == 1; }, 30s)) << row_texts();
    EXPECT_EQ(row_texts()[0][0], "super base");
    // json::array keeps the outer list an array, so this reads as exactly one request, carrying
    // the id of the row clicked.
    EXPECT_EQ(sent_args("dictionary_remove"), json::array({{{"entryId", "a1"}}}));
    EXPECT_EQ(stored_entries().size(), 1u);
    EXPECT_EQ(stored_entries()[0]["id"], "b2");
    EXPECT_TRUE(wait_until([&] { return !windows_titled("Orvane").contains(dialog); }, 30s)) << "the question closed";
}

TEST_F(DictionaryPage, ATakeFixedInTheHistoryEditorIsSavedCopiedAndAddsItsWordToTheDictionary)
{
    // The take is put in the history file before the start, so no recording is needed. The phrase
    // occurs twice in it, which lets the test fix one occurrence by hand and the other through the
    // link.
    const fs::path data = rig.data_home() / "com.orvane.app";
    fs::create_directories(data);
    const json take = {{"text", "we meet at super base and super base is near"},
                       {"ts", 1767225600000LL},
                       {"words", 9},
                       {"originalTranscription", "we meet at super base and super base is near"},
                       {"aiMode", nullptr}};
    ov::test::write_file(data / "history.json", json::array({take}).dump());
    start();
    run("document.getElementById('navTranscription').click();");
    ASSERT_TRUE(driver->wait_for("#historyDetailPanel .history-edit-button"));
    driver->click("#historyDetailPanel .history-edit-button");
    ASSERT_TRUE(driver->wait_for("#historyDetailPanel .history-detail.is-editing"));
    EXPECT_EQ(run("return document.activeElement.classList.contains('history-edit-field');"), true);
    EXPECT_EQ(driver->text_of(".history-edit-empty"), "Fix a misheard word and it shows up here.");

    // One occurrence fixed: the pair is offered unticked, with a link that fixes the other one.
    run("const f = document.querySelector('.history-edit-field');"
        "f.value = 'we meet at Supabase and super base is near';"
        "f.dispatchEvent(new Event('input', {bubbles: true}));");
    ASSERT_TRUE(driver->wait_for(".history-edit-row .history-edit-fix-more"));
    EXPECT_EQ(driver->text_of(".history-edit-row .history-edit-row-note"), "Fix 1 more in this take");
    EXPECT_EQ(run("return document.querySelector('.history-edit-tick').checked;"), false);
    EXPECT_EQ(driver->text_of(".history-edit-finish"), "Copy & finish");
    driver->click(".history-edit-fix-more");
    // Following the link does two things: it replaces the remaining "super base" in the text and
    // ticks the pair for the dictionary.
    ASSERT_TRUE(
        wait_until([&] { return run("return document.querySelector('.history-edit-tick').checked;") == true; }, 30s));
    EXPECT_EQ(run("return document.querySelector('.history-edit-field').value;"),
              "we meet at Supabase and Supabase is near");
    // The row counts occurrences, the button counts dictionary words: two replacements of the same
    // pair give "×2" but "add 1".
    EXPECT_EQ(driver->text_of(".history-edit-times"), "×2");
    EXPECT_EQ(driver->text_of(".history-edit-finish"), "Copy & add 1");

    // One click copies the text, saves the take and adds the ticked pair. Each result is checked
    // on its own below, as the note on the page is no proof of them.
    driver->click(".history-edit-finish");
    ASSERT_TRUE(driver->wait_for("#historyDetailPanel .history-edit-note"));
    EXPECT_EQ(driver->text_of("#historyDetailPanel .history-edit-note"), "Copied. 1 word added to your Dictionary.");
    EXPECT_EQ(run("return document.activeElement.classList.contains('history-edit-button');"), true);

    // Reads the clipboard from a separate program on the rig's display, so it is the system's
    // clipboard that is checked and not the page's idea of it.
    const auto clipboard =
        ov::test::run_program({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", rig.display().display()}}, 10s);
    EXPECT_EQ(clipboard.output, "we meet at Supabase and Supabase is near");
    std::optional<json> stored;
    // Polls until the new text is on disk; a file caught in an unparsable state is read again.
    ASSERT_TRUE(wait_until(
        [&] {
            stored = json::parse(read_file(data / "history.json"), nullptr, false);
            return !stored->is_discarded() && (*stored)[0]["text"] == "we meet at Supabase and Supabase is near";
        },
        30s));
    // The text before the edit is kept beside the new one.
    EXPECT_EQ((*stored)[0]["editedFrom"], take["text"]);
    // Counted anew from the edited text: we, meet, at, Supabase, and, Supabase, is, near.
    EXPECT_EQ((*stored)[0]["words"], 8);
    const json entries = stored_entries();
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    EXPECT_EQ(entries[0]["incorrect"], "super base");
    EXPECT_EQ(entries[0]["correction"], "Supabase");
    EXPECT_EQ(entries[0]["matchMode"], "word");
    run("document.getElementById('navDictionary').click();");
    // The Dictionary page has to show the word although it was added from another page.
    EXPECT_TRUE(wait_until(
        [&] {
            return row_texts() == json({{"super base", "Supabase", "Whole word"}});
        },
        30s))
        << row_texts();
}

} // namespace
} // namespace ov::app
