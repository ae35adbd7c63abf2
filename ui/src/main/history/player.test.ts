import assert from "node:assert/strict";
import { test } from "node:test";
import { drawRecordingWave, playerTime, seekTarget } from "./player";
import { wav } from "./test-wav";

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

// A canvas context that keeps the bars it is asked to fill: each fill's colour and path.
function recordingContext() {
  const bars: { colour: string; x: number; y: number; rounded: boolean }[] = [];
  let path: { x: number; y: number; rounded: boolean } | null = null;
  const context = {
    fillStyle: "" as unknown,
    setTransform: () => undefined,
    clearRect: () => undefined,
    beginPath: () => (path = { x: Infinity, y: Infinity, rounded: false }),
    moveTo: () => undefined,
    // The corners a rounded bar passes through: the smallest are its top left.
    arcTo: (x: number, y: number) => path && Object.assign(path, { x: Math.min(path.x, x), y: Math.min(path.y, y), rounded: true }),
    closePath: () => undefined,
    fill: () => path && bars.push({ colour: String(context.fillStyle), ...path }),
    fillRect: (x: number, y: number) => bars.push({ colour: String(context.fillStyle), x, y, rounded: false }),
    createLinearGradient: () => ({ addColorStop: () => undefined, toString: () => "gradient" }),
  };
  return { context, bars };
}

test("the recording's bars are the waveform's rounded, centred bars in the user's colours", () => {
  const played = recordingContext();
  const rest = recordingContext();
  const canvas = (classes: string[], recorder: ReturnType<typeof recordingContext>) => ({
    classList: { contains: (name: string) => classes.includes(name) },
    clientWidth: 100,
    clientHeight: 28,
    width: 0,
    height: 0,
    getContext: () => recorder.context,
  });
  const canvases = [canvas(["history-wave-bars"], rest), canvas(["history-wave-bars", "is-played"], played)];
  const styles: Record<string, string> = { "--wave-1": "#102030", "--wave-2": "#405060" };
  const preview = { id: "waveformPreview" };
  const globals = globalThis as unknown as Record<string, unknown>;
  const before = ["document", "window", "getComputedStyle", "matchMedia"].map((name) => [name, globals[name]] as const);
  Object.assign(globals, {
    document: { getElementById: (id: string) => (id === "waveformPreview" ? preview : null), documentElement: {} },
    window: { devicePixelRatio: 1 },
    getComputedStyle: (element: unknown) => ({
      color: "rgb(1, 2, 3)",
      getPropertyValue: (name: string) => (element === preview ? (styles[name] ?? "") : ""),
    }),
    matchMedia: () => ({ addEventListener: () => undefined, removeEventListener: () => undefined }),
  });
  const classes = new Set<string>();
  const player = {
    querySelectorAll: () => canvases,
    querySelector: () => null,
    classList: { toggle: (name: string, on: boolean) => (on ? classes.add(name) : classes.delete(name)) },
    isConnected: true,
  };
  try {
    const samples = Array.from({ length: 1600 }, (_, i) => Math.round(Math.sin(i / 5) * 100 * (i / 16)));
    drawRecordingWave(player as unknown as HTMLElement, wav(samples).buffer as ArrayBuffer);
  } finally {
    for (const [name, value] of before) globals[name] = value;
  }
  // 100 × 28 px holds 20 bars 5 px apart, the row of 98 px centred from x = 1.
  assert.equal(played.bars.length, 20);
  assert.ok(played.bars.every((bar) => bar.rounded), "rounded like every waveform of the window");
  assert.equal(played.bars[0].x, 1);
  assert.equal(played.bars[19].x, 96);
  assert.equal(played.bars[0].colour, "#102030");
  assert.equal(played.bars[19].colour, "#405060");
  assert.ok(played.bars.every((bar, i) => i === 0 || bar.y <= played.bars[i - 1].y + 1e-9), "louder bars reach higher");
  assert.ok(rest.bars.every((bar) => bar.colour === "rgb(1, 2, 3)"), "the unplayed part in the text colour");
  assert.ok(classes.has("has-wave"));
});

test("a drawn wave lets go of its size and theme watches when stopped, and not before", () => {
  const globals = globalThis as unknown as Record<string, unknown>;
  const before = ["getComputedStyle", "matchMedia", "ResizeObserver"].map((name) => [name, globals[name]] as const);
  const themeListeners = new Set<unknown>();
  const observed = new Set<unknown>();
  class Watch {
    observe(target: unknown) {
      observed.add(target);
    }
    disconnect() {
      observed.clear();
    }
  }
  Object.assign(globals, {
    getComputedStyle: () => ({ color: "rgb(1, 2, 3)", getPropertyValue: () => "" }),
    matchMedia: () => ({
      addEventListener: (_: string, listener: unknown) => themeListeners.add(listener),
      removeEventListener: (_: string, listener: unknown) => themeListeners.delete(listener),
    }),
    ResizeObserver: Watch,
  });
  const track = { id: "track" };
  const player = {
    querySelectorAll: () => [],
    querySelector: () => track,
    classList: { toggle: () => undefined },
    isConnected: false,
  };
  try {
    const stop = drawRecordingWave(player as unknown as HTMLElement, wav([1, 2, 3]).buffer as ArrayBuffer);
    assert.equal(themeListeners.size, 1, "drawn again when the theme changes");
    assert.ok(observed.has(track), "drawn again when the track's size changes");
    stop();
    assert.equal(themeListeners.size, 0, "the theme no longer holds the removed player");
    assert.equal(observed.size, 0);
  } finally {
    for (const [name, value] of before) globals[name] = value;
  }
});
