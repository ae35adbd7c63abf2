import assert from "node:assert/strict";
import { test } from "node:test";
import { playerTime, seekTarget } from "./player";

test("player times are minutes and two-digit seconds, and nonsense reads 0:00", () => {
  const cases: [number, string][] = [
    [0, "0:00"],
    [3.99, "0:03"],
    [61, "1:01"],
    [600, "10:00"],
    [-1, "0:00"],
    [Number.NaN, "0:00"],
    [Infinity, "0:00"],
  ];
  for (const [seconds, text] of cases) assert.equal(playerTime(seconds), text, String(seconds));
});

test("the track's arrow keys move five seconds, never past the ends", () => {
  assert.equal(seekTarget(7, 10, true), 10, "3 s before the end goes to the end");
  assert.equal(seekTarget(2, 10, false), 0);
  assert.equal(seekTarget(4, 10, true), 9);
  assert.equal(seekTarget(9, 10, false), 4);
});
