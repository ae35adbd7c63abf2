// The model of the main window's 23-bar waveform: heights, opacities and
// highlights per bar, stepped frame by frame towards the current mode's pose.
import { blendColours } from "./colour";

export const BAR_COUNT = 23;
export const CENTRE = 11;
export const REFERENCE_HEIGHT = 28;
export const BAR_WIDTH = 3;
export const PITCH = 5;
export const MIN_HEIGHT = 1.75;
export const MAX_HEIGHT = 25.2;

const SILENCE_AFTER_MS = 200;
const LEVEL_FLOOR = 0.05;
const POLISH_HALF_SPAN = (15 - 1) / 2 + 0.5;

export type BarMode = "rest" | "listening" | "polishing" | "settled";

export interface Palette {
  first: string;
  second: string;
  polish: [string, string, string];
  light: string;
}

const span = (i: number) => Math.abs(i - CENTRE);
const LISTEN_ENVELOPE = Array.from({ length: BAR_COUNT }, (_, i) => 1 - (span(i) / CENTRE) ** 2.5);
const POLISH_ENVELOPE = Array.from({ length: BAR_COUNT }, (_, i) => Math.max(0, 1 - (span(i) / POLISH_HALF_SPAN) ** 2.5));
const PHASE_OFFSET = Array.from({ length: BAR_COUNT }, (_, i) => (i * 61.8034) % 100);

export const variation = (i: number, phase: number): number => {
  const x = i + PHASE_OFFSET[i];
  return 0.5 * Math.sin(x * 0.5 + phase) + 0.5 * Math.sin(x * 0.3 - 1.5 * phase);
};

// A raw microphone level as the bars take it: 0.02 and below is silence, 0.58 and above full.
export function intakeLevel(raw: unknown): number | null {
  if (typeof raw !== "number" || !Number.isFinite(raw)) return null;
  return Math.min(1, Math.max(0, raw - 0.02) * 1.8);
}

// A speech-like level at t seconds, with a pause now and then.
export function syntheticLevel(t: number, volume = 1): number {
  const a = 0.5 + 0.5 * Math.sin(4.4 * Math.PI * t + 1.6 * Math.sin(1.9 * t));
  const gate = Math.sin(0.9 * t) > -0.8 ? 1 : 0.1;
  return volume * (0.35 + 0.6 * a) * gate * (0.9 + 0.1 * Math.sin(3.7 * t));
}

const approach = (from: number, to: number, factor: number) => from + (to - from) * factor;

export class WaveBars {
  mode: BarMode = "rest";
  modeSince = 0;
  heights = new Array<number>(BAR_COUNT).fill(MIN_HEIGHT);
  alphas = new Array<number>(BAR_COUNT).fill(1);
  lights = new Array<number>(BAR_COUNT).fill(0);
  targetLevel = 0;
  level = 0;
  levelAt = Number.NEGATIVE_INFINITY;
  phase = 0;
  polishMix = 0;
  private colourCache: { key: string; colours: string[] } | null = null;

  setMode(mode: BarMode, now: number): void {
    this.mode = mode;
    this.modeSince = now;
  }

  takeLevel(raw: unknown, now: number): void {
    const level = intakeLevel(raw);
    if (level === null) return;
    this.targetLevel = level;
    this.levelAt = now;
  }

