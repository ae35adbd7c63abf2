// The History page of the real program under WebDriver: takes that arrive
// twice, the limit that deletes, a damaged history file, and the player of a
// recording saved from a real take.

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

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::read_file;
using ov::test::wait_until;

class HistoryPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also skips the test body, so a machine without the driver reports
        // skipped tests and not failed ones.
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        // Creates the data directory too, as the parent of this one, so a test can write a wav
        // here before the program has run.
        fs::create_directories(recordings);
    }

    // Launches the program and leaves it signed in on the History page. Anything the page should
    // find at startup, such as a stored history, has to be on disk before this call.
    void start()
    {
        driver.emplace(rig, ORVANE_EXECUTABLE);
        ASSERT_NO_THROW(ov::test::wait_for_main_page(*driver, log));
        // Waits until the page has asked for the history exactly once, so events a test delivers
        // later do not run ahead of that first request.
        ASSERT_TRUE(wait_until([&] { return sent("read_history") == 1; }, 30s));
        sign_in();
        run("document.getElementById('navTranscription').click();");
    }

    // Signed in through the stand-in, so the History page shows without its sign-in overlay.
    void sign_in()
    {
        // The code is requested before it is verified. A reply that carries `value` counts as
        // success.
        call("request_otp", {{"email", "someone@example.com"}});
        ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
        ASSERT_TRUE(wait_until(
            [&] {
                return run("return "
                           "document.getElementById('transcriptionAuthOverlay').classList.contains('hidden');") == true;
            },
            30s));
    }

    // Gives back what the script returns, as JSON. A script needs its own `return`; without one
    // the result is null.
    json run(const std::string& script) { return driver->execute(script); }
    json call(const std::string& name, const json& args = json::object())
    {
        return ov::test::call_command(*driver, name, args);
    }
    // The count belongs to the loaded page: after a reload it starts again, which the recording
    // test relies on when it expects 1 a second time.
    int sent(const std::string& name) { return ov::test::sent_count(*driver, name); }
    json sent_args(const std::string& name) { return ov::test::sent_args(*driver, name); }
    void press(const std::vector<std::string>& keys) { ov::test::press_keys(*driver, keys); }

    // A native event as the page's bridge delivers it.
    void deliver(const std::string& event, const json& payload)
    {
        // Event and payload travel as script arguments, not pasted into the source, so quotes or
        // other special characters in a text need no escaping.
        driver->execute("window.__orvaneDispatch(arguments[0], arguments[1]);", {event, payload});
    }

    // Gives nullopt both when the file is absent and when it does not parse. A read that catches
    // incomplete JSON therefore counts as "not yet", and the surrounding `wait_until` tries again
    // instead of the test ending on an exception.
    std::optional<json> stored_history()
    {
        if (!fs::exists(history))
            return std::nullopt;
        try {
            return json::parse(read_file(history));
        } catch (const json::exception&) {
            return std::nullopt;
        }
    }

    // The text of the row shown selected, or null.
    json selected_text()
    {
        // `row &&` yields null when no row is selected, which compares unequal to any text, so a
        // wait on a selection keeps polling.
        return run("const row = document.querySelector('.history-item.is-selected');"
                   "return row && row.querySelector('.history-snippet').textContent;");
    }

    // Defined further down, after `three_takes()`, which it needs.
    void start_with_three_takes();

    // The snippets in page order, top row first, so a comparison checks the order of the list as
    // well as its contents.
    json row_texts()
    {
        return run("return [...document.querySelectorAll('#historyList .history-snippet')].map((s) => s.textContent);");
    }

    ov::test::DesktopRig rig{{.display = true, .audio = true, .stand_in = true}};
    ov::test::StandInAccount account{rig.stand_in()};
    ov::test::StandInTranscription transcription{rig.stand_in()};
    fs::path log = rig.config_home() / "orvane" / "diagnostics.log";
    fs::path data = rig.data_home() / "com.orvane.app";
    fs::path history = data / "history.json";
    fs::path recordings = data / "recordings";
    // Empty until `start()`. The helpers that reach the page dereference it, so they may be called
    // only after that.
    std::optional<ov::test::WebDriver> driver;
};

