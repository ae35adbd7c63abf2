import assert from "node:assert/strict";
import { test } from "node:test";
import { heightAtX } from "./charts";

// A run whose x grows unevenly along its length, as a curve's does.
const run = (points: (length: number) => { x: number; y: number }, total: number) => ({
  getTotalLength: () => total,
  getPointAtLength: (length: number) => points(Math.min(Math.max(length, 0), total)) as DOMPoint,
});

test("the scrub dot's height is found along the run where its x equals the hairline's", () => {
  const line = run((l) => ({ x: 10 + l / 2, y: 100 - l }), 200);
  assert.ok(Math.abs(heightAtX(line, 40) - 40) < 1e-3);
  const curve = run((l) => ({ x: Math.sqrt(l) * 10, y: l / 4 }), 400);
  const cases: [number, number][] = [
    [0, 0],
    [50, 6.25],
    [120, 36],
    [200, 100],
  ];
  for (const [x, y] of cases) assert.ok(Math.abs(heightAtX(curve, x) - y) < 1e-3, `${x}: ${heightAtX(curve, x)}`);
});
