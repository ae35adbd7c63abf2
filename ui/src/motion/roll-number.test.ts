import assert from "node:assert/strict";
import { test } from "node:test";
import { nextDigitPositions } from "./roll-number";

// Columns count from the right: [ones, tens, …]; the strip holds 0–9 three times.
test("a first render puts every digit in the middle decade", () => {
  assert.deepEqual(nextDigitPositions(null, [3, 1], true), [13, 11]);
});

test("9 to 10 rolls the last digit forward through the wrap and brings a new first digit", () => {
  assert.deepEqual(nextDigitPositions([19], [0, 1], true), [20, 11]);
});

test("10 to 9 rolls backwards", () => {
  assert.deepEqual(nextDigitPositions([20, 11], [9], false), [9]);
  assert.deepEqual(nextDigitPositions([10, 11], [9], false), [9]);
});

test("an unchanged digit keeps its place, normalised into the middle decade", () => {
  assert.deepEqual(nextDigitPositions([25, 3], [5, 4], true), [15, 14]);
});
