import assert from "node:assert/strict";
import { test } from "node:test";
import {
  buildActivityCalendar,
  buildPaceSeries,
  buildTimeSavedSeries,
  buildWeekdaySeries,
  calendarLevel,
  dateKey,
  monotoneCurvePath,
  paceScaleMax,
  periodRangeLabels,
} from "./series";
import { comparisonChips, cooldownText, formatDuration, getPeriodShortLabel, readDailyActivity, readUsageStats, refreshCooldownMs, workdaysText } from "./stats";
import { PASSAGES, capitalized, manualTypingWpm, measuredWpm, normalizeTypingWpm, passageFor, typingBasis, typingProgress } from "./typing";

// A Wednesday, at noon so that no clock change moves the day.
const TODAY = new Date(2026, 2, 18);
const daysAgo = (n: number) => dateKey(new Date(TODAY.getFullYear(), TODAY.getMonth(), TODAY.getDate() - n));
const day = (n: number, fields: Record<string, unknown>) => readDailyActivity([{ date: daysAgo(n), ...fields }])[0];

test("a typing speed is a finite number rounded and held within 10 to 200; anything else is not set", () => {
  const cases: [unknown, number | null][] = [
    [65.4, 65],
    [5, 10],
    [350, 200],
    [199.5, 200],
    [NaN, null],
    [Infinity, null],
    ["60", null],
    [null, null],
    [undefined, null],
  ];
  for (const [value, expected] of cases) assert.equal(normalizeTypingWpm(value), expected, String(value));
  const manual: [string, number | null][] = [
    ["", null],
    ["  ", null],
    ["abc", null],
    ["9", 10],
    ["201", 200],
    ["65.4", 65],
  ];
  for (const [text, expected] of manual) assert.equal(manualTypingWpm(text), expected, text);
});

test("the typing basis names the stored speed and the speaking speed when there are", () => {
  assert.deepEqual(typingBasis(null, null), { basis: "vs typing at 40 WPM", button: "test your speed" });
  assert.deepEqual(typingBasis(65, 0), { basis: "vs your 65 WPM typing", button: "retest" });
  assert.deepEqual(typingBasis(undefined, 142), { basis: "142 WPM speaking vs the 40 WPM average typist", button: "test your speed" });
  assert.deepEqual(typingBasis(65, 141.6), { basis: "142 WPM speaking vs your 65 WPM typing", button: "retest" });
  assert.equal(capitalized("retest"), "Retest");
});

test("the passages have their lengths, and a finished one is measured at five characters a word", () => {
  assert.deepEqual(
    PASSAGES.map((p) => [p.length, p.split(" ").length]),
    [
      [217, 43],
      [211, 41],
      [212, 41],
    ],
  );
  assert.equal(passageFor(4), PASSAGES[1]);
  assert.equal(passageFor(-2.7), PASSAGES[2]);
  assert.equal(measuredWpm(PASSAGES[0], 60_000), 43);
  assert.equal(measuredWpm(PASSAGES[0], 10_000), 200);
  assert.equal(measuredWpm(PASSAGES[0], 360_000), 10);
  assert.equal(measuredWpm(PASSAGES[0], 999), null);
});

test("typed text is checked against the passage: a prefix, a mistake, or too much", () => {
  const passage = "The quickest way";
  assert.deepEqual(typingProgress(passage, "The quick"), { matched: 9, isPrefix: true, done: false, errorEnd: 9, status: "" });
  const wrong = typingProgress(passage, "The quack");
  assert.deepEqual([wrong.matched, wrong.errorEnd, wrong.status], [6, 9, "Fix the highlighted mistake to keep going"]);
  assert.equal(passage.slice(wrong.matched, wrong.errorEnd), "ick");
  assert.equal(typingProgress(passage, `${passage}x`).status, "Delete the extra characters at the end");
  assert.equal(typingProgress(passage, passage).done, true);
});

