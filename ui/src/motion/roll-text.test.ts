import assert from "node:assert/strict";
import { test } from "node:test";
import { planRoll, unitDelayMs } from "./roll-text";

const cases: { before: string; after: string; prefix: string; outgoing: string; incoming: string[]; suffix: string; numeric: boolean }[] = [
  // A count changes: only the figure rolls.
  { before: "12 takes", after: "13 takes", prefix: "1", outgoing: "2", incoming: ["3"], suffix: " takes", numeric: true },
  { before: "$9.50 saved", after: "$10.00 saved", prefix: "$", outgoing: "9.5", incoming: [..."10.0"], suffix: "0 saved", numeric: true },
  // A word changes: the whole word rolls, never a part of it.
  { before: "Ready", after: "Listening", prefix: "", outgoing: "Ready", incoming: ["Listening"], suffix: "", numeric: false },
  { before: "Signed in as Ada", after: "Signed out", prefix: "Signed ", outgoing: "in as Ada", incoming: ["out"], suffix: "", numeric: false },
  { before: "Polishing your text", after: "Pasting your text", prefix: "", outgoing: "Polishing", incoming: ["Pasting"], suffix: " your text", numeric: false },
  // Several new words roll one by one, each with its spaces.
  { before: "Ready", after: "Hold  the key", prefix: "", outgoing: "Ready", incoming: ["Hold  ", "the ", "key"], suffix: "", numeric: false },
  { before: "one two", after: "one two three", prefix: "one two", outgoing: "", incoming: [" three"], suffix: "", numeric: false },
  // Words and figures mixed: the change is not only figures, so words roll.
  { before: "3 words", after: "4 minutes", prefix: "", outgoing: "3 words", incoming: ["4 ", "minutes"], suffix: "", numeric: false },
];

test("a change rolls its figures alone or its whole words", () => {
  for (const c of cases) {
    const plan = planRoll(c.before, c.after);
    assert.deepEqual(plan, { prefix: c.prefix, outgoing: c.outgoing, incoming: c.incoming, suffix: c.suffix, numeric: c.numeric }, `${c.before} → ${c.after}`);
    assert.equal(plan.prefix + plan.incoming.join("") + plan.suffix, c.after, "the new text is whole");
  }
});

test("a prefix and suffix never overlap when the texts repeat", () => {
  const plan = planRoll("aa", "aaa");
  assert.equal(plan.prefix + plan.incoming.join("") + plan.suffix, "aaa");
  assert.equal(plan.prefix.length + plan.suffix.length <= 3, true);
});

test("incoming units are staggered by 45 ms, at most eight steps", () => {
  assert.deepEqual([0, 1, 8, 12].map(unitDelayMs), [90, 135, 450, 450]);
});
