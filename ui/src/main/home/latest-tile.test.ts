import assert from "node:assert/strict";
import { test } from "node:test";
import { HISTORY_OFF, NO_TAKES, countWords, tileContent, wordsLabel } from "./latest-tile";
import { stripClock } from "./ready-strip";

test("the tile shows history-off, no takes, or the newest take with non-breaking meta parts", () => {
  const on = { user: {} };
  assert.equal(tileContent(null, [{ text: "x" }]), null);
  assert.deepEqual(tileContent({ user: { disableLocalTranscriptionHistory: true } }, [{ text: "x" }]), {
    text: HISTORY_OFF,
    placeholder: true,
    words: "",
    when: "",
  });
  assert.deepEqual(tileContent(on, []), { text: NO_TAKES, placeholder: true, words: "", when: "" });
  const newest = tileContent(on, [{ text: "Two words", ts: Date.UTC(2026, 0, 5, 15, 4) }, { text: "older take here" }]);
  assert.equal(newest?.text, "Two words");
  assert.equal(newest?.placeholder, false);
  assert.equal(newest?.words, "2\u00a0words");
  assert.ok(newest && newest.when.length > 0 && !newest.when.includes(" "), newest?.when);
  assert.equal(tileContent(on, [{ text: "x", words: 1 }])?.words, "1\u00a0word");
  assert.equal(tileContent(on, [{ text: "x", words: 1200 }])?.words, "1,200\u00a0words");
});

test("words are counted on white space and labelled in the singular for one", () => {
  assert.equal(countWords("  one\ttwo\n three  "), 3);
  assert.equal(countWords("   "), 0);
  assert.equal(wordsLabel(1), "1 word");
  assert.equal(wordsLabel(0), "0 words");
});

test("the strip's timer writes minutes and two-digit seconds", () => {
  const cases: [number, string][] = [
    [0, "0:00"],
    [999, "0:00"],
    [65_000, "1:05"],
    [600_000, "10:00"],
    [-5, "0:00"],
  ];
  for (const [ms, text] of cases) assert.equal(stripClock(ms), text, String(ms));
});
