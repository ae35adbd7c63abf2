// The Activity page of the real program under WebDriver, against a usage
// reply of the stand-in web service: the figures, the four charts, the
// comparison sentence and the period tabs, with a picture of the page.

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/page_session.hpp"
#include "support/stand_in_account.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>

namespace ov::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::wait_until;

// The local calendar day `back` days before today, as year-month-day.
std::string local_day(int back)
{
    std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday -= back;
    day.tm_hour = 12;
    std::mktime(&day);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &day);
    return text;
}

// Two days in three of the last thirty are active, the busiest ten days ago.
json usage_reply(int days)
{
    json daily = json::array();
    for (int back = 0; back < 30 && back < days; ++back) {
        if (back % 3 == 2)
            continue;
        const int words = back == 10 ? 2000 : 200 + 40 * back;
        daily.push_back({{"date", local_day(back)}, {"words", words}, {"wpm", 120 + back}, {"timeSaved", words * 1.5}});
    }
    return {{"timeSaved", 5430},
            {"totalRequests", 1234},
            {"avgWordsPerMinute", 141.6},
            {"totalWordsSpoken", 23456},
            {"dailyActivity", daily},
            {"comparison",
             {{"wpm", {{"percentile", 96}, {"topPercent", 4.2}}},
              {"timeSaved", {{"percentile", 70}, {"topPercent", 30}}}}}};
}

class ActivityPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        rig.stand_in().on("GET", "/api/ai/usage", [](const ov::test::RecordedRequest& request) {
            const int days = std::stoi(request.query_value("days"));
            return ov::test::ScriptedReply{.body = json({{"success", true}, {"data", usage_reply(days)}}).dump()};
        });
    }

    json run(const std::string& script) { return driver->execute(script); }
    json call(const std::string& name, const json& args = json::object())
    {
        return ov::test::call_command(*driver, name, args);
    }
    std::string text(const std::string& id) { return driver->text_of("#" + id); }
    // A rolled figure's value, as screen readers hear it.
    json figure(const std::string& id)
    {
        return run("const e = document.getElementById('" + id +
                   "'); const s = e.querySelector('.sr-only');"
                   "return (s || e).textContent;");
    }
    int count(const std::string& css)
    {
        return run("return document.querySelectorAll(" + json(css).dump() + ").length;").get<int>();
    }

    ov::test::DesktopRig rig{{.display = true, .stand_in = true}};
    ov::test::StandInAccount account{rig.stand_in()};
    std::filesystem::path log = rig.config_home() / "orvane" / "diagnostics.log";
    std::optional<ov::test::WebDriver> driver;
};

