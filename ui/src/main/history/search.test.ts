import assert from "node:assert/strict";
import { test } from "node:test";
import type { HistoryEntry } from "./entry";
import { dayGroupLabel, dayHeading, searchHistory } from "./search";

const NOW = new Date(2026, 5, 15, 14, 30).getTime();
const at = (days: number): number => new Date(2026, 5, 15 - days, 9, 5).getTime();
const entry = (fields: Partial<HistoryEntry>): HistoryEntry => ({ text: "", ts: NOW, words: 0, originalTranscription: "", aiMode: null, ...fields });

const LIST: HistoryEntry[] = [
  entry({ text: "Dear team, the launch moves", originalTranscription: "make this formal", aiMode: "rewrite" }),
  entry({ text: "Hey Devez, running late.", originalTranscription: "hey devez running late", aiMode: "autoformat" }),
  entry({ text: "Lunch at noon", originalTranscription: "Lunch at noon", editedFrom: "lunch at new" }),
  entry({ text: "Short reply", originalTranscription: "answer him", aiMode: "reply" }),
];

test("search finds a needle in every text, the mode and its label, without trimming", () => {
  const cases: [string, number[]][] = [
    ["", [0, 1, 2, 3]],
    ["REWRITE", [0]],
    ["magic", []],
    ["zazav", [1]],
    ["autoformat", [1]],
    ["new", [2]],
    ["formal", [0]],
    ["late", [1]],
    [" late", [1]],
    ["late ", []],
    ["nothing like this", []],
  ];
  for (const [query, indices] of cases)
    assert.deepEqual(searchHistory(LIST, query, null, NOW).map((m) => m.index), indices, JSON.stringify(query));
});

test("a match carries its selection, mode mark and edited flag", () => {
  const matches = searchHistory(LIST, "", 2, NOW);
  assert.deepEqual(matches.map((m) => m.selected), [false, false, true, false]);
  assert.deepEqual(matches.map((m) => m.modeMark), ["Rewrite", null, null, "Reply"]);
  assert.deepEqual(matches.map((m) => m.edited), [false, false, true, false]);
  assert.deepEqual(matches.map((m) => m.group), ["Today", "Today", "Today", "Today"]);
});

test("days are named by how far back they lie", () => {
  const short = (ts: number, year = false) =>
    new Date(ts).toLocaleDateString(undefined, { month: "short", day: "2-digit", ...(year ? { year: "numeric" } : {}) });
  const cases: [number, string, string][] = [
    [at(0), "Today", "Today"],
    [at(-1), "Today", "Today"],
    [at(1), "Yesterday", "Yesterday"],
    [at(3), short(at(3)), new Date(at(3)).toLocaleDateString(undefined, { weekday: "long" })],
    [at(8), short(at(8)), new Date(at(8)).toLocaleDateString(undefined, { month: "long", day: "numeric" })],
    [at(200), short(at(200), true), new Date(at(200)).toLocaleDateString(undefined, { month: "long", day: "numeric", year: "numeric" })],
  ];
  for (const [ts, group, heading] of cases) {
    assert.equal(dayGroupLabel(ts, NOW), group);
    assert.equal(dayHeading(ts, NOW), heading);
  }
});
