// The Activity page's share sheet in the real program under WebDriver: a card
// rendered to a PNG 1 080 px wide, saved into the Downloads folder of the
// session's user-dirs.dirs, copied onto the X clipboard, and handed with its
// caption to a network's post page through the link guard. The cards made
// are kept beside the test for people to look at.

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/page_session.hpp"
#include "support/stand_in_account.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::wait_until;

// Fixed figures, so that texts on the page can be compared word for word: totalWordsSpoken 12000
// appears in the caption as "12,000 words".
json usage_reply()
{
    return {{"timeSaved", 24000},        {"totalRequests", 150},           {"avgWordsPerMinute", 150},
            {"totalWordsSpoken", 12000}, {"dailyActivity", json::array()}, {"comparison", nullptr}};
}

// This month's file tag: its English abbreviation in lower case.
std::string month_tag()
{
    std::time_t now = std::time(nullptr);
    std::tm day{};
    // Local time is used, and tm_mon counts from 0, so it indexes the table directly: March is 2
    // and gives "mar". The names are written out because strftime would follow the locale.
    localtime_r(&now, &day);
    static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    return kMonths.at(static_cast<std::size_t>(day.tm_mon));
}

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size a PNG's header declares; nothing when the bytes are no PNG.
std::optional<PngSize> png_size(const std::string& bytes)
{
    // The eight bytes that open every PNG file.
    static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
    // 24 bytes are the 8 of the signature, 4 of the chunk's length, 4 of its type and 4 each for
    // width and height. The length is checked first, which keeps compare(12, ...) and the reads
    // below inside the string.
    if (bytes.size() < 24 || bytes.compare(0, kSignature.size(), kSignature) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    // Reads four bytes with the highest first, as PNG stores numbers: 00 00 04 38 gives 4 * 256 +
    // 56 = 1080. The cast to unsigned char matters from 0x80 up. 1920 is stored as 00 00 07 80,
    // and where char is signed, 0x80 would widen to 0xFFFFFF80 and overwrite the upper bits.
    const auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return PngSize{word(16), word(20)};
}

// SetUp() prepares what the program will meet, and start() launches it, signs in and opens the
// sheet. They are separate so that a test can put its own programs on the PATH in between. The
// helpers read the page through driver and work only after start().
class ShareCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping inside SetUp() keeps the test body from running, so no test gets as far as
        // using driver.
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        // The handler is in place before the program starts, so its first request for usage
        // already gets these figures, wrapped in success and data.
        rig.stand_in().on("GET", "/api/ai/usage", [](const ov::test::RecordedRequest&) {
            return ov::test::ScriptedReply{.body = json({{"success", true}, {"data", usage_reply()}}).dump()};
        });
        // $HOME goes into the file as written, for the reader of the file to expand. It has to
        // come out as the downloads folder created next, where the tests look for the images.
        ov::test::write_file(rig.config_home() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        fs::create_directories(downloads);
    }

    // extra is added to the program's environment at launch and cannot be changed afterwards.
    void start(const ov::test::Environment& extra = {})
    {
        driver.emplace(rig, ORVANE_EXECUTABLE, extra);
        ASSERT_NO_THROW(ov::test::wait_for_main_page(*driver, log));
        call("request_otp", {{"email", "someone@example.com"}});
        ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
        // The share button is disabled at first and can be clicked only once the page enables it,
        // so the click must wait for this.
        ASSERT_TRUE(wait_until(
            [&] { return run("return document.getElementById('usageShareButton').disabled;") == false; }, 30s));
        driver->click("#usageShareButton");
        ASSERT_TRUE(driver->wait_for("#shareStatsModal.open"));
    }

    json run(const std::string& script) { return driver->execute(script); }
    json call(const std::string& name, const json& args = json::object())
    {
        return ov::test::call_command(*driver, name, args);
    }
    std::string status() { return driver->text_of("#shareStatus"); }
    // The controls come back once an export has run its course.
    bool export_done()
    {
        // Returns false on a timeout and leaves the failing to the caller. Wait for this before
        // starting another export, since a disabled button ignores clicks.
        return wait_until([&] { return run("return document.getElementById('shareSaveBtn').disabled;") == false; },
                          30s);
    }
    // Waits for the status line to leave `before` and returns what it says then.
    std::string next_status(const std::string& before = "")
    {
        // The check is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value. With the default argument any non-empty text ends the wait, so a caller that may
        // find an older message still showing has to pass it or clear it.
        EXPECT_TRUE(wait_until(
            [&] {
                const auto now = status();
                return !now.empty() && now != before;
            },
            60s));
        return status();
    }
    // Gives one [class, text] pair for each step shown under a destination, in page order, and an
    // empty array when it shows none.
    json steps(const std::string& destination)
    {
        return run("return [...document.querySelectorAll('.share-dest[data-dest=\"" + destination +
                   "\"] .share-step')].map((s) => [s.className, s.textContent]);");
    }

    ov::test::DesktopRig rig{{.display = true, .stand_in = true}};
    ov::test::StandInAccount account{rig.stand_in()};
    fs::path log = rig.config_home() / "orvane" / "diagnostics.log";
    fs::path downloads = rig.home() / "Downloads";
    std::optional<ov::test::WebDriver> driver;
};

