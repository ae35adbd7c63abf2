import assert from "node:assert/strict";
import { test } from "node:test";
import { FormattedExit } from "./formatted-exit";

// Timers on a clock the test moves.
class Clock {
  time = 0;
  private next = 1;
  private timers = new Map<number, { at: number; run: () => void }>();
  now = () => this.time;
  set = (run: () => void, ms: number) => {
    const id = this.next++;
    this.timers.set(id, { at: this.time + ms, run });
    return id;
  };
  clear = (id: unknown) => void this.timers.delete(id as number);
  advance(ms: number) {
    const until = this.time + ms;
    for (;;) {
      const due = [...this.timers].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.time = due[1].at;
      due[1].run();
    }
    this.time = until;
  }
  pending = () => this.timers.size;
}

const setup = () => {
  const clock = new Clock();
  const log: string[] = [];
  const result = new FormattedExit(
    clock,
    () => log.push(`exit ${clock.time}`),
    () => log.push(`dismiss ${clock.time}`),
  );
  result.enter();
  return { clock, log, result };
};

test("an untouched result exits after 3 s and is dismissed 220 ms later", () => {
  const { clock, log, result } = setup();
  result.update(false);
  clock.advance(2999);
  assert.deepEqual(log, []);
  clock.advance(10_000);
  assert.deepEqual(log, ["exit 3000", "dismiss 3220"]);
  assert.equal(clock.pending(), 0, "the cap was cleared with the exit");
});

test("a held result stays until the 30 s cap", () => {
  const { clock, log, result } = setup();
  result.update(false);
  clock.advance(1000);
  result.update(true);
  clock.advance(28_999);
  assert.deepEqual(log, []);
  clock.advance(1000);
  assert.deepEqual(log, ["exit 30000", "dismiss 30220"]);
});

test("a pointer that travels 24 px away shortens the wait to what is left of 2 s, at least 500 ms", () => {
  const { clock, log, result } = setup();
  result.update(false);
  clock.advance(1800);
  result.pointerAway(100, 100);
  result.pointerAway(110, 110);
  assert.deepEqual(log, [], "14 px is no travel");
  result.pointerAway(118, 124);
  clock.advance(499);
  assert.deepEqual(log, []);
  clock.advance(1);
  assert.deepEqual(log, ["exit 2300"]);

  const early = setup();
  early.result.update(false);
  early.clock.advance(200);
  early.result.pointerAway(0, 0);
  early.result.pointerAway(0, 30);
  early.clock.advance(1799);
  assert.deepEqual(early.log, []);
  early.clock.advance(1);
  assert.deepEqual(early.log, ["exit 2000"]);
});

test("holding resets the travel, and the exit begins only once", () => {
  const { clock, log, result } = setup();
  result.update(false);
  result.pointerAway(0, 0);
  result.update(true);
  result.update(false);
  result.pointerAway(0, 30);
  clock.advance(2999);
  assert.deepEqual(log, [], "the first point was forgotten with the hold, so 30 px from it is not travel");
  result.beginExit();
  result.beginExit();
  clock.advance(1000);
  assert.deepEqual(log, ["exit 2999", "dismiss 3219"]);
});

test("leaving the result for another state cancels every timer", () => {
  const { clock, log, result } = setup();
  result.update(false);
  result.beginExit();
  result.leave();
  clock.advance(60_000);
  assert.deepEqual(log, ["exit 0"]);
  assert.equal(result.active, false);
  result.beginExit();
  assert.deepEqual(log, ["exit 0"], "no exit without a result");
});
