// Correction learning on the whole road: the real program types a dictated
// take into a GTK window, the user mends a word in it by hand, the pair comes
// back in the indicator once the field has been quiet, and accepting it there
// makes it a dictionary entry.

#include "support/child_process.hpp"
#include "support/hotkey_dictation.hpp"
#include "support/text_field_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace ov::app {
namespace {

using namespace std::chrono_literals;
using ov::test::wait_until;

const std::string kTranscript = "Please send teh report today.";
// Typed with the space that separates it from what follows.
const std::string kTyped = kTranscript + " ";

// The calls to text fields on the accessibility bus, as dbus-monitor sees them.
class TextCalls {
public:
    TextCalls(const ov::test::DesktopRig& rig, const std::filesystem::path& log)
        : log_(log),
          monitor_({.argv = {"dbus-monitor", "--address", rig.accessibility_address(),
                             "type='method_call',interface='org.a11y.atspi.Text'"},
                    .env = rig.environment(),
                    .log_file = log})
    {
    }

    // Once it is a monitor, the bus takes its own name away.
    bool watching() const { return ov::test::read_file(log_).find("member=NameLost") != std::string::npos; }

    // Reads of the field since the last search for the inserted text: only a
    // search asks for the selection, and a watched field is read every 300 ms.
    std::size_t reads_since_search() const
    {
        std::ifstream in(log_);
        std::size_t reads = 0;
        bool searched = false;
        for (std::string line; std::getline(in, line);) {
            if (line.find("member=GetNSelections") != std::string::npos) {
                searched = true;
                reads = 0;
            } else if (line.find("member=GetText") != std::string::npos) {
                ++reads;
            }
        }
        return searched ? reads : 0;
    }

private:
    std::filesystem::path log_;
    ov::test::ChildProcess monitor_;
};

// US keyboard codes of the letters the correction types.
constexpr xcb_keycode_t kXT = 28;
constexpr xcb_keycode_t kXH = 43;
constexpr xcb_keycode_t kXE = 26;

class CorrectionDictation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        if (!ov::test::find_program("dbus-monitor"))
            GTEST_SKIP() << "dbus-monitor is not installed";
        ov::test::HotkeyDictationStart start;
        start.parts.accessibility = true;
        session.emplace(ORVANE_EXECUTABLE, ov::test::StandInTranscriptionOptions{.transcript = kTranscript},
                        "please send the report today", std::move(start));
        const auto missing = session->ready();
        ASSERT_EQ(missing, "") << session->log();
    }

    void type_letter(xcb_keycode_t code)
    {
        session->key(code, true);
        session->key(code, false);
    }

    // Switches the session to the window whose page address holds `page`, or
    // whose title is `page`; false when none has it.
    bool switch_to(const std::string& page)
    {
        auto& driver = session->driver();
        for (const auto& handle : driver.command("GET", "/window/handles")) {
            driver.command("POST", "/window", {{"handle", handle}});
            const auto url = driver.command("GET", "/url");
            if ((url.is_string() && url.get<std::string>().find(page) != std::string::npos) ||
                driver.command("GET", "/title") == page)
                return true;
        }
        return false;
    }

    nlohmann::json file_json(const std::filesystem::path& path)
    {
        return nlohmann::json::parse(ov::test::read_file(path), nullptr, false);
    }

    std::optional<ov::test::HotkeyDictation> session;
};

