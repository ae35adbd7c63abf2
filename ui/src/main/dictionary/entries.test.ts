import assert from "node:assert/strict";
import { test } from "node:test";
import {
  countLine,
  filterDictionaryEntries,
  groupByInitial,
  highlightRanges,
  matchLabel,
  normalizeDictionaryConfig,
  normalizeDictionaryEntry,
  readDictionaryForm,
  replacementPieces,
  type DictionaryEntry,
} from "./entries";

const entry = (incorrect: string, fields: Partial<DictionaryEntry> = {}): DictionaryEntry => ({
  id: `id-${incorrect}`,
  incorrect,
  correction: incorrect.toUpperCase(),
  matchMode: "smart",
  caseSensitive: false,
  ...fields,
});

const FOUR = [entry("zebra"), entry("Apple"), entry("éclair"), entry("42 things")];

test("a dictionary that is not an object is refused; damaged entries get a local id, empty texts and exact matching", () => {
  for (const raw of [null, undefined, "entries", 3, [entry("a")]]) assert.equal(normalizeDictionaryConfig(raw), null, String(raw));
  const read = normalizeDictionaryConfig({ version: "2", entries: [null, { id: "  ", incorrect: 5, matchMode: "fuzzy", caseSensitive: "true" }] });
  assert.ok(read);
  assert.equal(read.version, 1);
  for (const e of read.entries) {
    assert.match(e.id, /^dict-\d+-[0-9a-f]+$/);
    assert.deepEqual({ ...e, id: "" }, { id: "", incorrect: "", correction: "", matchMode: "exact", caseSensitive: false });
  }
  assert.deepEqual(normalizeDictionaryConfig({ version: 4 }), { version: 4, entries: [] });
  assert.deepEqual(normalizeDictionaryEntry(entry("kept", { matchMode: "word", caseSensitive: true })), entry("kept", { matchMode: "word", caseSensitive: true }));
});

test("entries sort in the locale's order and filter without case on either text; the count line follows", () => {
  assert.deepEqual(
    filterDictionaryEntries(FOUR, "").map((e) => e.incorrect),
    ["42 things", "Apple", "éclair", "zebra"],
  );
  const shown = filterDictionaryEntries(FOUR, "APP");
  assert.deepEqual(
    shown.map((e) => e.incorrect),
    ["Apple"],
  );
  assert.equal(countLine(4, shown.length, true), "1 of 4");
  assert.deepEqual(
    filterDictionaryEntries([entry("one", { correction: "Supabase" })], "pab").map((e) => e.incorrect),
    ["one"],
  );
  assert.equal(filterDictionaryEntries(FOUR, " apple").length, 0, "the filter is not trimmed");
  const lines: [number, number, boolean, string][] = [
    [0, 0, false, ""],
    [1, 1, false, "1 correction"],
    [1234, 1234, false, "1,234 corrections"],
    [12, 3, true, "3 of 12"],
  ];
  for (const [total, count, filtering, text] of lines) assert.equal(countLine(total, count, filtering), text);
});

test("twelve entries or more group by their unaccented initial, with everything else under # at the end", () => {
  const many = [...FOUR, ...["bee", "cat", "dog", "emu", "fox", "gnu", "hen", "ibis"].map((w) => entry(w))];
  const groups = groupByInitial(filterDictionaryEntries(many, ""));
  assert.deepEqual(
    groups.map((g) => g.initial),
    ["A", "B", "C", "D", "E", "F", "G", "H", "I", "Z", "#"],
  );
  assert.deepEqual(
    groups.find((g) => g.initial === "E")?.entries.map((e) => e.incorrect),
    ["éclair", "emu"],
  );
  assert.deepEqual(groups.at(-1)?.entries.map((e) => e.incorrect), ["42 things"]);
});

test("matches of the filter are found without case and literally", () => {
  assert.deepEqual(highlightRanges("Apple", "APP"), [[0, 3]]);
  assert.deepEqual(highlightRanges("a.b a.b", "a.b"), [
    [0, 3],
    [4, 7],
  ]);
  assert.deepEqual(highlightRanges("abc", ".*"), []);
  assert.deepEqual(highlightRanges("abc", ""), []);
});

test("a replacement is cut at its paragraph and line breaks, the longer escape first", () => {
  assert.deepEqual(replacementPieces("\\n\\n"), [{ kind: "paragraph" }]);
  assert.deepEqual(replacementPieces("one\\ntwo"), [{ kind: "text", text: "one" }, { kind: "line" }, { kind: "text", text: "two" }]);
  assert.deepEqual(replacementPieces("a\\n\\n\\nb"), [{ kind: "text", text: "a" }, { kind: "paragraph" }, { kind: "line" }, { kind: "text", text: "b" }]);
  assert.deepEqual(replacementPieces(""), []);
});

test("a smart phrase without a letter or digit is labelled as matched by its exact spelling", () => {
  assert.deepEqual(matchLabel({ matchMode: "smart", incorrect: "→" }).text, "Exact spelling");
  assert.ok(matchLabel({ matchMode: "smart", incorrect: "→" }).title);
  assert.deepEqual(matchLabel({ matchMode: "smart", incorrect: "é2" }), { text: "Smart", title: null });
  assert.deepEqual(matchLabel({ matchMode: "exact", incorrect: "→" }), { text: "Exact phrase", title: null });
  assert.deepEqual(matchLabel({ matchMode: "word", incorrect: "x" }), { text: "Whole word", title: null });
});

test("the editor's form needs a phrase and a replacement with text or an escape, and never saves case-sensitive", () => {
  const cases: [string, string, unknown, string][] = [
    ["   ", "x", "smart", "Enter the phrase you want to correct"],
    ["super base", " ", "smart", "Enter the replacement text"],
    ["super base", "", "smart", "Enter the replacement text"],
  ];
  for (const [incorrect, correction, mode, error] of cases) {
    const read = readDictionaryForm(incorrect, correction, mode);
    assert.equal(read.ok, false);
    if (!read.ok) assert.equal(read.error, error);
  }
  assert.deepEqual(readDictionaryForm("  tab key ", "\\t", "word"), {
    ok: true,
    entry: { incorrect: "tab key", correction: "\\t", matchMode: "word", caseSensitive: false },
  });
  assert.deepEqual(readDictionaryForm("x", " Y ", "other"), {
    ok: true,
    entry: { incorrect: "x", correction: " Y ", matchMode: "exact", caseSensitive: false },
  });
});
