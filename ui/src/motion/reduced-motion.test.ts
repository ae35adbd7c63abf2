import assert from "node:assert/strict";
import { test } from "node:test";
import { reducedMotionNow } from "./reduced-motion";

test("a frame loop's reduced-motion answer is asked for once and follows the preference's changes", () => {
  const queries: string[] = [];
  // A media query list answers for the preference as it is now.
  const list = { matches: true };
  Object.assign(globalThis, {
    matchMedia: (query: string) => {
      queries.push(query);
      return list;
    },
  });
  for (let frame = 0; frame < 120; frame++) assert.equal(reducedMotionNow(), true);
  assert.deepEqual(queries, ["(prefers-reduced-motion: reduce)"], "one query for every frame");
  list.matches = false;
  assert.equal(reducedMotionNow(), false, "the changed preference");
  list.matches = true;
  assert.equal(reducedMotionNow(), true);
  assert.equal(queries.length, 1);
});
