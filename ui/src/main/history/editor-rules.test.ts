import assert from "node:assert/strict";
import { test } from "node:test";
import {
  applyEditToEntry,
  editorPanelModel,
  finishNote,
  remainingMatches,
  replaceRemaining,
  suggestDictionaryWords,
} from "./editor-rules";
import type { HistoryEntry } from "./entry";

const pairs = (base: string, draft: string, entries: { incorrect: string; correction: string }[] = []) => {
  const result = suggestDictionaryWords(base, draft, entries);
  return {
    pairs: result.suggestions.map((s) => [s.from, s.to, s.defaultOn]),
    others: result.otherEditCount,
    result,
  };
};

test("a fixed misheard phrase is proposed ticked, and the button counts it", () => {
  const { pairs: found, others, result } = pairs("meet at super base", "meet at Supabase");
  assert.deepEqual(found, [["super base", "Supabase", true]]);
  assert.equal(others, 0);
  const model = editorPanelModel(result, new Map(), "meet at Supabase");
  assert.equal(model.primaryLabel, "Copy & add 1");
  assert.equal(model.rows[0].tickLabel, "Add Supabase to Dictionary");
  assert.equal(model.emptyText, null);
  assert.equal(model.footnote, "");
  const unticked = editorPanelModel(result, new Map([[result.suggestions[0].key, false]]), "meet at Supabase");
  assert.equal(unticked.primaryLabel, "Copy & finish");
  assert.equal(editorPanelModel(result, new Map(), "   ").canFinish, false);
});

test("what the editor does not propose, and what it counts as other edits", () => {
  const cases: [string, string, string, unknown[], number][] = [
    ["first letter's case only", "ask devez now", "ask Devez now", [], 0],
    ["four words into one", "call the big red one now", "call Bob now", [], 1],
    ["an everyday word", "over there now", "over their now", [["there", "their", false]], 0],
    ["a pair the dictionary holds, ASCII case aside", "see Super Base", "see Supabase", [], 0],
    ["nothing changed", "same text", "same text", [], 0],
    ["punctuation only", "well done", "well, done", [], 0],
  ];
  for (const [name, base, draft, expected, others] of cases) {
    const found = pairs(base, draft, [{ incorrect: "super base", correction: "Supabase" }]);
    assert.deepEqual(found.pairs, expected, name);
    assert.equal(found.others, others, name);
  }
  const everyday = suggestDictionaryWords("over there now", "over their now", []);
  assert.deepEqual(editorPanelModel(everyday, new Map(), "x").rows[0].note, { kind: "everyday", text: "Looks like a wording change" });
  const four = suggestDictionaryWords("call the big red one now", "call Bob now", []);
  const model = editorPanelModel(four, new Map(), "call Bob now");
  assert.equal(model.footnote, "1 other edit won't be suggested");
  assert.equal(model.emptyText, "Fix a misheard word and it shows up here.");
});

test("a word fixed once while it still stands elsewhere starts unticked until the rest are fixed", () => {
  const base = "ask jon about it and tell jon";
  const draft = "ask John about it and tell jon";
  const first = suggestDictionaryWords(base, draft, []);
  assert.equal(first.suggestions.length, 1);
  assert.deepEqual([first.suggestions[0].remaining, first.suggestions[0].defaultOn], [1, false]);
  assert.deepEqual(editorPanelModel(first, new Map(), draft).rows[0].note, { kind: "more", remaining: 1 });
  const fixed = replaceRemaining(draft, "jon", "John");
  assert.equal(fixed, "ask John about it and tell John");
  const after = suggestDictionaryWords(base, fixed, []);
  assert.deepEqual(
    after.suggestions.map((s) => [s.from, s.to, s.count, s.remaining, s.defaultOn]),
    [["jon", "John", 2, 0, true]],
  );
  assert.equal(editorPanelModel(after, new Map(), fixed).rows[0].times, "×2");
});

test("two fixes of the same words into different texts are both proposed unticked", () => {
  const { pairs: found } = pairs("ask jon and then ask jon again", "ask John and then ask Jonn again");
  assert.deepEqual(found, [
    ["jon", "John", false],
    ["jon", "Jonn", false],
  ]);
});

test("the whole-word search folds only ASCII case and leaves what already reads the fix", () => {
  assert.deepEqual(remainingMatches("Jon, jonathan, JON_x, jon", "jon", "John"), [
    [0, 3],
    [22, 25],
  ]);
  assert.deepEqual(remainingMatches("super base and Supabase", "supa", "Supabase"), []);
  assert.deepEqual(remainingMatches("ÉCOLE école", "école", "X"), [[6, 11]]);
  assert.deepEqual(remainingMatches("anything", "", "x"), []);
});

test("an edited take keeps its first text, and editing it back drops the mark", () => {
  const take: HistoryEntry = { text: "one two", ts: 1, words: 2, originalTranscription: "one two", aiMode: null };
  const once = applyEditToEntry(take, "one two", "one two three");
  assert.deepEqual([once.text, once.words, once.editedFrom], ["one two three", 3, "one two"]);
  const twice = applyEditToEntry(once, once.text, "four");
  assert.equal(twice.editedFrom, "one two");
  const back = applyEditToEntry(twice, twice.text, "one two");
  assert.equal("editedFrom" in back, false);
  assert.equal(back.ts, 1);
});

test("the finishing note says what was copied, saved and added", () => {
  const cases: [boolean, boolean, number, number, string][] = [
    [true, true, 1, 0, "Copied. 1 word added to your Dictionary."],
    [true, true, 0, 0, "Copied."],
    [true, false, 0, 0, "Saved, but couldn't copy to the clipboard."],
    [false, false, 0, 0, "Couldn't copy to the clipboard."],
    [true, true, 2, 1, "Copied. 2 words added to your Dictionary, 1 couldn't be added."],
    [true, true, 0, 2, "Copied. Couldn't add 2 words to your Dictionary."],
  ];
  for (const [saved, copied, added, failed, text] of cases) assert.equal(finishNote(saved, copied, added, failed), text);
});
