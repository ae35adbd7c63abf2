// A fixed list of levels painted in the waveform's geometry, without motion.
import { BAR_WIDTH, MAX_HEIGHT, MIN_HEIGHT, PITCH, REFERENCE_HEIGHT, roundedBar } from "./bars";
import { blendColours } from "./colour";

// How many bars of the waveform's geometry fit a box of this size.
export const staticBarCount = (width: number, height: number): number => {
  const s = height / REFERENCE_HEIGHT;
  return s > 0 ? Math.max(0, Math.floor((width - BAR_WIDTH * s) / (PITCH * s)) + 1) : 0;
};

export function drawStaticBars(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  levels: readonly number[],
  first: string,
  second: string,
): void {
  ctx.clearRect(0, 0, width, height);
  const s = height / REFERENCE_HEIGHT;
  const n = Math.min(levels.length, staticBarCount(width, height));
  if (n === 0) return;
  const rowWidth = (n - 1) * PITCH * s + BAR_WIDTH * s;
  const start = (width - rowWidth) / 2;
  for (let k = 0; k < n; k++) {
    const level = Math.min(1, Math.max(0, levels[k]));
    const barHeight = Math.max(MIN_HEIGHT, level * MAX_HEIGHT) * s;
    ctx.fillStyle = blendColours(first, second, n === 1 ? 0 : k / (n - 1));
    roundedBar(ctx, start + k * PITCH * s, (height - barHeight) / 2, BAR_WIDTH * s, barHeight);
  }
}

// Sizes a canvas to its box on screen at the device's pixel ratio and draws the levels for as many
// bars as fit there; false when there is nothing to draw (no size, no context, no levels).
export function paintStaticCanvas(
  canvas: HTMLCanvasElement,
  levelsFor: (count: number) => readonly number[] | null,
  first: string,
  second: string,
): boolean {
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const levels = width > 0 && height > 0 ? levelsFor(staticBarCount(width, height)) : null;
  const ctx = levels ? canvas.getContext("2d") : null;
  if (!levels || !ctx) return false;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  drawStaticBars(ctx, width, height, levels, first, second);
  return true;
}
