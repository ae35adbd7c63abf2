import assert from "node:assert/strict";
import { test } from "node:test";
import {
  changeParagraphs,
  classifyChange,
  comparisonPair,
  diffText,
  slideChanges,
  summarizeChanges,
  takeEditCount,
  takeViewModel,
  tokenizeWords,
  withinComparisonBudget,
} from "./diff";
import type { HistoryEntry } from "./entry";

const SAID = "um hey devez running uh ten minutes late start without me";
const TYPED = "Hey Devez, running 10 minutes late. Start without me.";

const entry = (fields: Partial<HistoryEntry>): HistoryEntry => ({
  text: "",
  ts: 0,
  words: 0,
  originalTranscription: fields.text ?? "",
  aiMode: null,
  ...fields,
});

test("words, joins, white space, symbols and single CJK characters are tokens that spell the text again", () => {
  const cases: [string, string[]][] = [
    ["don't stop-now, ok?", ["don't", " ", "stop-now", ",", " ", "ok", "?"]],
    ["it’s snake_case  x", ["it’s", " ", "snake_case", "  ", "x"]],
    ["東京に行く", ["東", "京", "に", "行", "く"]],
    ["a漢 b", ["a漢", " ", "b"]],
    ["café 10%!!", ["café", " ", "10", "%!!"]],
    ["end-", ["end", "-"]],
  ];
  for (const [text, tokens] of cases) {
    assert.deepEqual(tokenizeWords(text), tokens, text);
    assert.equal(tokenizeWords(text).join(""), text);
  }
});

test("a replaced word is removed before it is added, and joined segments never repeat a type", () => {
  assert.deepEqual(diffText("the cat sat", "the dog sat"), [
    { type: "equal", text: "the " },
    { type: "removed", text: "cat" },
    { type: "added", text: "dog" },
    { type: "equal", text: " sat" },
  ]);
  assert.deepEqual(diffText("", "new"), [{ type: "added", text: "new" }]);
  assert.deepEqual(diffText("Same", "Same"), [{ type: "equal", text: "Same" }]);
  assert.deepEqual(diffText("Case", "case"), [
    { type: "removed", text: "Case" },
    { type: "added", text: "case" },
  ]);
});

test("the welcome example counts four edits, one of each kind in the fixed order", () => {
  const summary = summarizeChanges(diffText(SAID, TYPED));
  assert.equal(summary.total, 4);
  assert.deepEqual(
    summary.runs.map((run) => [run.removed, run.added, run.kind]),
    [
      ["um hey devez", "Hey Devez,", "filler"],
      [" uh ten", "10", "number"],
      ["start", ". Start", "capital"],
      ["", ".", "punctuation"],
    ],
  );
  assert.deepEqual(summary.kinds, [
    { kind: "filler", count: 1, label: "filler" },
    { kind: "number", count: 1, label: "number" },
    { kind: "capital", count: 1, label: "capital" },
    { kind: "punctuation", count: 1, label: "punctuation" },
  ]);
});

test("a change is sorted by the first rule that holds", () => {
  const cases: [string, string, string][] = [
    ["twenty", "20", "number"],
    ["5 ", "five 6", "number"],
    ["wait tuesday", "wednesday", "correction"],
    ["no um", "", "correction"],
    ["um", "", "filler"],
    ["you know like", "", "filler"],
    ["so the", "The", "filler"],
    [",", ".", "punctuation"],
    ["its", "it's", "punctuation"],
    ["paris", "Paris", "capital"],
    ["colour", "color", "wording"],
    ["um really", "truly", "wording"],
  ];
  for (const [removed, added, kind] of cases) assert.equal(classifyChange(removed, added), kind, `${removed} → ${added}`);
});

test("plural labels and runs joined across white space", () => {
  const summary = summarizeChanges(diffText("um a uh b", "a b"));
  assert.deepEqual(summary.kinds, [{ kind: "filler", count: 2, label: "fillers" }]);
  const joined = summarizeChanges(diffText("red big car", "blue small car"));
  assert.equal(joined.total, 1, "changes apart only by a space are one edit");
  assert.deepEqual([joined.runs[0].removed, joined.runs[0].added], ["red big", "blue small"]);
});