  // One frame; answers whether anything still moves.
  step(now: number, dt: number, reduced: boolean): boolean {
    const active = this.mode === "listening" || this.mode === "polishing";
    if (now - this.levelAt > SILENCE_AFTER_MS) this.targetLevel = 0;
    this.phase += 12 * dt;
    const fast = 1 - 0.5 ** (60 * dt);
    const slow = 1 - 0.78 ** (60 * dt);
    const alphaFactor = 1 - 0.82 ** (60 * dt);
    let moving = false;

    if (this.mode === "listening") {
      const rising = this.targetLevel > this.level;
      const factor = reduced ? 1 - Math.exp(-dt / 0.35) : rising ? 0.4 : 0.15;
      this.level = approach(this.level, this.targetLevel, factor);
      const drawn = Math.max(LEVEL_FLOOR, this.level);
      const phase = reduced ? 0 : this.phase;
      for (let i = 0; i < BAR_COUNT; i++) {
        const shape = 0.3 + (0.7 * (variation(i, phase) + 1)) / 2;
        this.heights[i] = Math.max(MIN_HEIGHT, drawn * MAX_HEIGHT * shape * LISTEN_ENVELOPE[i]);
        this.alphas[i] = approach(this.alphas[i], 1, alphaFactor);
        this.lights[i] = approach(this.lights[i], 0, fast);
      }
    } else {
      const polishing = this.mode === "polishing";
      const travel = reduced ? 0 : ((now - this.modeSince) / 1000) * 0.8;
      for (let i = 0; i < BAR_COUNT; i++) {
        let height = MIN_HEIGHT;
        let alpha = this.mode === "settled" ? this.alphas[i] : 1;
        let light = 0;
        if (polishing) {
          const e = POLISH_ENVELOPE[i];
          const crest = 0.5 + 0.5 * Math.cos(2 * Math.PI * ((i - CENTRE) / 9 - travel));
          height = e > 0 ? 5 + e * (3 + 15 * crest) : MIN_HEIGHT;
          alpha = e > 0 ? 1 : 0;
          light = reduced ? 0 : 0.34 * crest ** 3 * e;
        }
        this.heights[i] = approach(this.heights[i], height, height > this.heights[i] ? fast : slow);
        this.alphas[i] = approach(this.alphas[i], alpha, alphaFactor);
        this.lights[i] = approach(this.lights[i], light, fast);
        moving ||=
          Math.abs(this.heights[i] - height) > 0.02 ||
          Math.abs(this.alphas[i] - alpha) > 0.004 ||
          Math.abs(this.lights[i] - light) > 0.004;
      }
    }

    const mixAim = this.mode === "polishing" ? 1 : 0;
    this.polishMix = approach(this.polishMix, mixAim, 1 - 0.88 ** (60 * dt));
    if (Math.abs(this.polishMix - mixAim) <= 0.002) this.polishMix = mixAim;
    else moving = true;
    return active || moving;
  }

  // The frozen silhouette of a voice.
  applyStillPose(now: number): void {
    this.mode = "listening";
    this.modeSince = now;
    this.level = 0;
    this.targetLevel = 0.45;
    this.levelAt = now;
    this.phase = 0.36;
    for (let n = 0; n < 40; n++) this.step(now, 0, false);
  }

  private barColours(palette: Palette): string[] {
    const key = `${palette.first}|${palette.second}`;
    if (this.colourCache?.key !== key)
      this.colourCache = {
        key,
        colours: Array.from({ length: BAR_COUNT }, (_, i) => blendColours(palette.first, palette.second, i / (BAR_COUNT - 1))),
      };
    return this.colourCache.colours;
  }

  draw(ctx: CanvasRenderingContext2D, width: number, height: number, palette: Palette): void {
    ctx.clearRect(0, 0, width, height);
    if (width <= 1 || height <= 1) return;
    const scale = height / REFERENCE_HEIGHT;
    const barWidth = BAR_WIDTH * scale;
    const first = width / 2 - CENTRE * PITCH * scale - barWidth / 2;
    const colours = this.barColours(palette);
    let gradient: CanvasGradient | null = null;
    if (this.polishMix > 0.01) {
      gradient = ctx.createLinearGradient(0, 0, width, 0);
      palette.polish.forEach((colour, k) => gradient!.addColorStop(k / 2, colour));
    }
    for (let i = 0; i < BAR_COUNT; i++) {
      const left = first + i * PITCH * scale;
      const shownLeft = Math.max(0, left);
      const shownWidth = Math.min(width, left + barWidth) - shownLeft;
      if (shownWidth <= 0) continue;
      const visible = shownWidth / barWidth;
      const alpha = this.alphas[i] * visible;
      const barHeight = this.heights[i] * scale * visible;
      if (alpha < 0.02 || barHeight < 0.5) continue;
      const top = (height - barHeight) / 2;
      const fill = (style: string | CanvasGradient, a: number) => {
        ctx.globalAlpha = a;
        ctx.fillStyle = style;
        roundedBar(ctx, shownLeft, top, shownWidth, barHeight);
      };
      if (this.polishMix < 0.99) fill(colours[i], alpha * (1 - this.polishMix));
      if (gradient) fill(gradient, alpha * this.polishMix);
      if (this.lights[i] > 0.01) fill(palette.light, alpha * this.lights[i]);
    }
    ctx.globalAlpha = 1;
  }
}

export function roundedBar(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number): void {
  const r = Math.min(w, h) / 2;
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
  ctx.fill();
}
