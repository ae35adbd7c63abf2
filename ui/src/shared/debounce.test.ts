import assert from "node:assert/strict";
import { test } from "node:test";
import { debounceTimer } from "./debounce";

test("schedule restarts the wait and only the last action runs", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const runs: string[] = [];
  const timer = debounceTimer(1000);
  assert.equal(timer.pending, false);
  timer.schedule(() => runs.push("first"));
  t.mock.timers.tick(900);
  timer.schedule(() => runs.push("second"));
  assert.equal(timer.pending, true);
  t.mock.timers.tick(900);
  assert.equal(runs.length, 0, "the second schedule started the wait again");
  t.mock.timers.tick(100);
  assert.deepEqual(runs, ["second"]);
  assert.equal(timer.pending, false);
});

test("cancel drops the waiting action and leaves the timer usable", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const runs: number[] = [];
  const timer = debounceTimer(800);
  timer.schedule(() => runs.push(1));
  timer.cancel();
  assert.equal(timer.pending, false);
  t.mock.timers.tick(2000);
  assert.equal(runs.length, 0);
  timer.cancel();
  timer.schedule(() => runs.push(2));
  t.mock.timers.tick(800);
  assert.deepEqual(runs, [2]);
});

test("an action may schedule the next one", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const timer = debounceTimer(10);
  let count = 0;
  const again = () => {
    count++;
    if (count < 3) timer.schedule(again);
  };
  timer.schedule(again);
  t.mock.timers.tick(10);
  assert.equal(count, 1);
  assert.equal(timer.pending, true);
  t.mock.timers.tick(10);
  t.mock.timers.tick(10);
  assert.equal(count, 3);
  assert.equal(timer.pending, false);
});