// The shared `takeId` is what ties the two events together: the second must rewrite the first
// one's entry, not add another.
TEST_F(HistoryPage, AFinalAndACompleteOfOneTakeAreOneEntryWithTheFirstTimeAndTheSecondText)
{
    start();
    const json final_payload = {{"text", "hello world"},
                                {"originalTranscription", "hello world"},
                                {"aiMode", nullptr},
                                {"detectedLanguage", "EN"},
                                {"takeId", 1767225600000LL}};
    deliver("transcription-final", final_payload);
    ASSERT_TRUE(wait_until([&] { return row_texts() == json({"hello world"}); }, 30s)) << row_texts();
    std::optional<json> first;
    // The lambda keeps the list it last read, so `first` still holds the timestamp from before the
    // second event when the two are compared below.
    ASSERT_TRUE(wait_until([&] { return (first = stored_history()) && first->size() == 1; }, 30s));

    deliver("transcription-complete", {{"text", "Hello, world."},
                                       {"originalTranscription", "hello world"},
                                       {"aiMode", "autoformat"},
                                       {"detectedLanguage", "en"},
                                       {"takeId", 1767225600000LL}});
    ASSERT_TRUE(wait_until([&] { return row_texts() == json({"Hello, world."}); }, 30s)) << row_texts();
    std::optional<json> stored;
    // Waits for the text and not for the size, because the list already has one entry from the
    // first event and a size check would pass before the rewrite.
    ASSERT_TRUE(
        wait_until([&] { return (stored = stored_history()) && (*stored)[0]["text"] == "Hello, world."; }, 30s));
    ASSERT_EQ(stored->size(), 1u) << stored->dump();
    // The entry keeps the time at which the take first appeared, although its text was replaced
    // later.
    EXPECT_EQ((*stored)[0]["ts"], (*first)[0]["ts"]);
    EXPECT_EQ((*stored)[0]["language"], "en");
    EXPECT_EQ(read_file(history).find('\n'), std::string::npos) << "compact JSON on one line";
    // The formatted take compares what was said with what was typed.
    EXPECT_TRUE(wait_until(
        [&] {
            // "hello" became "Hello," and "world" became "world.", so both words differ and the
            // receipt reads 2 edits.
            return run("const r = document.querySelector('#historyDetailPanel .history-receipt-count');"
                       "return r && r.textContent;") == "2 edits";
        },
        30s))
        << run("return document.getElementById('historyDetailPanel').textContent;");
}

// With three takes and a limit of 1, the entries at index 1 and 2 go. Of those two only "middle"
// has a recording, so one file is deleted while two takes are.
TEST_F(HistoryPage, LoweringTheLimitAfterConfirmingDeletesTheOldestTakesAndTheirRecordings)
{
    // Newest first. "oldest" has no audio fields at all, which covers a dropped take that has no
    // recording to delete.
    const json list = {
        {{"text", "newest"},
         {"ts", 3000},
         {"words", 1},
         {"originalTranscription", "newest"},
         {"aiMode", nullptr},
         {"audioFile", "rec_3_cc"},
         {"audioLowVolume", false},
         {"audioClipping", false}},
        {{"text", "middle"},
         {"ts", 2000},
         {"words", 1},
         {"originalTranscription", "middle"},
         {"aiMode", nullptr},
         {"audioFile", "rec_2_bb"},
         {"audioLowVolume", false},
         {"audioClipping", false}},
        {{"text", "oldest"}, {"ts", 1000}, {"words", 1}, {"originalTranscription", "oldest"}, {"aiMode", nullptr}},
    };
    fs::create_directories(data);
    ov::test::write_file(history, list.dump());
    // Four bytes are enough, since the test checks only whether these files exist and does not
    // play them.
    for (const char* id : {"rec_3_cc", "rec_2_bb"})
        ov::test::write_file(recordings / (std::string(id) + ".wav"), "RIFF");
    start();
    ASSERT_TRUE(wait_until([&] { return row_texts() == json({"newest", "middle", "oldest"}); }, 30s)) << row_texts();

    driver->click("#historySettingsBtn");
    ASSERT_TRUE(driver->wait_for("#historySettings:not(.hidden)"));
    // Selecting the old value makes the typed digit replace it; otherwise the "1" would be added
    // to what is there.
    run("const f = document.getElementById('historyLimitInput'); f.focus(); f.select();");
    press({"1"});
    // Enter submits the new limit, which opens the confirmation instead of applying it.
    press({"\uE007"});
    ASSERT_TRUE(driver->wait_for("#historyLimitConfirm.is-open"));
    EXPECT_EQ(driver->text_of("#historyLimitConfirmCount"),
              "the 2 oldest takes on this device, and their saved recordings");
    // `dataset` values are strings, hence "1" and "2" in quotes. Row 0, the newest, is not marked.
    EXPECT_EQ(run("return [...document.querySelectorAll('.history-item.is-doomed')].map((r) => r.dataset.index);"),
              json({"1", "2"}));
    EXPECT_EQ(stored_history(), list) << "nothing changes before the confirmation";

    driver->click("#historyLimitConfirmBtn");
    std::optional<json> stored;
    ASSERT_TRUE(wait_until([&] { return (stored = stored_history()) && stored->size() == 1; }, 30s));
    EXPECT_EQ((*stored)[0]["text"], "newest");
    // The file may go a little after the list is rewritten, so this waits. The kept recording is
    // checked after it, when the deletion has already taken place.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(recordings / "rec_2_bb.wav"); }, 30s));
    EXPECT_TRUE(fs::exists(recordings / "rec_3_cc.wav"));
    // `sent_args` gives an array with one element per sending. The extra pair of braces makes this
    // an array holding one object, so the line also proves that the command went out exactly once.
    EXPECT_EQ(sent_args("delete_recording"), json({{{"id", "rec_2_bb"}}}));
    EXPECT_TRUE(wait_until([&] { return row_texts() == json({"newest"}); }, 30s)) << row_texts();
    // The new limit must reach the stored settings as well, not just trim the current list.
    EXPECT_TRUE(wait_until([&] { return call("get_config")["value"]["user"]["transcriptionHistoryLimit"] == 1; }, 30s));
}

