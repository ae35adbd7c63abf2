import assert from "node:assert/strict";
import { test } from "node:test";
import { reducedMotionNow } from "./reduced-motion";

test("a frame loop's reduced-motion answer is asked for once and follows the preference's changes", () => {
  const listeners: ((event: { matches: boolean }) => void)[] = [];
  const queries: string[] = [];
  const list = {
    matches: true,
    addEventListener: (type: string, listener: (event: { matches: boolean }) => void) => {
      if (type === "change") listeners.push(listener);
    },
  };
  Object.assign(globalThis, {
    matchMedia: (query: string) => {
      queries.push(query);
      return list;
    },
  });
  for (let frame = 0; frame < 120; frame++) assert.equal(reducedMotionNow(), true);
  assert.deepEqual(queries, ["(prefers-reduced-motion: reduce)"], "one query for every frame");
  for (const listener of listeners) listener({ matches: false });
  assert.equal(reducedMotionNow(), false, "the changed preference");
  for (const listener of listeners) listener({ matches: true });
  assert.equal(reducedMotionNow(), true);
  assert.equal(queries.length, 1);
});
