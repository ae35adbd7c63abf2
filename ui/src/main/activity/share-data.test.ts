import assert from "node:assert/strict";
import { test } from "node:test";
import { cardRange, composeShareData, networkPostUrl, receiptTime, savedFileName, timeInWords, type ShareInput } from "./share-data";

const NOW = new Date(2026, 11, 4, 15, 30);
type Over = Partial<Omit<ShareInput, "stats">> & { stats?: Partial<ShareInput["stats"]> };
const input = (over: Over = {}): ShareInput => ({
  days: 30,
  now: NOW,
  typingWpm: undefined,
  streak: 0,
  ...over,
  stats: { timeSaved: 0, totalRequests: 0, avgWordsPerMinute: 0, totalWordsSpoken: 0, comparison: null, ...over.stats },
});

test("a month of fast talking itemises typing, speaking and saved time on every card", () => {
  const data = composeShareData(
    input({ stats: { totalWordsSpoken: 12_000, totalRequests: 150, avgWordsPerMinute: 150, timeSaved: 24_000 } }),
  );
  assert.deepEqual(
    [data.receipt.typing, data.receipt.speaking, data.receipt.total, data.receipt.workdaysNote],
    ["5H 00M", "\u22121H 20M", "3H 40M", "≈ 0.5 WORKDAYS RECLAIMED"],
  );
  assert.deepEqual([data.story.figure, data.story.tail, data.story.tailEm], ["4×", "faster than I", "type."]);
  assert.deepEqual([data.rings.center, data.rings.unit, data.rings.headline], ["0.8", "workdays", "7 hours back."]);
  assert.equal(data.rings.outerDash, "439.8 527.8", "from the unrounded 0.833 workday");
  assert.equal(data.rings.innerDash, "0.0 383.3", "the inner ring waits for a second workday");
  assert.deepEqual(data.story.stats, [
    { n: "6h 40m", l: "saved this month" },
    { n: "12,000", l: "words spoken" },
    { n: "150", l: "words a minute" },
  ]);
  assert.equal(data.title, "Share your month");
  assert.equal(data.sub, "Last 30 days · December 2026");
  assert.equal(data.words, "12,000");
  assert.equal(data.receipt.code, "1204 · 2026 · 0150");
  assert.equal(data.receipt.meta, "NOV 05 - DEC 04, 2026");
  assert.equal(data.range, "Nov 5 – Dec 4, 2026");
  assert.deepEqual(data.files, { receipt: "orvane-receipt-dec.png", rings: "orvane-rings-dec.png", story: "orvane-story-dec.png" });
  assert.equal(data.captions.receipt, "Proof I barely typed this month: 12,000 words by voice, 4 hours saved. orvane.com");
  assert.equal(data.captions.rings, "Got 0.8 workdays back this month, just from talking instead of typing. orvane.com");
  assert.equal(data.captions.story, "I talk 4x faster than I type. 150 words a minute, straight into any app. orvane.com");
});

test("under a tenth of a workday the rings show minutes saved", () => {
  const data = composeShareData(input({ stats: { timeSaved: 2000, avgWordsPerMinute: 60, totalWordsSpoken: 900 } }));
  assert.deepEqual([data.rings.center, data.rings.unit], ["33m", "saved"]);
  assert.equal(data.captions.rings, "Got 33 minutes back this month, just from talking instead of typing. orvane.com");
  assert.deepEqual([data.story.figure, data.story.tail, data.story.tailEm], ["60", "words a", "minute."]);
  assert.equal(data.story.stats[2].l, "dictations", "not fast enough for the speed factor");
});

test("two workdays fill both rings, and one whole workday is singular", () => {
  const two = composeShareData(input({ stats: { timeSaved: 3 * 28_800 } }));
  assert.deepEqual([two.rings.outerDash, two.rings.innerDash, two.rings.unit], ["527.8 527.8", "383.3 383.3", "workdays"]);
  const one = composeShareData(input({ stats: { timeSaved: 28_800 } }));
  assert.deepEqual([one.rings.center, one.rings.unit], ["1", "workday"]);
  assert.equal(one.captions.rings, "Got 1 workday back this month, just from talking instead of typing. orvane.com");
});