// Covers a history that cannot be used: its content must survive under another name, and the next
// take must still be stored.
TEST_F(HistoryPage, ADamagedHistoryIsKeptAsideWithOneWarningAndANewHistoryBegins)
{
    fs::create_directories(data);
    // This is well-formed JSON, but an object where the history has to be a list, so being
    // parseable is not enough to be accepted.
    ov::test::write_file(history, "{\"text\": \"not a list\"}");
    start();
    ASSERT_TRUE(wait_until([&] { return ov::test::page_alerts(*driver).size() == 1; }, 30s));
    const std::string message = ov::test::page_alerts(*driver)[0]["message"];
    const auto at = message.find("history.json.bad-");
    ASSERT_NE(at, std::string::npos) << message;
    // The name's ending is not known beforehand, so it is cut out of the message, from
    // "history.json.bad-" up to the next space. The checks below then use that same name for the
    // file and the log line.
    const std::string name = message.substr(at, message.find(' ', at) - at);
    EXPECT_EQ(message,
              "Your saved history could not be read. It was kept aside as " + name + " and a new history was started.");
    EXPECT_EQ(read_file(data / name), "{\"text\": \"not a list\"}");
    EXPECT_NE(read_file(log).find("kept aside as " + name + " [E-HIS-02]"), std::string::npos) << read_file(log);

    // A payload with just a text and a `takeId` is enough to make an entry; the other fields may
    // be missing.
    deliver("transcription-complete", {{"text", "A new start."}, {"takeId", 5}});
    std::optional<json> stored;
    ASSERT_TRUE(wait_until([&] { return (stored = stored_history()).has_value(); }, 30s));
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0]["text"], "A new start.");
    // Read again after the new take was stored, since that write is what could have touched the
    // old content.
    EXPECT_EQ(read_file(data / name), "{\"text\": \"not a list\"}") << "the damaged file is never written over";
    EXPECT_EQ(ov::test::page_alerts(*driver).size(), 1u) << "one warning";
}

