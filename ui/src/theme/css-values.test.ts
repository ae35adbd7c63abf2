import assert from "node:assert/strict";
import { test } from "node:test";
import { durationMs, pixels } from "./css-values";

test("durations in either unit come back as milliseconds", () => {
  const cases: [string, number][] = [["80ms", 80], [".16s", 160], [" 0.5s ", 500], [".42s", 420], ["0ms", 0]];
  for (const [text, expected] of cases) assert.equal(durationMs(text, -1), expected, text);
});

test("an unreadable or negative duration gives the fallback", () => {
  for (const text of ["", "fast", "80", "80 ms", "-1s", "1e3ms", "calc(1s)"]) assert.equal(durationMs(text, 7), 7, text);
});

test("lengths in pixels, or bare numbers, come back as numbers; anything else is the fallback", () => {
  assert.equal(pixels("52px", 0), 52);
  assert.equal(pixels(" 318px", 0), 318);
  assert.equal(pixels("12.5", 0), 12.5);
  for (const text of ["", "3rem", "auto", "px"]) assert.equal(pixels(text, 52), 52, text);
});