TEST_F(CorrectionDictation, AWordMendedAfterTheTakeIsOfferedInTheIndicatorAndAcceptingItAddsItToTheDictionary)
{
    auto& rig = session->rig();
    // Typed key by key, whatever the target.
    ASSERT_EQ(session->command("update_config",
                               {{"partial", {{"user", {{"textInsertion", {{"paste", {{"defaultMode", "type"}}}}}}}}}}),
              nlohmann::json({{"value", true}}))
        << session->log();
    session->run("window.__dictionary = [];"
                 "window.__orvane.subscribeEvent('dictionary-updated', (e) => window.__dictionary.push(e.payload));"
                 "return null;");

    TextCalls calls(rig, rig.root() / "text-calls.log");
    ASSERT_TRUE(wait_until([&] { return calls.watching(); }, 30s));
    ov::test::TextFieldFixture field(ORVANE_TEXT_FIELD_FIXTURE, rig.environment(), rig.root(), {"--field", "entry"});

    session->press_hotkey();
    session->release_hotkey();
    ASSERT_TRUE(wait_until([&] { return session->strip() == "recording"; }, 30s)) << session->log();
    ASSERT_TRUE(session->speak());
    session->press_hotkey();
    session->release_hotkey();
    std::string text;
    ASSERT_TRUE(wait_until([&] { return (text = field.text()) == kTyped; }, 60s)) << text << "\n" << session->log();

    // The observer found the take in the field and reads it again and again: now the user mends "teh".
    ASSERT_TRUE(wait_until([&] { return calls.reads_since_search() >= 6; }, 30s))
        << ov::test::read_file(rig.root() / "text-calls.log");
    field.send("select 12 15");
    type_letter(kXT);
    type_letter(kXH);
    type_letter(kXE);
    ASSERT_TRUE(wait_until([&] { return (text = field.text()) == "Please send the report today. "; }, 30s)) << text;

    // Eight quiet seconds later the pair is learned and offered in the indicator.
    ASSERT_TRUE(switch_to("recording-indicator")) << "no indicator window in the session";
    const std::string offered =
        "const card = document.getElementById('dictionarySuggestionContent');"
        "return card && card.classList.contains('visible') && !card.classList.contains('hidden') ?"
        " [document.getElementById('dictionarySuggestionOriginal').textContent,"
        "  document.getElementById('dictionarySuggestionCorrected').textContent] : null;";
    nlohmann::json shown;
    ASSERT_TRUE(wait_until([&] { return !(shown = session->driver().execute(offered)).is_null(); }, 40s, 50ms))
        << session->log();
    EXPECT_EQ(shown, nlohmann::json({"teh", "the"}));
    const auto learning_file = rig.config_home() / "orvane" / "correction-learning.json";
    auto learned = file_json(learning_file);
    EXPECT_EQ(learned["queuedSuggestion"], nlohmann::json({{"original", "teh"}, {"corrected", "the"}}))
        << learned.dump();

    // "Add" on the card: the entry is saved, the main page hears of it, and the pair leaves the learning file.
    session->driver().click("#dictionarySuggestionAddBtn");
    const auto entry_of = [](const nlohmann::json& dictionary) -> nlohmann::json {
        if (!dictionary.is_object() || !dictionary.contains("entries") || !dictionary["entries"].is_array())
            return nullptr;
        for (const auto& entry : dictionary["entries"])
            if (entry.value("incorrect", "") == "teh")
                return entry;
        return nullptr;
    };
    const auto config_path = rig.config_home() / "orvane" / "config.json";
    nlohmann::json saved;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto config = file_json(config_path);
            saved = config.is_object() && config.contains("user")
                        ? entry_of(config["user"].value("dictionary", nlohmann::json()))
                        : nullptr;
            return !saved.is_null();
        },
        30s))
        << ov::test::read_file(config_path) << "\n"
        << session->log();
    EXPECT_EQ(saved["correction"], "the");
    EXPECT_EQ(saved["matchMode"], "word");
    EXPECT_EQ(saved["caseSensitive"], false);

    ASSERT_TRUE(switch_to("Orvane")) << "no main window in the session";
    nlohmann::json heard;
    ASSERT_TRUE(wait_until([&] { return (heard = session->run("return window.__dictionary;")).size() == 1; }, 30s))
        << heard.dump();
    EXPECT_EQ(entry_of(heard[0])["correction"], "the") << heard.dump();

    learned = file_json(learning_file);
    EXPECT_TRUE(learned["queuedSuggestion"].is_null()) << learned.dump();
    EXPECT_TRUE(std::ranges::none_of(learned["records"], [](const nlohmann::json& r) {
        return r["original"] == "teh";
    })) << learned.dump();
}

} // namespace
} // namespace ov::app
