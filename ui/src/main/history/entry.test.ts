import assert from "node:assert/strict";
import { test } from "node:test";
import {
  applyTakeUpdate,
  makeHistoryEntry,
  mergeTakeUpdate,
  normalizeHistoryLimit,
  parseHistoryJson,
  readHistoryEntry,
  splitAtLimit,
  takeSeconds,
  type HistoryEntry,
} from "./entry";

const NOW = 1_767_225_600_000;

test("the limit setting is rounded and held within 1 to 5000, anything else is no limit", () => {
  const cases: [unknown, number | null][] = [
    [0, 1],
    [7000, 5000],
    [2.6, 3],
    [" 12 ", 12],
    ["", null],
    ["ten", null],
    [Number.NaN, null],
    [Infinity, null],
    [null, null],
    [undefined, null],
    [true, null],
  ];
  for (const [value, expected] of cases) assert.equal(normalizeHistoryLimit(value), expected, String(value));
});

const WRITTEN_ORDER = [
  "text", "ts", "words", "originalTranscription", "aiMode", "audioFile", "audioLowVolume", "audioClipping",
  "takeId", "editedFrom", "seconds", "language",
];

test("a stored entry of wrong types reads with the defaults, in the written key order", () => {
  const entry = readHistoryEntry({ text: "one two three", ts: "not a number", words: "3", aiMode: "  " }, NOW);
  assert.deepEqual(entry, { text: "one two three", ts: NOW, words: 3, originalTranscription: "one two three", aiMode: null });

  const full = readHistoryEntry(
    {
      language: " DE ",
      seconds: 12.34,
      editedFrom: "before",
      takeId: 17,
      audioClipping: "yes",
      audioFile: "rec_1_ab",
      text: "after",
      ts: 5,
      words: 1,
      originalTranscription: "said",
      aiMode: "rewrite",
    },
    NOW,
  );
  assert.deepEqual(Object.keys(full ?? {}), WRITTEN_ORDER);
  assert.equal(full?.audioClipping, false, "only true itself is true");
  assert.equal(full?.seconds, 12.3);
  assert.equal(full?.language, "de");
});

test("optional fields are kept only within their rules", () => {
  const cases: [Record<string, unknown>, Partial<HistoryEntry>][] = [
    [{ text: "a", audioFile: " " }, {}],
    [{ text: "a", editedFrom: "a" }, {}],
    [{ text: "a", seconds: 600 }, { seconds: 600 }],
    [{ text: "a", seconds: 600.1 }, {}],
    [{ text: "a", seconds: 0 }, {}],
    [{ text: "a", takeId: "17" }, {}],
    [{ text: "a", takeId: 17 }, { takeId: 17 }],
  ];
  for (const [raw, extra] of cases)
    assert.deepEqual(readHistoryEntry(raw, NOW), { text: "a", ts: NOW, words: 1, originalTranscription: "a", aiMode: null, ...extra }, JSON.stringify(raw));
  assert.equal(readHistoryEntry("text", NOW), null);
  assert.equal(readHistoryEntry([1], NOW), null);
  assert.deepEqual(readHistoryEntry({}, NOW)?.text, "", "an empty text is kept");
});

test("a file that is no list or no JSON fails, and non-objects in it are dropped", () => {
  assert.throws(() => parseHistoryJson("{}"), /Saved history is not a list/);
  assert.throws(() => parseHistoryJson("[{"));
  assert.deepEqual(parseHistoryJson('[1, "x", null, {"text": "kept", "ts": 3}]', NOW).map((e) => e.text), ["kept"]);
});

test("a new take is trimmed and carries its language in lower case", () => {
  const entry = makeHistoryEntry("  Hello there ", { originalTranscription: " ", detectedLanguage: " EN ", takeId: 9, aiMode: "" }, NOW);
  assert.deepEqual(entry, { text: "Hello there", ts: NOW, words: 2, originalTranscription: "Hello there", aiMode: null, takeId: 9, language: "en" });
  assert.equal(makeHistoryEntry(" \n ", {}, NOW), null);
});

function merged(existing: HistoryEntry, incoming: HistoryEntry, editing = false): HistoryEntry {
  const entry = { ...existing };
  applyTakeUpdate(entry, mergeTakeUpdate(existing, incoming, { editing }));
  return entry;
}

test("the same take arriving again merges into its entry", () => {
  const early = makeHistoryEntry("hello world", { takeId: 5, detectedLanguage: "en" }, 100) as HistoryEntry;
  const late = makeHistoryEntry("Hello, world.", { takeId: 5, originalTranscription: "hello world", audioFile: "rec_5_aa", audioLowVolume: true }, 200) as HistoryEntry;
  const cases: { name: string; existing: HistoryEntry; incoming: HistoryEntry; editing?: boolean; expected: HistoryEntry }[] = [
    {
      name: "the later payload's fields replace all but the first time; the ones it lacks stay",
      existing: early,
      incoming: late,
      expected: { text: "Hello, world.", ts: 100, words: 2, originalTranscription: "hello world", aiMode: null, audioFile: "rec_5_aa", audioLowVolume: true, audioClipping: false, takeId: 5, language: "en" },
    },
    {
      name: "an edited entry takes only the recording",
      existing: { ...early, text: "hi world", editedFrom: "hello world" },
      incoming: late,
      expected: { ...early, text: "hi world", audioFile: "rec_5_aa", audioLowVolume: true, audioClipping: false, editedFrom: "hello world" },
    },
    {
      name: "an entry open in the editor takes only the recording",
      existing: early,
      incoming: late,
      editing: true,
      expected: { ...early, audioFile: "rec_5_aa", audioLowVolume: true, audioClipping: false },
    },
    {
      name: "a payload without a recording keeps the one stored",
      existing: { ...late, ts: 100 },
      incoming: early,
      expected: { text: "hello world", ts: 100, words: 2, originalTranscription: "hello world", aiMode: null, audioFile: "rec_5_aa", audioLowVolume: true, audioClipping: false, takeId: 5, language: "en" },
    },
  ];
  for (const c of cases) {
    const result = merged(c.existing, c.incoming, c.editing);
    assert.deepEqual(result, c.expected, c.name);
    const order = Object.keys(result).map((key) => WRITTEN_ORDER.indexOf(key));
    assert.deepEqual(order, [...order].sort((a, b) => a - b), `${c.name}: keys in the written order`);
  }
});

test("a list longer than the limit keeps its newest entries and gives the rest back", () => {
  const cases: [number[], number, number[], number[]][] = [
    [[1, 2, 3], 3, [1, 2, 3], []],
    [[1, 2, 3, 4], 3, [1, 2, 3], [4]],
    [[1, 2], 0, [], [1, 2]],
    [[1, 2], -4, [], [1, 2]],
    [[], 1, [], []],
  ];
  for (const [list, limit, kept, evicted] of cases)
    assert.deepEqual(splitAtLimit(list, limit), { kept, evicted }, `${list} at ${limit}`);
});

test("a take's spoken seconds come from the first stop of capture after its start", () => {
  const start = 1_000_000;
  const cases: [unknown, number[], number | null][] = [
    [start, [start + 12_000], 12],
    [start, [start + 200], null],
    [start, [start + 700_000], null],
    [start, [start - 5_000, start + 3_000, start + 9_000], 3],
    [start, [start - 5_000], null],
    ["1000000", [start + 12_000], null],
  ];
  for (const [takeId, stops, expected] of cases) assert.equal(takeSeconds(takeId, stops), expected, `${stops}`);
});