TEST_F(ActivityPage, AUsageReplyDrawsTheFiguresChartsAndComparisonAndATabLoadsItsPeriod)
{
    driver.emplace(rig, ORVANE_EXECUTABLE);
    ASSERT_NO_THROW(ov::test::wait_for_main_page(*driver, log));
    EXPECT_EQ(text("totalRequestsValue"), "–");
    EXPECT_EQ(run("return document.getElementById('usageShareButton').disabled;"), true);
    call("request_otp", {{"email", "someone@example.com"}});
    ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));

    ASSERT_TRUE(wait_until([&] { return figure("totalRequestsValue") == "1,234"; }, 30s))
        << figure("totalRequestsValue");
    EXPECT_TRUE(wait_until([&] { return figure("totalWordsSpokenValue") == "23,456"; }, 30s));
    EXPECT_TRUE(wait_until([&] { return figure("avgWordsPerMinValue") == "142"; }, 30s));
    EXPECT_TRUE(wait_until([&] { return figure("workdaysReclaimedValue") == "0.2"; }, 30s));
    EXPECT_EQ(run("return document.getElementById('timeSavedValue').textContent;"), "1h 30m");
    EXPECT_EQ(run("return document.getElementById('timeSavedValue').dataset.units;"), "hm");
    EXPECT_EQ(text("usageEquivalent"), "That puts you in the Top 4% speaking speed across Orvane.");
    EXPECT_EQ(text("typingBasisText"), "142 WPM speaking vs the 40 WPM average typist");
    EXPECT_EQ(run("return document.getElementById('usageShareButton').disabled;"), false);

    const auto request = rig.stand_in().requests_to("/api/ai/usage").at(0);
    EXPECT_EQ(request.query_value("days"), "30");
    EXPECT_EQ(request.query_value("include"), "comparison");

    // From the first day with data, 28 days ago, to today: a bar a day, the empty ones without a shape.
    EXPECT_TRUE(wait_until([&] { return count("#usageSparkline .ch-bar") == 29; }, 30s))
        << count("#usageSparkline .ch-bar");
    EXPECT_EQ(count("#usageSparkline .ch-bar[d='']"), 9);
    EXPECT_GE(count("#wpmTrendChart .ch-line, #wpmTrendChart .ch-solo"), 1);
    EXPECT_EQ(text("wpmTrendPeakValue"), "Peak 148 WPM");
    EXPECT_EQ(count("#activityCalendarGrid .cal-cell"), 30);
    EXPECT_EQ(count("#activityCalendarGrid .cal-dot.l4"), 1) << "the busiest day alone";
    EXPECT_EQ(count("#weekdayChart .ch-bar"), 7);
    EXPECT_EQ(count("#weekdayChart .ch-bar.is-highlighted"), 1);
    EXPECT_EQ(run("return [...document.querySelectorAll('#activityCalendarRail .cal-figure-caption')]"
                  ".map((c) => c.textContent);"),
              json({"current streak", "active days", "best day · 2,000 words"}));
    EXPECT_EQ(run("return document.querySelector('#activityCalendarRail .cal-figure-value').textContent;"), "2 days");
    // A picture of the whole display for people to look at.
    const auto picture = std::filesystem::path(OV_ACTIVITY_PNG);
    const auto taken = ov::test::run_program({"import", "-window", "root", picture.string()},
                                             {{"DISPLAY", rig.display().display()}}, 30s);
    EXPECT_EQ(taken.exit_code, 0) << taken.output;

    // Scrubbing the pace chart: the dot lands on the line under the hairline, and hides over a gap.
    const json scrub = run(R"(
        const area = document.getElementById('wpmTrendChart');
        const svg = area.querySelector('.ch-svg');
        const rect = svg.getBoundingClientRect();
        const scale = rect.width / svg.viewBox.baseVal.width;
        const move = (x) => area.dispatchEvent(new PointerEvent('pointermove',
            {bubbles: true, clientX: rect.left + x * scale, clientY: rect.top + rect.height / 2}));
        const dot = svg.querySelector('.ch-scrub-dot');
        const peak = svg.querySelector('.ch-peak');
        move(Number(peak.getAttribute('cx')));
        const onPeak = [Number(dot.getAttribute('cy')) - Number(peak.getAttribute('cy')), svg.hasAttribute('data-gap')];
        const runs = [...svg.querySelectorAll('.ch-line, .ch-solo')].map((r) =>
            r.classList.contains('ch-solo') ? [Number(r.getAttribute('cx')), Number(r.getAttribute('cx'))]
                                            : [Number(r.dataset.x0), Number(r.dataset.x1)]).sort((a, b) => a[0] - b[0]);
        move((runs[0][1] + runs[1][0]) / 2);
        const overGap = svg.hasAttribute('data-gap');
        area.dispatchEvent(new PointerEvent('pointerleave'));
        return {onPeak, overGap, after: svg.hasAttribute('data-scrub')};)");
    EXPECT_NEAR(scrub["onPeak"][0].get<double>(), 0.0, 0.5) << scrub;
    EXPECT_EQ(scrub["onPeak"][1], false);
    EXPECT_EQ(scrub["overGap"], true) << scrub;
    EXPECT_EQ(scrub["after"], false);

    // A tab loads its own period; the page keeps what it showed until the reply.
    driver->click(".usage-period-tab[data-days='7']");
    ASSERT_TRUE(wait_until([&] { return rig.stand_in().requests_to("/api/ai/usage").size() == 2; }, 30s));
    EXPECT_EQ(rig.stand_in().requests_to("/api/ai/usage").at(1).query_value("days"), "7");
    EXPECT_TRUE(wait_until([&] { return count("#activityCalendarGrid .cal-cell") == 7; }, 30s));
    EXPECT_EQ(text("usagePeriodContext"), "for the last 7 days");
    // The new drawing replaces the old one with its entry animations.
    EXPECT_TRUE(wait_until(
        [&] {
            return run("const l = document.querySelector('#wpmTrendChart .ch-svg[data-draw] .ch-line');"
                       "return !!l && getComputedStyle(l).animationName === 'ch-line-draw';") == true;
        },
        30s));
    EXPECT_EQ(text("usageTimeSavedLabel"), "in the last 7 days");
    EXPECT_EQ(run("return document.querySelector('.usage-period-tab[data-days=\"7\"]').getAttribute('aria-selected');"),
              "true");
    EXPECT_EQ(ov::test::page_alerts(*driver), json::array());
}

TEST_F(ActivityPage, ASpeedTypedByHandIsHeldInRangeStoredPushedAndNamedInTheBasisSentence)
{
    driver.emplace(rig, ORVANE_EXECUTABLE);
    ASSERT_NO_THROW(ov::test::wait_for_main_page(*driver, log));
    call("request_otp", {{"email", "someone@example.com"}});
    ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
    ASSERT_TRUE(
        wait_until([&] { return text("typingBasisText") == "142 WPM speaking vs the 40 WPM average typist"; }, 30s));
    EXPECT_EQ(text("typingTestOpenButton"), "test your speed") << "the style sheet shows its first letter as a capital";

    driver->click("#typingTestOpenButton");
    ASSERT_TRUE(driver->wait_for("#typingTestModal.open"));
    EXPECT_EQ(run("return document.activeElement.id;"), "typingTestInput");
    EXPECT_TRUE(
        run("return document.getElementById('typingTestPassage').textContent.startsWith('The quickest way to get an "
            "idea');") == true);
    const int before = static_cast<int>(rig.stand_in().requests_to("/api/ai/usage").size());
    run("document.getElementById('typingTestManualInput').value = '9';");
    driver->click("#typingTestManualSaveBtn");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('typingTestModal').classList.contains('open');") == false; },
        30s));
    EXPECT_EQ(ov::test::sent_args(*driver, "update_config").back(),
              json({{"partial", {{"user", {{"typingWpm", 10}}}}}}));
    EXPECT_TRUE(wait_until([&] { return ov::test::sent_count(*driver, "sync_preferences_now") == 1; }, 30s));
    EXPECT_EQ(text("typingBasisText"), "142 WPM speaking vs your 10 WPM typing");
    EXPECT_EQ(text("typingTestOpenButton"), "retest");
    EXPECT_EQ(call("get_config")["value"]["user"]["typingWpm"], 10);
    EXPECT_TRUE(wait_until(
        [&] { return static_cast<int>(rig.stand_in().requests_to("/api/ai/usage").size()) == before + 1; }, 30s))
        << "the statistics are loaded again for the new speed";
}

} // namespace
} // namespace ov::app