test("durations, workdays and comparison chips read as the figures show them", () => {
  const durations: [number, string][] = [
    [0, "0s"],
    [42, "42s"],
    [59.6, "60s"],
    [252, "4m 12s"],
    [300, "5m"],
    [3599, "59m 59s"],
    [3600, "1h"],
    [5430, "1h 30m"],
    [12_000, "3h 20m"],
  ];
  for (const [seconds, text] of durations) assert.equal(formatDuration(seconds), text, String(seconds));
  assert.equal(workdaysText(2879), null);
  assert.equal(workdaysText(2880), "0.1");
  assert.equal(workdaysText(28_800), "1");
  const chips = (topPercent: unknown, percentile: unknown = 50) => comparisonChips({ wpm: { percentile, topPercent } });
  assert.deepEqual(chips(20.4), ["Top 20% speaking speed"]);
  assert.deepEqual(chips(20.6), []);
  assert.deepEqual(chips(0), ["Top 1% speaking speed"]);
  assert.deepEqual(comparisonChips({ wpm: { topPercent: 5 } }), []);
  assert.deepEqual(comparisonChips({ wpm: { percentile: 1, topPercent: 3 }, timeSaved: { percentile: 2, topPercent: 9 } }), [
    "Top 3% speaking speed",
    "Top 9% time saved",
  ]);
  assert.deepEqual(comparisonChips(null), []);
  assert.equal(getPeriodShortLabel(180), "6 months");
  assert.equal(getPeriodShortLabel(14), "14 days");
  assert.equal(getPeriodShortLabel("x"), "period");
});

test("a reply's damaged fields count as 0 or absent, and a later record of a day replaces an earlier one", () => {
  const stats = readUsageStats({ timeSaved: "12", totalRequests: -3, dailyActivity: "none", comparison: [] });
  assert.deepEqual(stats, { timeSaved: 12, totalRequests: 0, avgWordsPerMinute: 0, totalWordsSpoken: 0, dailyActivity: [], comparison: null });
  assert.deepEqual(readDailyActivity([null, { date: "" }, { date: "2026-03-01", words: "120", timeSaved: null, count: 3 }, { date: "2026-03-02", words: 1 }, { date: "2026-03-02", words: 2 }]), [
    { date: "2026-03-01", words: 120, wpm: 0, timeSaved: 3 },
    { date: "2026-03-02", words: 2, wpm: 0, timeSaved: 0 },
  ]);
});

test("five manual refreshes within 30 s make the next wait until 30 s after the first, counted in whole seconds", () => {
  const times = [0, 1000, 2000, 3000, 4000];
  assert.equal(refreshCooldownMs(times, 4000), 26_000);
  assert.equal(refreshCooldownMs(times, 29_999), 1);
  assert.equal(cooldownText(1), "Refresh limit reached. Try again in 1s.");
  assert.equal(cooldownText(26_000), "Refresh limit reached. Try again in 26s.");
  assert.equal(refreshCooldownMs(times, 30_000), 0);
  assert.deepEqual(times, [1000, 2000, 3000, 4000]);
});

test("the time saved per day, week or month starts at the first day with data", () => {
  const none = buildTimeSavedSeries([], 30, TODAY);
  assert.deepEqual([none.points, none.hasTimeSavedData, none.yAxisLabels, none.scaleMaxSeconds], [[], false, { top: "-", middle: "-", bottom: "0" }, 0]);
  assert.equal(none.labels.startLabel, "Feb 17");
  const daily = buildTimeSavedSeries([day(2, { timeSaved: 600 }), day(0, { timeSaved: 1200 })], 30, TODAY);
  assert.deepEqual(
    daily.points.map((p) => [p.label, p.value]),
    [
      ["Mar 16", 600],
      ["Mar 17", 0],
      ["Mar 18", 1200],
    ],
  );
  assert.deepEqual(daily.labels, { startLabel: "Mar 16", endLabel: "Today", granularityLabel: "Daily" });
  assert.deepEqual([daily.scaleMaxSeconds, daily.yAxisLabels], [1800, { top: "30m", middle: "15m", bottom: "0" }]);
  const count = buildTimeSavedSeries([day(0, { timeSaved: null, count: 3 })], 7, TODAY);
  assert.equal(count.points[0].value, 3);
  const big = buildTimeSavedSeries([day(1, { timeSaved: 3 * 3600 + 1 })], 7, TODAY);
  assert.deepEqual([big.scaleMaxSeconds, big.yAxisLabels.top, big.yAxisLabels.middle], [4 * 3600, "4h", "2h"]);
  const recent = buildTimeSavedSeries([day(29, { timeSaved: 60 })], 365, TODAY);
  assert.deepEqual(recent.points.map((p) => p.label), ["Feb 2026", "Mar 2026"]);
  assert.equal(recent.labels.startLabel, "Feb 2026");
  const long = buildTimeSavedSeries([day(400, { timeSaved: 60 }), day(0, { timeSaved: 60 })], 365, TODAY);
  assert.equal(long.points.length, 12);
  assert.deepEqual([long.labels.startLabel, long.labels.endLabel], ["Apr 2025", "Mar 2026"]);
  const weekly = buildTimeSavedSeries([day(179, { timeSaved: 10 })], 180, TODAY);
  assert.equal(weekly.points.length, 26);
  assert.equal(weekly.points[0].value, 10);
  assert.match(weekly.points[0].label, /^[A-Z][a-z]{2} \d+ - [A-Z][a-z]{2} \d+$/);
  assert.deepEqual(periodRangeLabels(180, null, TODAY).granularityLabel, "Weekly");
});

