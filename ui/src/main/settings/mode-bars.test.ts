import assert from "node:assert/strict";
import { test } from "node:test";
import { drawStaticBars, staticBarCount } from "../../wave";
import { modeBarLevels } from "./mode-bars";

// The synthetic voice at t seconds, volume 1, written out again so the cards' slice is checked
// against the curve itself rather than against the module that draws it.
const voice = (t: number) => {
  const a = 0.5 + 0.5 * Math.sin(4.4 * Math.PI * t + 1.6 * Math.sin(1.9 * t));
  return (0.35 + 0.6 * a) * (Math.sin(0.9 * t) > -0.8 ? 1 : 0.1) * (0.9 + 0.1 * Math.sin(3.7 * t));
};

// A context that keeps each filled bar's box (from the corners its rounded path passes) and colour.
function barRecorder() {
  const bars: { x: number; y: number; w: number; h: number; colour: string }[] = [];
  let box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  const context = {
    fillStyle: "" as unknown,
    clearRect: () => undefined,
    beginPath: () => (box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity }),
    moveTo: () => undefined,
    arcTo: (x: number, y: number) => {
      box = { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) };
    },
    closePath: () => undefined,
    fill: () => bars.push({ x: box.left, y: box.top, w: box.right - box.left, h: box.bottom - box.top, colour: String(context.fillStyle) }),
  };
  return { context: context as unknown as CanvasRenderingContext2D, bars };
}

const near = (actual: number, expected: number, what: string) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} ≠ ${expected}`);

test("a card's bars are the voice from 1.1 s in steps of 0.05 s, tapered over three bars at each end", () => {
  const cases: { count: number; taper: number[] }[] = [
    { count: 0, taper: [] },
    { count: 1, taper: [1 / 3] },
    { count: 2, taper: [1 / 3, 1 / 3] },
    { count: 5, taper: [1 / 3, 2 / 3, 1, 2 / 3, 1 / 3] },
    { count: 8, taper: [1 / 3, 2 / 3, 1, 1, 1, 1, 2 / 3, 1 / 3] },
  ];
  for (const { count, taper } of cases) {
    const levels = modeBarLevels(count);
    assert.equal(levels.length, count, `${count} bars`);
    levels.forEach((level, k) => near(level, voice(1.1 + 0.05 * k) * taper[k], `bar ${k} of ${count}`));
  }
  assert.deepEqual(modeBarLevels(-3), [], "no bars for a box with no room");
});

test("the cards' bars take the waveform's geometry: as many as fit, centred, scaled by the height, coloured end to end", () => {
  const cases: { width: number; height: number; count: number }[] = [
    { width: 160, height: 24, count: 37 }, // the card's widest canvas
    { width: 120, height: 24, count: 28 }, // the size the markup gives before layout
    { width: 100, height: 28, count: 20 },
    { width: 8, height: 28, count: 2 },
    { width: 3, height: 28, count: 1 },
    { width: 2, height: 28, count: 0 },
    { width: 160, height: 0, count: 0 },
  ];
  for (const { width, height, count } of cases) {
    const what = `${width} × ${height}`;
    assert.equal(staticBarCount(width, height), count, what);
    const { context, bars } = barRecorder();
    const levels = modeBarLevels(staticBarCount(width, height));
    drawStaticBars(context, width, height, levels, "#000000", "#ff0000");
    assert.equal(bars.length, count, what);
    if (count === 0) continue;
    const s = height / 28;
    const row = (count - 1) * 5 * s + 3 * s;
    bars.forEach((bar, k) => {
      near(bar.x, (width - row) / 2 + k * 5 * s, `${what}: bar ${k} left`);
      near(bar.w, 3 * s, `${what}: bar ${k} width`);
      const tall = Math.max(1.75, Math.min(1, levels[k]) * 25.2) * s;
      near(bar.h, tall, `${what}: bar ${k} height`);
      near(bar.y, (height - tall) / 2, `${what}: bar ${k} top`);
    });
    assert.equal(bars[0].colour, "#000000", `${what}: the first colour at the first bar`);
    if (count > 1) assert.equal(bars[count - 1].colour, "#ff0000", `${what}: the second colour at the last bar`);
  }
});