test("the comparison budget is 160,000 at a third of each length", () => {
  assert.equal(withinComparisonBudget("x".repeat(1200), "y".repeat(1200)), true);
  assert.equal(withinComparisonBudget("x".repeat(1200), "y".repeat(1300)), false);
  const long = entry({ text: "b ".repeat(650), originalTranscription: "a ".repeat(600), aiMode: "autoformat" });
  assert.equal(takeEditCount(long), 0, "past the budget a row shows no count");
  assert.equal(takeViewModel(long).layout, "diff", "the detail still compares");
});

test("which two texts of a take are compared and what its view shows", () => {
  const cases: { name: string; entry: HistoryEntry; pair: [string, string] | null; layout: string; copy: string | null; command: string | null }[] = [
    { name: "formatted", entry: entry({ text: TYPED, originalTranscription: SAID, aiMode: "autoformat" }), pair: [SAID, TYPED], layout: "diff", copy: SAID, command: null },
    { name: "formatted, nothing to fix", entry: entry({ text: "Fine.", originalTranscription: "Fine.", aiMode: "autoformat" }), pair: null, layout: "plain", copy: null, command: null },
    { name: "rewrite", entry: entry({ text: "Dear team", originalTranscription: "make it formal", aiMode: "rewrite" }), pair: null, layout: "plain", copy: null, command: "make it formal" },
    { name: "plain take", entry: entry({ text: "as said", originalTranscription: "as said" }), pair: null, layout: "plain", copy: null, command: null },
    { name: "edited plain take", entry: entry({ text: "after", editedFrom: "before", originalTranscription: "before" }), pair: ["before", "after"], layout: "diff", copy: "before", command: null },
    { name: "edited formatted take", entry: entry({ text: "Hey, late.", editedFrom: "Hey late.", originalTranscription: "hey late", aiMode: "autoformat" }), pair: ["hey late", "Hey, late."], layout: "diff", copy: "Hey late.", command: null },
    { name: "edited rewrite", entry: entry({ text: "Dear all", editedFrom: "Dear team", originalTranscription: "make it formal", aiMode: "rewrite" }), pair: null, layout: "plain", copy: "Dear team", command: "make it formal" },
  ];
  for (const c of cases) {
    const pair = comparisonPair(c.entry);
    assert.deepEqual(pair ? [pair.from, pair.to] : null, c.pair, c.name);
    const model = takeViewModel(c.entry);
    assert.equal(model.layout, c.layout, c.name);
    assert.equal(model.copyOriginalText, c.copy, c.name);
    assert.equal(model.spokenCommand, c.command, c.name);
    assert.equal(model.segments !== null, c.layout === "diff", c.name);
  }
});

test("changes slide right over the unchanged text they repeat", () => {
  assert.deepEqual(
    slideChanges([
      { type: "equal", text: "the" },
      { type: "added", text: " the" },
      { type: "equal", text: " cat" },
    ]),
    [
      { type: "equal", text: "the " },
      { type: "added", text: "the " },
      { type: "equal", text: "cat" },
    ],
  );
  assert.deepEqual(slideChanges([{ type: "added", text: "a" }, { type: "equal", text: "a" }]), [
    { type: "equal", text: "a" },
    { type: "added", text: "a" },
  ]);
});

test("paragraph breaks added end a paragraph with a mark, removed ones read as a space", () => {
  assert.deepEqual(changeParagraphs(diffText("one two", "one\n\ntwo")), [
    [{ kind: "text", text: "one" }, { kind: "para" }],
    [{ kind: "text", text: "two" }],
  ]);
  assert.deepEqual(changeParagraphs(diffText("one\n\ntwo", "one two")), [[{ kind: "text", text: "one two" }]]);
  assert.deepEqual(changeParagraphs(diffText("the cat", "the dog")), [
    [{ kind: "text", text: "the " }, { kind: "del", text: "cat" }, { kind: "ins", text: "dog" }],
  ]);
});