// Here the wav comes from an actual take through the virtual microphone, so the player has real
// audio to measure and play.
TEST_F(HistoryPage, ARealTakesRecordingPlaysWithItsDurationAndAMissingOneLeavesNoPlayer)
{
    start();
    ASSERT_TRUE(call("request_otp", {{"email", "someone@example.com"}}).contains("value"));
    ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
    // Switched on before the take starts, so that its recording is kept. The nested braces build
    // {"partial": {"user": {"saveRecordingsLocally": true}}}.
    ASSERT_EQ(call("update_config", {{"partial", {{"user", {{"saveRecordingsLocally", true}}}}}}),
              json({{"value", true}}));

    const auto speech = rig.root() / "speech.wav";
    ov::test::make_speech_wav("one two three four five six seven eight", speech);
    ASSERT_EQ(call("start_recording"), json({{"value", true}}));
    // Recording is already running when playback begins, and is stopped only once playback has
    // ended, so the whole sentence falls inside the take.
    auto playing = rig.audio().play_into_microphone(speech);
    ASSERT_TRUE(wait_until([&] { return !playing.running(); }, 30s));
    ASSERT_EQ(call("stop_recording"), json({{"value", true}}));

    std::optional<json> stored;
    // Waits for the `audioFile` field and not merely for an entry, because an entry without it
    // would not yet name a recording.
    ASSERT_TRUE(wait_until(
        [&] { return (stored = stored_history()) && !stored->empty() && (*stored)[0].contains("audioFile"); }, 60s))
        << read_file(log);
    ASSERT_EQ(stored->size(), 1u) << "the take's two events are one entry: " << stored->dump();
    // The stored id has no extension; the file on disk is the id plus ".wav".
    const std::string id = (*stored)[0]["audioFile"];
    EXPECT_TRUE(fs::exists(recordings / (id + ".wav")));

    // The selected take shows its player, with the recording's length read from the file.
    ASSERT_TRUE(driver->wait_for("#historyDetailPanel .history-take-player.has-wave", 60s))
        << run("return document.getElementById('historyDetailPanel').innerHTML;");
    // A total other than "0:00" shows that a real length of at least a second was found.
    ASSERT_TRUE(wait_until([&] { return driver->text_of(".audio-player-total") != "0:00"; }, 30s));
    EXPECT_TRUE(run("return document.querySelector('.audio-player-source').src.startsWith('blob:');") == true);
    driver->click(".audio-player-toggle");
    // A position above zero proves that the audio is really advancing, which the button's label
    // alone would not.
    EXPECT_TRUE(wait_until(
        [&] { return run("return document.querySelector('.audio-player-source').currentTime > 0;") == true; }, 30s));
    EXPECT_TRUE(wait_until(
        [&] {
            return run("return document.querySelector('.audio-player-toggle').getAttribute('aria-label');") ==
                   "Pause recording";
        },
        30s));

    // Without its file the take shows no player and no message.
    fs::remove(recordings / (id + ".wav"));
    // Reloads the page within the running program, so it reads the history afresh while the entry
    // still names a file that is gone.
    driver->command("POST", "/refresh");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.readyState === 'complete' && !!window.__orvaneSentCommands;") == true; },
        30s));
    // The new page counts from zero, so its own first read makes this 1 and not 2.
    ASSERT_TRUE(wait_until([&] { return sent("read_history") == 1; }, 30s));
    run("document.getElementById('navTranscription').click();");
    // The take's details must be drawn first; in an empty panel the missing player would prove
    // nothing.
    ASSERT_TRUE(wait_until(
        [&] { return run("return !!document.querySelector('#historyDetailPanel .history-head');") == true; }, 30s));
    EXPECT_TRUE(
        wait_until([&] { return run("return !!document.querySelector('.history-take-player');") == false; }, 30s));
    EXPECT_EQ(ov::test::page_alerts(*driver).size(), 0u);
}

// Three stored takes, newest first; the oldest has a saved recording.
json three_takes()
{
    json list = json::array();
    // Counts down so that "take 3" lands at index 0 and "take 1" at index 2, the newest-first
    // order the page shows.
    for (int i = 3; i >= 1; --i) {
        const std::string text = "take " + std::to_string(i);
        // Times lie 60000 apart: the base plus 180000 for take 3, down to the base plus 60000 for
        // take 1. `words` is 2 because "take 3" is two words.
        json entry = {{"text", text},
                      {"ts", 1767225600000LL + i * 60000},
                      {"words", 2},
                      {"originalTranscription", text},
                      {"aiMode", nullptr}};
        if (i == 1) {
            entry["audioFile"] = "rec_1_aa";
            entry["audioLowVolume"] = false;
            entry["audioClipping"] = false;
        }
        list.push_back(entry);
    }
    return list;
}

// Gets a test to the point where the list is shown and its newest take is selected, the state from
// which the selection tests begin.
void HistoryPage::start_with_three_takes()
{
    fs::create_directories(data);
    ov::test::write_file(history, three_takes().dump());
    start();
    ASSERT_TRUE(wait_until([&] { return selected_text() == "take 3"; }, 30s)) << row_texts();
}