test("the pace trims to its first day with data; a single day's axis runs to 20", () => {
  const pace = buildPaceSeries([day(0, { wpm: 15 })], 30, TODAY);
  assert.deepEqual(pace.points, [{ label: "Mar 18", wpm: 15 }]);
  assert.deepEqual([pace.startLabel, pace.endLabel, pace.hasWpmData], ["Mar 18", "Today", true]);
  assert.equal(paceScaleMax([15]), 20);
  assert.equal(paceScaleMax([142]), 150);
  assert.equal(paceScaleMax([145]), 150);
  assert.equal(paceScaleMax([146]), 160);
  const none = buildPaceSeries([], 7, TODAY);
  assert.deepEqual([none.hasWpmData, none.points.length, none.startLabel], [false, 7, "Mar 12"]);
  const monthly = buildPaceSeries([day(40, { wpm: 100 }), day(39, { wpm: 0 }), day(38, { wpm: 120 }), day(1, { wpm: 90 })], 365, TODAY);
  assert.deepEqual(monthly.points, [
    { label: "Feb 2026", wpm: 110 },
    { label: "Mar 2026", wpm: 90 },
  ]);
});

test("the calendar's weeks, levels and streak", () => {
  const rows = (days: number) =>
    new Set(
      [0, 1, 2, 3, 4, 5, 6].map((shift) => buildActivityCalendar([], days, new Date(TODAY.getFullYear(), TODAY.getMonth(), TODAY.getDate() + shift)).rowCount),
    );
  assert.deepEqual(rows(7), new Set([1, 2]));
  assert.deepEqual(rows(30), new Set([5, 6]));
  const cols = (days: number) =>
    new Set([0, 1, 2, 3, 4, 5, 6].map((shift) => buildActivityCalendar([], days, new Date(2026, 2, 18 + shift)).colCount));
  assert.deepEqual(cols(180), new Set([26, 27]));
  assert.deepEqual(cols(365), new Set([53]));
  assert.deepEqual([calendarLevel(50, 100), calendarLevel(10, 100), calendarLevel(100, 100), calendarLevel(0, 100)], [2, 1, 4, 0]);

  const fourBefore = buildActivityCalendar([1, 2, 3, 4].map((n) => day(n, { words: 10 })), 30, TODAY);
  assert.equal(fourBefore.highlights.streakDays, 4);
  const todayOnly = buildActivityCalendar([day(0, { words: 5 }), day(2, { words: 50 })], 30, TODAY);
  assert.equal(todayOnly.highlights.streakDays, 1);
  assert.deepEqual(todayOnly.highlights.bestDay, { label: "Mar 16", words: 50 });
  assert.equal(todayOnly.highlights.activeDays, 2);
  const today = todayOnly.cells.at(-1);
  assert.deepEqual([today?.isToday, today?.col, today?.level], [true, 2, 1]);
  const weeks = buildActivityCalendar([], 180, TODAY);
  assert.deepEqual([weeks.mode, weeks.rowCount, weeks.cells.at(-1)?.row, weeks.hasData], ["weeks", 7, 2, false]);
});

test("weekday averages count every day of the weekday, with a round scale", () => {
  const series = buildWeekdaySeries([day(0, { words: 1400 }), day(7, { words: 1000 })], 14, TODAY);
  assert.deepEqual(series.points[2], { letter: "W", label: "Wednesdays", avgWords: 1200 });
  assert.deepEqual(series.peak, { label: "Wednesdays", avgWords: 1200 });
  assert.deepEqual([series.scaleMax, series.yLabels], [1250, { top: "1.25k", middle: "625", bottom: "0" }]);
  const none = buildWeekdaySeries([], 7, TODAY);
  assert.deepEqual([none.hasData, none.peak, none.scaleMax], [false, null, 100]);
});

test("the monotone curve keeps flat stretches flat and passes through every point", () => {
  assert.equal(monotoneCurvePath([{ x: 0, y: 5 }]), "M0.0,5.0");
  const path = monotoneCurvePath([
    { x: 0, y: 10 },
    { x: 10, y: 10 },
    { x: 20, y: 0 },
  ]);
  assert.equal(path, "M0.0,10.0C3.3,10.0,6.7,10.0,10.0,10.0C13.3,10.0,16.7,3.3,20.0,0.0");
});
