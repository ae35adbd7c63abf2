import assert from "node:assert/strict";
import { test } from "node:test";
import { MIN_HEIGHT } from "../wave/bars";
import { IndicatorBars, barColours, barLeft, edgeFactor, readGradient, thinBar } from "./bars";

const run = (bars: IndicatorBars, kind: Parameters<IndicatorBars["step"]>[0], from: number, count: number, reduced = false) => {
  let now = from;
  for (let n = 0; n < count; n++) bars.step(kind, (now += 16), 0.016, reduced);
  return now;
};
const seeded = () => {
  let x = 0.37;
  return () => (x = (x * 9301 + 0.49297) % 1);
};

test("with no level for 200 ms the recording bars sink to the floor although the last level was loud", () => {
  const bars = new IndicatorBars(seeded());
  bars.takeLevel(0.9, 0);
  run(bars, "recording", 0, 8);
  assert.ok(Math.max(...bars.heights) > 12, `loud ${Math.max(...bars.heights)}`);
  run(bars, "recording", 400, 200);
  assert.equal(bars.inputLevel, 0);
  assert.ok(bars.heights.every((h) => Math.abs(h - MIN_HEIGHT) < 0.01), `heights ${bars.heights}`);
});

test("a null level is silence", () => {
  const bars = new IndicatorBars(seeded());
  bars.takeLevel(0.9, 0);
  bars.takeLevel(null, 1);
  assert.equal(bars.inputLevel, 0);
});

test("the processing wave lights the fifteen middle bars, and with reduced motion neither travels nor lights", () => {
  const wave = (reduced: boolean) => {
    const bars = new IndicatorBars(seeded());
    bars.startProcessingWave();
    run(bars, "processing", 0, 200, reduced);
    const early = bars.heights.slice();
    run(bars, "processing", 3200, 20, reduced);
    return { bars, moved: bars.heights.some((h, i) => Math.abs(h - early[i]) > 0.05) };
  };
  const moving = wave(false);
  assert.ok(moving.moved);
  assert.ok(Math.max(...moving.bars.highlights) > 0.01);
  assert.ok(moving.bars.opacities[3] < 0.01 && moving.bars.opacities[19] < 0.01, "the outer four on each side fade out");
  assert.ok(moving.bars.opacities[4] > 0.99 && moving.bars.opacities[18] > 0.99);
  assert.ok(moving.bars.processingBlend > 0.99);
  const still = wave(true);
  assert.equal(still.moved, false);
  assert.ok(Math.max(...still.bars.highlights) < 0.001);
});

test("with reduced motion the level is smoothed over 0.35 s and the recording phase stands still", () => {
  const bars = new IndicatorBars(seeded());
  bars.takeLevel(1, 0);
  bars.step("recording", 16, 0.1, true);
  assert.ok(Math.abs(bars.smoothedLevel - (1 - Math.exp(-0.1 / 0.35))) < 1e-9);
  // The bars between the floors keep their proportions as the level rises.
  const middle = (b: IndicatorBars) => b.heights.slice(6, 17).map((h) => h / b.heights[11]);
  const shape = middle(bars);
  bars.takeLevel(1, 20);
  bars.step("recording", 36, 0.016, true);
  middle(bars).forEach((ratio, i) => assert.ok(Math.abs(ratio - shape[i]) < 1e-9, `bar ${i + 6} moved`));
});

test("a pause fades the bars and blends in the thin row; the reset puts the blends where the kind wants them", () => {
  const bars = new IndicatorBars(seeded());
  run(bars, "thinking", 0, 120);
  assert.ok(bars.thinkingBlend > 0.99 && bars.opacities.every((o) => o < 0.01));
  bars.reset("processing");
  assert.equal(bars.processingBlend, 1);
  assert.equal(bars.thinkingBlend, 0);
  assert.ok(bars.heights.every((h) => h === MIN_HEIGHT) && bars.opacities.every((o) => o === 1));
  const frozen = thinBar(6, 0.6);
  assert.ok(frozen.height > 4.5 && frozen.centre === 0);
});

test("bars sit on a 5 px pitch around the centre and fade out past an edge", () => {
  assert.equal(barLeft(113, 0), 0);
  assert.equal(barLeft(113, 22), 110);
  assert.equal(edgeFactor(113, 0), 1);
  assert.equal(edgeFactor(73, barLeft(73, 4)), 1);
  assert.equal(edgeFactor(73, barLeft(73, 3)), 0);
  assert.equal(edgeFactor(73, -1.5), 0.5);
  assert.equal(edgeFactor(73, -3), 0);
});

test("bar colours blend the enabled ends; none enabled gives the default violet alone", () => {
  const cases: [unknown, string, string][] = [
    [{ color1Enabled: true, color1: "#000000", color2Enabled: true, color2: "#ffffff" }, "rgb(0, 0, 0)", "rgb(255, 255, 255)"],
    [{ color1Enabled: false, color1: "#000000", color2Enabled: false, color2: "#ffffff" }, "rgb(137, 33, 228)", "rgb(137, 33, 228)"],
    [{ color1Enabled: false, color1: "#000000", color2Enabled: true, color2: "#102030" }, "rgb(16, 32, 48)", "rgb(16, 32, 48)"],
    [{ color1Enabled: true, color1: "red", color2Enabled: false, color2: "#102030" }, "rgb(137, 33, 228)", "rgb(137, 33, 228)"],
  ];
  for (const [raw, first, last] of cases) {
    const colours = barColours(readGradient(raw));
    assert.equal(colours.length, 23);
    assert.equal(colours[0], first, JSON.stringify(raw));
    assert.equal(colours[22], last, JSON.stringify(raw));
  }
  assert.equal(barColours(readGradient({ color1: "#000000", color2: "#161616" }))[11], "rgb(11, 11, 11)");
});