TEST_F(HistoryPage, SearchKeysAndDeletingMoveTheSelectionAlongTheList)
{
    // A failed ASSERT inside a helper returns only from that helper. This wrapper ends the test
    // too, so it does not go on without a page.
    ASSERT_NO_FATAL_FAILURE(start_with_three_takes());

    driver->type("#historySearchInput", "zzz");
    EXPECT_TRUE(wait_until(
        [&] {
            // `textContent` joins the heading "No matches" and the sentence after it without a
            // space, hence "matchesNothing".
            return run("const e = document.querySelector('.history-detail-empty.is-search');"
                       "return e && e.textContent;") == "No matchesNothing matches \u201czzz\u201d.";
        },
        30s))
        << run("return document.getElementById('historyDetailPanel').textContent;");
    EXPECT_EQ(run("return document.getElementById('historyList').classList.contains('hidden');"), true);
    // Setting `value` from a script fires no event, so `input` is dispatched by hand to make the
    // page search again with the empty text.
    run("const s = document.getElementById('historySearchInput'); s.value = '';"
        "s.dispatchEvent(new Event('input'));");
    ASSERT_TRUE(wait_until([&] { return row_texts().size() == 3; }, 30s));

    // The arrow keys act on the focused row, and the focus was last in the search field.
    run("document.querySelector('.history-item.is-selected').focus();");
    press({"\uE015"}); // ArrowDown
    EXPECT_TRUE(wait_until([&] { return selected_text() == "take 2"; }, 30s));
    press({"\uE010"}); // End
    EXPECT_TRUE(wait_until([&] { return selected_text() == "take 1"; }, 30s));
    // The focus has to move along with the selection, or the next key press would start from the
    // wrong row.
    EXPECT_EQ(run("return document.activeElement.classList.contains('is-selected');"), true);
    press({"\uE015"});
    EXPECT_EQ(selected_text(), "take 1") << "not past the end";

    // Deleting the selected take deletes its recording; the first match is shown selected.
    driver->click("#historyDetailPanel .history-delete-button");
    std::optional<json> stored;
    ASSERT_TRUE(wait_until([&] { return (stored = stored_history()) && stored->size() == 2; }, 30s));
    // No wav was written for this test, so the evidence is the command itself, sent once with the
    // deleted take's id.
    EXPECT_EQ(sent_args("delete_recording"), json({{{"id", "rec_1_aa"}}}));
    // The selection goes back to the top of the list, not to the neighbouring "take 2".
    EXPECT_TRUE(wait_until([&] { return selected_text() == "take 3"; }, 30s));
}

// Goes through the dialog twice, first cancelling and then confirming, to show that cancelling
// leaves both the switch and the file as they were.
TEST_F(HistoryPage, DisablingHistoryAsksFirstThenClearsTheFileAndOffersToTurnItOn)
{
    fs::create_directories(data);
    ov::test::write_file(history, three_takes().dump());
    ov::test::write_file(recordings / "rec_1_aa.wav", "RIFF");
    start();
    ASSERT_TRUE(wait_until([&] { return row_texts().size() == 3; }, 30s));
    driver->click("#historySettingsBtn");
    ASSERT_TRUE(driver->wait_for("#historySettings:not(.hidden)"));
    const std::string facts = "return [...document.querySelectorAll('#disableHistoryModal .history-confirm-fact')]"
                              ".map((f) => f.textContent);";

    run("document.getElementById('disableLocalHistoryToggle').click();");
    ASSERT_TRUE(driver->wait_for("#disableHistoryModal:not(.hidden)"));
    // Label and value run together in `textContent`. Three takes are stored and one of them names
    // a recording, so the facts end in 3 and 1.
    EXPECT_EQ(run(facts), json({"Takes cleared3", "Recordings deleted1"}));
    driver->click("#disableHistoryCancelBtn");
    EXPECT_TRUE(wait_until(
        [&] { return run("return document.getElementById('disableLocalHistoryToggle').checked;") == false; }, 30s));
    EXPECT_EQ(stored_history()->size(), 3u);

    driver->click("#historySettingsBtn");
    run("document.getElementById('disableLocalHistoryToggle').click();");
    ASSERT_TRUE(driver->wait_for("#disableHistoryModal:not(.hidden)"));
    driver->click("#disableHistoryConfirmBtn");
    // Turning history off removes the file itself, unlike clearing, which leaves an empty list
    // behind.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(history); }, 30s));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(recordings / "rec_1_aa.wav"); }, 30s));
    EXPECT_TRUE(driver->wait_for("#historyDetailPanel .history-detail-empty.is-off .history-turn-on"));
    EXPECT_EQ(driver->text_of("#historyFootText"), "History is off");
    EXPECT_EQ(call("get_config")["value"]["user"]["disableLocalTranscriptionHistory"], true);

    // While it is off a take is neither shown nor stored.
    deliver("transcription-complete", {{"text", "not kept"}, {"takeId", 9}});
    EXPECT_EQ(row_texts(), json::array());
    EXPECT_FALSE(fs::exists(history));
}