TEST_F(ShareCard, SaveImageWritesA1080PxWidePngIntoDownloadsAndCopyImagePutsAnImageOnTheXClipboard)
{
    start();
    EXPECT_EQ(driver->text_of("#shareStatsTitle"), "Share your month");
    EXPECT_EQ(run("return document.querySelector('.share-card.active').dataset.style;"), "receipt");
    EXPECT_EQ(driver->text_of(".share-card[data-style='receipt'] [data-share-slot='rc-total']"), "3H 40M");
    // The receipt's 3H 40M is 220 minutes, which the caption gives to the nearest whole hour as 4.
    EXPECT_EQ(run("return document.getElementById('shareCaption').value;"),
              "Proof I barely typed this month: 12,000 words by voice, 4 hours saved. orvane.com");
    EXPECT_EQ(run("return document.getElementById('appMain').closest('.container').inert;"), true)
        << "the page behind the sheet takes no input";
    // Takes a picture of the rig's whole display, which is why DISPLAY is passed to the tool.
    const auto taken = ov::test::run_program({"import", "-window", "root", OV_SHARE_PNG_DIR "/share-sheet.png"},
                                             {{"DISPLAY", rig.display().display()}}, 30s);
    EXPECT_EQ(taken.exit_code, 0) << taken.output;

    const std::string receipt = "orvane-receipt-" + month_tag() + ".png";
    driver->click("#shareSaveBtn");
    EXPECT_EQ(next_status(), "Saved " + receipt + " to Downloads.");
    EXPECT_EQ(driver->text_of("#shareSaveBtn .share-btn-label"), "Saved");
    ASSERT_TRUE(fs::exists(downloads / receipt)) << "nothing in " << downloads;
    const auto saved = png_size(ov::test::read_file(downloads / receipt));
    // Must stop the test here, since the lines below read through the optional.
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 1080u);
    // 4:5 at a width of 1080 is 1080 * 5 / 4 = 1350. Two pixels either way are allowed for the
    // height, none for the width.
    EXPECT_NEAR(saved->height, 1350, 2) << "portrait 4:5";
    // Without overwrite_existing a second run of the tests would throw on the picture left by the
    // first.
    fs::copy_file(downloads / receipt, OV_SHARE_PNG_DIR "/share-receipt.png", fs::copy_options::overwrite_existing);

    // The same card again: the file already there is kept and the status names the new one.
    const std::string second = "orvane-receipt-" + month_tag() + "-2.png";
    ASSERT_TRUE(export_done());
    // The first save's message is still on the line. Emptied here, it cannot be what next_status()
    // returns below.
    run("document.getElementById('shareStatus').textContent = '';");
    driver->click("#shareSaveBtn");
    EXPECT_EQ(next_status(), "Saved " + second + " to Downloads.");
    EXPECT_TRUE(fs::exists(downloads / second));

    // The square card, copied: the clipboard offers a PNG of the export width.
    driver->click("label.share-style:nth-child(2)");
    // The copy must not start before the new card is the active one, or it could pick up the
    // receipt.
    ASSERT_TRUE(driver->wait_for(".share-card.active[data-style='rings']"));
    EXPECT_EQ(driver->text_of(".share-hint"), "Square 1:1, for feeds");
    driver->click("#shareCopyBtn");
    EXPECT_EQ(next_status(), "Image copied. Paste it anywhere with Ctrl+V.");
    const std::map<std::string, std::optional<std::string>> display = {{"DISPLAY", rig.display().display()}};
    // Asking for TARGETS returns the list of formats the clipboard's owner offers, without
    // fetching the image.
    const auto targets =
        ov::test::run_program({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, display, 30s);
    EXPECT_NE(targets.output.find("image/png"), std::string::npos) << targets.output;
    ov::test::TempDir scratch;
    const auto copied_file = scratch.path() / "copied.png";
    // The shell sends the image straight into a file, so its bytes do not pass through the
    // captured output. The path is the argument after the script and arrives as $0, which needs no
    // quoting inside the script's text.
    const auto copied = ov::test::run_program(
        {"sh", "-c", "xclip -selection clipboard -t image/png -o > \"$0\"", copied_file.string()}, display, 30s);
    ASSERT_EQ(copied.exit_code, 0) << copied.output;
    const auto pasted = png_size(ov::test::read_file(copied_file));
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->width, 1080u);
    EXPECT_NEAR(pasted->height, 1080, 2);
    fs::copy_file(copied_file, OV_SHARE_PNG_DIR "/share-rings.png", fs::copy_options::overwrite_existing);

    // The tall card keeps the export width too.
    ASSERT_TRUE(export_done());
    driver->click("label.share-style:nth-child(3)");
    ASSERT_TRUE(driver->wait_for(".share-card.active[data-style='story']"));
    const std::string story = "orvane-story-" + month_tag() + ".png";
    // The message about the copy may still be showing, so it is handed to next_status() as the
    // text to wait past.
    const std::string shown = status();
    driver->click("#shareSaveBtn");
    EXPECT_EQ(next_status(shown), "Saved " + story + " to Downloads.");
    const auto tall = png_size(ov::test::read_file(downloads / story));
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->width, 1080u);
    // 9:16 at a width of 1080 is 1080 * 16 / 9 = 1920.
    EXPECT_NEAR(tall->height, 1920, 2) << "tall 9:16";
    fs::copy_file(downloads / story, OV_SHARE_PNG_DIR "/share-story.png", fs::copy_options::overwrite_existing);
    // Checked at the end so that it covers both saves, the copy and the last card together.
    EXPECT_EQ(ov::test::page_alerts(*driver), json::array());
}

