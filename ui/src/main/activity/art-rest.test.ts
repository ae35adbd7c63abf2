import assert from "node:assert/strict";
import { test } from "node:test";
import { ArtRest } from "./art-rest";

test("the art moves after a sign of the user and rests once the wake has passed without another", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"] });
  const seen: boolean[] = [];
  const rest = new ArtRest(() => seen.push(rest.moving), 9000);
  assert.equal(rest.moving, false, "nothing moves before the user is seen");
  rest.stir();
  assert.equal(rest.moving, true);
  t.mock.timers.tick(8999);
  assert.equal(rest.moving, true);
  t.mock.timers.tick(1);
  assert.equal(rest.moving, false);
  assert.deepEqual(seen, [true, false], "each change is told once");
  t.mock.timers.tick(60_000);
  assert.deepEqual(seen, [true, false], "a resting art wakes nothing");
});

test("signs during the wake move its end, and a sign after the rest wakes the art again", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"] });
  const seen: boolean[] = [];
  const rest = new ArtRest(() => seen.push(rest.moving), 9000);
  rest.stir();
  t.mock.timers.tick(5000);
  rest.stir();
  // From the second sign, 5 s in: its wake ends 9 s after it.
  const steps: [number, boolean][] = [
    [5000, true],
    [3999, true],
    [1, false],
  ];
  for (const [step, moving] of steps) {
    t.mock.timers.tick(step);
    assert.equal(rest.moving, moving);
  }
  rest.stir();
  assert.equal(rest.moving, true);
  assert.deepEqual(seen, [true, false, true]);
});
