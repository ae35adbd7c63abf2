// A fixed list of levels painted in the waveform's geometry, without motion.
import { BAR_WIDTH, MAX_HEIGHT, MIN_HEIGHT, PITCH, REFERENCE_HEIGHT, roundedBar } from "./bars";
import { blendColours } from "./colour";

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
  const fits = Math.max(0, Math.floor((width - BAR_WIDTH * s) / (PITCH * s)) + 1);
  const n = Math.min(levels.length, fits);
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