TEST_F(ShareCard, XOpensWithTheCaptionAfterTheImageIsCopiedInstagramGetsTheFileAndCaptionAndEscapeCloses)
{
    // A browser stand-in that notes the address it was asked to open.
    ov::test::TempDir bin;
    const auto opened = bin.path() / "opened";
    // echo ends the address with a newline, which the comparison further down includes.
    ov::test::write_file(bin.path() / "xdg-open", "#!/bin/sh\necho \"$1\" > \"" + opened.string() + "\"\n");
    // A newly written file is not executable, and the PATH search would pass over it.
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    start({{"PATH", bin.path().string() + ":" + std::getenv("PATH")}});

    // The spaces around the text are there to be trimmed: neither the address nor the clipboard
    // may contain them later.
    run("const c = document.getElementById('shareCaption'); c.value = '  Talk, do not type  ';"
        "c.dispatchEvent(new Event('input', {bubbles: true}));");
    EXPECT_EQ(run("return document.getElementById('shareCaptionReset').classList.contains('hidden');"), false);
    driver->click(".share-dest-btn[data-dest='x']");
    ASSERT_TRUE(wait_until([&] { return steps("x").size() == 3; }, 60s)) << steps("x");
    // textContent joins the step's words and its key label without a space, hence "postCtrlV".
    EXPECT_EQ(steps("x"), json::array({json::array({"share-step is-done", "Image copied"}),
                                       json::array({"share-step is-done", "X opened with your caption"}),
                                       json::array({"share-step is-next", "Paste into the postCtrlV"})}));
    // The shell creates the file before echo writes to it, so existing is not enough and the
    // content is waited for too.
    ASSERT_TRUE(wait_until([&] { return fs::exists(opened) && !ov::test::read_file(opened).empty(); }, 30s));
    // The caption is percent-encoded as a query value: a comma becomes %2C and a space %20.
    EXPECT_EQ(ov::test::read_file(opened), "https://x.com/intent/post?text=Talk%2C%20do%20not%20type\n");
    // Opening the page must leave the image on the clipboard, since pasting it is the step still
    // to do.
    const auto targets = ov::test::run_program({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"},
                                               {{"DISPLAY", rig.display().display()}}, 30s);
    EXPECT_NE(targets.output.find("image/png"), std::string::npos) << targets.output;

    // Instagram: the image saved, the caption on the clipboard as text, and what is left to do.
    ASSERT_TRUE(export_done());
    driver->click(".share-dest-btn[data-dest='instagram']");
    ASSERT_TRUE(wait_until([&] { return steps("instagram").size() == 3; }, 60s)) << steps("instagram");
    EXPECT_EQ(steps("x"), json::array()) << "one destination shows its steps at a time";
    EXPECT_EQ(steps("instagram"), json::array({json::array({"share-step is-done", "Saved to Downloads"}),
                                               json::array({"share-step is-done", "Caption copied"}),
                                               json::array({"share-step is-next", "Upload it to Instagram"})}));
    EXPECT_TRUE(fs::exists(downloads / ("orvane-receipt-" + month_tag() + ".png")));
    // Without a target xclip asks for text. The caption has now taken the image's place on the
    // clipboard, which is why the image has to reach Instagram as a saved file.
    const auto caption =
        ov::test::run_program({"xclip", "-selection", "clipboard", "-o"}, {{"DISPLAY", rig.display().display()}}, 30s);
    EXPECT_EQ(caption.output, "Talk, do not type");

    // U+E00C is the code WebDriver defines for the Escape key.
    ov::test::press_keys(*driver, {"\uE00C"});
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('shareStatsModal').classList.contains('open');") == false; },
        30s));
    // Focus returns to the button that opened the sheet, so a keyboard user carries on from the
    // same place.
    EXPECT_EQ(run("return document.activeElement.id;"), "usageShareButton");
    EXPECT_EQ(run("return document.getElementById('appMain').closest('.container').inert;"), false);
    EXPECT_EQ(steps("x"), json::array()) << "closing clears the steps";
    // Faded out, the sheet holds none of the cards' pictures; opened again, it has them back.
    const auto pictures = [&] {
        // Gives one boolean for each of the three style properties: true while it holds an
        // embedded image, false once it is empty.
        return run("const s = document.getElementById('shareStatsModal').style;"
                   "return ['--share-field', '--share-grain-dark', '--share-grain-light']"
                   ".map((p) => s.getPropertyValue(p).startsWith('url(\"data:image/')); ");
    };
    EXPECT_TRUE(wait_until([&] { return pictures() == json({false, false, false}); }, 30s)) << pictures();
    driver->click("#usageShareButton");
    ASSERT_TRUE(driver->wait_for("#shareStatsModal.open"));
    // Unlike the check after closing, this one does not wait: the pictures have to be back by the
    // time the sheet counts as open.
    EXPECT_EQ(pictures(), json({true, true, true}));
}

} // namespace
} // namespace ov::app