// The two steps build on each other: the first removes the recordings but keeps the takes, so the
// clearing dialog then has three takes and no recordings to count.
TEST_F(HistoryPage, TurningRecordingsOffAndClearingAllAskFirstAndCountWhatGoes)
{
    fs::create_directories(data);
    ov::test::write_file(history, three_takes().dump());
    ov::test::write_file(recordings / "rec_1_aa.wav", "RIFF");
    start();
    ASSERT_EQ(call("update_config", {{"partial", {{"user", {{"saveRecordingsLocally", true}}}}}}),
              json({{"value", true}}));
    ASSERT_TRUE(wait_until([&] { return row_texts().size() == 3; }, 30s));
    driver->click("#historySettingsBtn");
    // The setting was changed behind the page's back, so this waits until the switch shows it. A
    // click before that would turn recordings on instead of off.
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('saveRecordingsLocallyToggle').checked;") == true; }, 30s));

    // A take still has its recording, so turning recordings off asks; confirming drops every recording field.
    run("document.getElementById('saveRecordingsLocallyToggle').click();");
    ASSERT_TRUE(driver->wait_for("#deleteRecordingsModal:not(.hidden)"));
    driver->click("#deleteRecordingsConfirmBtn");
    std::optional<json> stored;
    // Index 2 is "take 1", the one entry stored with audio fields. The size check makes sure that
    // the take itself stays.
    ASSERT_TRUE(wait_until(
        [&] { return (stored = stored_history()) && stored->size() == 3 && !(*stored)[2].contains("audioFile"); },
        30s));
    EXPECT_FALSE((*stored)[2].contains("audioLowVolume"));
    EXPECT_FALSE(fs::exists(recordings / "rec_1_aa.wav"));
    EXPECT_EQ(call("get_config")["value"]["user"]["saveRecordingsLocally"], false);

    // Clearing counts the takes and, with none left, reads "None" for recordings.
    driver->click("#historySettingsBtn");
    ASSERT_TRUE(driver->wait_for("#historySettings:not(.hidden)"));
    driver->click("#clearHistoryBtn");
    ASSERT_TRUE(driver->wait_for("#clearHistoryModal:not(.hidden)"));
    EXPECT_EQ(run("return [...document.querySelectorAll('#clearHistoryModal .history-confirm-fact')]"
                  ".map((f) => f.textContent);"),
              json({"Takes cleared3", "Recordings deletedNone"}));
    driver->click("#clearHistoryConfirmBtn");
    // Clearing keeps `history.json` and writes an empty list, so the comparison is with `[]` and
    // not with a missing file.
    ASSERT_TRUE(wait_until([&] { return stored_history() == json::array(); }, 30s));
    EXPECT_TRUE(wait_until([&] { return row_texts() == json::array(); }, 30s));
    EXPECT_EQ(run("return document.getElementById('clearHistoryBtn').classList.contains('hidden');"), true);
    // The second sending happens even though the dialog has just counted no recordings.
    EXPECT_EQ(sent("clear_recordings"), 2) << "once for the recordings switch, once for clearing";
}

// A new take takes over the selection even though the user was viewing another one, and the detail
// panel has to follow it.
TEST_F(HistoryPage, ATakeLandingWhileAnotherIsShownBecomesTheSelectedOne)
{
    ASSERT_NO_FATAL_FAILURE(start_with_three_takes());
    // No stored take carries this id, so the event adds an entry instead of rewriting one.
    deliver("transcription-complete", {{"text", "Just landed."}, {"takeId", 77}});
    EXPECT_TRUE(wait_until([&] { return selected_text() == "Just landed."; }, 30s)) << selected_text();
    EXPECT_TRUE(wait_until(
        [&] {
            return run("return document.querySelector('#historyDetailPanel .history-reading').textContent;") ==
                   "Just landed.";
        },
        30s));
    EXPECT_TRUE(wait_until([&] { return run("return document.querySelectorAll('.history-room').length;") == 0; }, 30s))
        << "the room goes once it has opened";
    // The new take goes on top and the three stored ones keep their order below it.
    EXPECT_EQ(row_texts(), json({"Just landed.", "take 3", "take 2", "take 1"}));
}

} // namespace
} // namespace ov::app
