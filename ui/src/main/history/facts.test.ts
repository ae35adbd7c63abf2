import assert from "node:assert/strict";
import { test } from "node:test";
import type { HistoryEntry } from "./entry";
import { doomedTakesText, formatSpokenDuration, limitInputValue, measureTake, metaParts } from "./facts";

test("the limit field's text becomes a limit, clamped with a hint", () => {
  const cases: [string, { limit: number; hint: string } | null][] = [
    ["0", { limit: 1, hint: "At least 1" }],
    ["9999", { limit: 5000, hint: "Up to 5,000" }],
    [" 12 ", { limit: 12, hint: "" }],
    ["", null],
    ["1a", null],
    ["-3", null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(limitInputValue(text), expected, text);
});

test("the takes to be deleted are counted with their recordings", () => {
  assert.equal(doomedTakesText(1, false), "the oldest take on this device");
  assert.equal(doomedTakesText(1, true), "the oldest take on this device, and its saved recording");
  assert.equal(doomedTakesText(2, true), "the 2 oldest takes on this device, and their saved recordings");
  assert.equal(doomedTakesText(1200, false), "the 1,200 oldest takes on this device");
});

test("spoken durations in seconds, minutes and hours", () => {
  const cases: [number, string][] = [
    [0.4, "0s"],
    [-3, "0s"],
    [59.4, "59s"],
    [60, "1m"],
    [61, "1m 1s"],
    [3600, "1h"],
    [3720, "1h 2m"],
  ];
  for (const [seconds, text] of cases) assert.equal(formatSpokenDuration(seconds), text, String(seconds));
});

test("a take's rate is shown only when it is plausible and the take was not a command", () => {
  const base: HistoryEntry = { text: "one two three four five six", ts: 0, words: 6, originalTranscription: "one two three four five six", aiMode: null };
  const cases: { name: string; entry: HistoryEntry; wpm: number | null }[] = [
    { name: "six words in three seconds", entry: { ...base, seconds: 3 }, wpm: 120 },
    { name: "no seconds", entry: base, wpm: null },
    { name: "too few words", entry: { ...base, originalTranscription: "one two", seconds: 1 }, wpm: null },
    { name: "too fast", entry: { ...base, seconds: 0.5 }, wpm: null },
    { name: "a rewrite", entry: { ...base, seconds: 3, aiMode: "rewrite" }, wpm: null },
  ];
  for (const c of cases) assert.equal(measureTake(c.entry, null).wpm, c.wpm, c.name);
  const measure = measureTake({ ...base, seconds: 3, language: "de", editedFrom: "x" }, 1234.4, () => "German");
  assert.deepEqual(metaParts({ ...base, seconds: 3, language: "de", editedFrom: "x" }, measure), [
    "3s spoken",
    "120 WPM, usually 1,234",
    "6 words",
    "German",
    "Edited by you",
  ]);
});
