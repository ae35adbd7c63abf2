import assert from "node:assert/strict";
import { test } from "node:test";
import { BAR_COUNT, CENTRE, MAX_HEIGHT, MIN_HEIGHT, WaveBars, intakeLevel } from "./bars";
import { blendColours, gradientEnds, normalizeWaveformGradient } from "./colour";

const frames = (bars: WaveBars, from: number, count: number, reduced = false) => {
  let now = from;
  for (let n = 0; n < count; n++) bars.step((now += 16), 0.016, reduced);
  return now;
};

test("a level at or below 0.02 is silence, 0.58 and above is full, and other values are not levels", () => {
  const cases: [unknown, number | null][] = [
    [0, 0],
    [0.02, 0],
    [0.3, (0.3 - 0.02) * 1.8],
    [0.58, 1],
    [0.9, 1],
    [Number.NaN, null],
    [null, null],
    ["0.5", null],
  ];
  for (const [raw, expected] of cases) {
    const got = intakeLevel(raw);
    if (expected === null) assert.equal(got, null, String(raw));
    else assert.ok(Math.abs((got ?? -1) - expected) < 1e-9, `${raw} gave ${got}`);
  }
});

test("without levels for 200 ms a loud take sinks to the floor and keeps moving", () => {
  const bars = new WaveBars();
  bars.setMode("listening", 0);
  bars.takeLevel(0.9, 0);
  frames(bars, 0, 10);
  assert.ok(Math.max(...bars.heights) > MAX_HEIGHT * 0.5, `loud bars ${Math.max(...bars.heights)}`);
  const later = frames(bars, 400, 120);
  assert.ok(bars.level < 0.01, `level ${bars.level}`);
  // The 0.05 floor is lower than the shortest bar, so every bar rests at the minimum height.
  assert.ok(bars.heights.every((h) => h === MIN_HEIGHT), `heights ${bars.heights}`);
  assert.equal(bars.step(later + 16, 0.016, false), true, "listening still asks for frames");
});

test("the processing shimmer lights a travelling crest, and with reduced motion neither travels nor lights", () => {
  const shimmer = (reduced: boolean) => {
    const bars = new WaveBars();
    bars.setMode("polishing", 0);
    frames(bars, 0, 200, reduced);
    const early = bars.heights.slice();
    frames(bars, 3200, 20, reduced);
    return { bars, early, moved: bars.heights.some((h, i) => Math.abs(h - early[i]) > 0.05) };
  };
  const moving = shimmer(false);
  assert.ok(Math.max(...moving.bars.lights) > 0.01, "the crest is lit");
  assert.ok(moving.moved, "the crest travels");
  assert.ok(moving.bars.alphas[0] < 0.001, "bars outside the middle fifteen fade out");
  assert.equal(moving.bars.polishMix, 1);
  const reduced = shimmer(true);
  assert.ok(Math.max(...reduced.bars.lights) < 0.001, "no light with reduced motion");
  assert.equal(reduced.moved, false, "no travelling crest with reduced motion");
});

test("the still pose is the same silhouette every time and rest settles to the minimum height", () => {
  const a = new WaveBars();
  const b = new WaveBars();
  a.applyStillPose(10);
  b.setMode("listening", 0);
  b.takeLevel(1, 0);
  frames(b, 0, 30);
  b.applyStillPose(5000);
  assert.deepEqual(a.heights, b.heights);
  assert.ok(a.heights[CENTRE] > a.heights[0]);
  a.setMode("rest", 20);
  let now = 20;
  while (a.step((now += 16), 0.016, false)) assert.ok(now < 20000, "rest stops moving");
  assert.ok(a.heights.every((h) => Math.abs(h - MIN_HEIGHT) <= 0.02));
  assert.equal(a.heights.length, BAR_COUNT);
});

test("colours blend by channel and the gradient record falls back field by field", () => {
  assert.equal(blendColours("#000000", "#ffffff", 0.5), "#808080");
  assert.equal(blendColours("fff", "#000", 0.25), "#bfbfbf");
  assert.equal(blendColours("nope", "#000000", 0.5), "nope");
  assert.deepEqual(normalizeWaveformGradient({ color1Enabled: false, color2Enabled: false, color1: "#123456", color2: "red" }), {
    color1Enabled: true,
    color1: "#123456",
    color2Enabled: false,
    color2: "#c9a2f2",
  });
  assert.deepEqual(gradientEnds({ color1Enabled: false, color1: "#111111", color2Enabled: true, color2: "#222222" }), ["#222222", "#222222"]);
  assert.deepEqual(gradientEnds({ color1Enabled: false, color1: "#111111", color2Enabled: false, color2: "#222222" }), ["#8921e4", "#8921e4"]);
});