test("a start in the previous year names both years", () => {
  const data = composeShareData(input({ days: 30, now: new Date(2027, 0, 10) }));
  assert.equal(data.range, "Dec 12, 2026 – Jan 10, 2027");
  assert.equal(data.receipt.meta, "DEC 12, 2026 - JAN 10, 2027");
  assert.equal(cardRange(new Date(2026, 2, 2), new Date(2026, 2, 8)), "Mar 2 – 8, 2026");
});

test("the rings line takes chips the Activity page's limit of 20 would leave out, and the streak", () => {
  const data = composeShareData(input({ stats: { avgWordsPerMinute: 120, comparison: { wpm: { topPercent: 35 } } }, streak: 4 }));
  assert.equal(data.rings.line, "120 WPM · Top 35% speaking speed · 4-day streak");
  assert.deepEqual(data.story.stats[3], { n: "4", l: "day streak" });
  const cases: [unknown, number, string][] = [
    [51, 2, ""],
    [0, 2, ""],
    [0.2, 2, "Top 1% speaking speed"],
    ["10", 3, "3-day streak"],
  ];
  for (const [topPercent, streak, line] of cases)
    assert.equal(composeShareData(input({ stats: { comparison: { wpm: { topPercent } } }, streak })).rings.line, line, String(topPercent));
});

test("each period has its phrase, title and file tag", () => {
  const cases: [number, string, string, string][] = [
    [7, "Share your week", "Last 7 days · December 2026", "orvane-story-week.png"],
    [180, "Share your 6 months", "Last 6 months · December 2026", "orvane-story-6mo.png"],
    [365, "Share your year", "Last year · December 2026", "orvane-story-year.png"],
    [14, "Share your 14 days", "Last 14 days · December 2026", "orvane-story-14d.png"],
  ];
  for (const [days, title, sub, file] of cases) {
    const data = composeShareData(input({ days, stats: { totalWordsSpoken: 1234 } }));
    assert.deepEqual([data.title, data.sub, data.files.story], [title, sub, file], String(days));
  }
  assert.equal(
    composeShareData(input({ days: 14, stats: { totalWordsSpoken: 1234 } })).captions.story,
    "1,234 words in 14 days without touching the keyboard, straight into any app. orvane.com",
  );
});

test("bad numbers count as nothing, and a set typing speed replaces the average", () => {
  const bad = composeShareData(input({ stats: { totalWordsSpoken: NaN, totalRequests: -4, avgWordsPerMinute: Infinity, timeSaved: -1 } }));
  assert.deepEqual([bad.words, bad.dictations, bad.wpm, bad.rings.line, bad.receipt.workdaysNote], ["0", "0", "0", "", ""]);
  assert.equal(bad.rings.headline, "Under a minute back.");
  const typist = composeShareData(input({ typingWpm: 100, stats: { totalWordsSpoken: 6000, avgWordsPerMinute: 150 } }));
  assert.deepEqual([typist.receipt.typing, typist.receipt.speaking, typist.receipt.total], ["1H 00M", "\u22120H 40M", "0H 20M"]);
  assert.equal(typist.story.figure, "150", "150 is under twice 100");
});

test("times in words, receipt times, post pages and saved names", () => {
  const words: [number, string][] = [
    [59, "under a minute"],
    [60, "1 minute"],
    [3299, "55 minutes"],
    [3300, "1 hour"],
    [5399, "1 hour"],
    [5400, "2 hours"],
  ];
  for (const [seconds, text] of words) assert.equal(timeInWords(seconds), text, String(seconds));
  assert.equal(receiptTime(307), "5H 07M");
  assert.equal(networkPostUrl("x", "a b&c"), "https://x.com/intent/post?text=a%20b%26c");
  assert.equal(networkPostUrl("linkedin", "hi"), "https://www.linkedin.com/feed/?shareActive=true&text=hi");
  assert.equal(savedFileName("/home/u/Downloads/orvane-rings-dec-2.png", "orvane-rings-dec.png"), "orvane-rings-dec-2.png");
  assert.equal(savedFileName("C:\\x\\orvane-a.png", "orvane-b.png"), "orvane-a.png");
  assert.equal(savedFileName(undefined, "orvane-b.png"), "orvane-b.png");
});
