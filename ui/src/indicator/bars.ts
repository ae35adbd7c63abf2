// The indicator's 23 bars: they follow the microphone while recording, fold to
// a quiet row of thin bars while the user thinks, and shimmer blue while the
// text is processed. The model is stepped frame by frame; `drawBars` paints it.
import { BAR_COUNT, BAR_WIDTH, CENTRE, MAX_HEIGHT, MIN_HEIGHT, PITCH, intakeLevel, roundedBar } from "../wave/bars";
import { DEFAULT_WAVEFORM_GRADIENT, gradientEnds, type WaveformGradient } from "../wave/colour";
import type { Kind } from "./visual-state";

const SILENCE_AFTER_MS = 200;
const THIN_BARS = 13;

const span = (i: number) => Math.abs(i - CENTRE);
const RECORDING_ENVELOPE = Array.from({ length: BAR_COUNT }, (_, i) => 1 - (span(i) / CENTRE) ** 2.5);
const PROCESSING_ENVELOPE = Array.from({ length: BAR_COUNT }, (_, i) => Math.max(0, 1 - (span(i) / 7.5) ** 2.5));

const ease = (f: number, dt: number) => 1 - f ** (60 * dt);
const toward = (from: number, to: number, k: number) => from + (to - from) * k;

export class IndicatorBars {
  heights = new Array<number>(BAR_COUNT).fill(MIN_HEIGHT);
  targetHeights = new Array<number>(BAR_COUNT).fill(MIN_HEIGHT);
  opacities = new Array<number>(BAR_COUNT).fill(1);
  targetOpacities = new Array<number>(BAR_COUNT).fill(1);
  highlights = new Array<number>(BAR_COUNT).fill(0);
  targetHighlights = new Array<number>(BAR_COUNT).fill(0);
  readonly offsets: number[];
  processingBlend = 0;
  thinkingBlend = 0;
  phase = 0;
  processingClock = 0;
  processingOrigin = 0;
  thinkingClock = 0;
  inputLevel = 0;
  smoothedLevel = 0;
  private levelAt = Number.NEGATIVE_INFINITY;

  constructor(random: () => number = Math.random) {
    this.offsets = Array.from({ length: BAR_COUNT }, () => random() * 100);
  }

  // An `audio-levels` value; null or anything else than a number is silence.
  takeLevel(raw: unknown, now: number): void {
    this.inputLevel = intakeLevel(raw) ?? 0;
    this.levelAt = now;
  }

  clearLevels(): void {
    this.inputLevel = 0;
    this.smoothedLevel = 0;
  }

  reset(kind: Kind): void {
    this.heights.fill(MIN_HEIGHT);
    this.targetHeights.fill(MIN_HEIGHT);
    this.opacities.fill(1);
    this.targetOpacities.fill(1);
    this.highlights.fill(0);
    this.targetHighlights.fill(0);
    this.processingBlend = kind === "processing" ? 1 : 0;
    this.thinkingBlend = kind === "thinking" ? 1 : 0;
  }

  // The processing wave starts again from phase 0.
  startProcessingWave(): void {
    this.processingOrigin = this.processingClock;
  }

  restartThinking(): void {
    this.thinkingClock = 0;
  }

  step(kind: Kind, now: number, dt: number, reduced: boolean): void {
    this.phase += 12 * Math.min(dt, 0.1);
    this.processingClock += dt;
    this.thinkingClock += dt;
    if (now - this.levelAt > SILENCE_AFTER_MS) this.inputLevel = 0;

    if (kind === "recording") {
      const rising = this.inputLevel > this.smoothedLevel;
      const factor = reduced ? 1 - Math.exp(-dt / 0.35) : rising ? 0.4 : 0.15;
      this.smoothedLevel = toward(this.smoothedLevel, this.inputLevel, factor);
      const n = Math.max(0.05, this.smoothedLevel);
      const p = reduced ? 0 : this.phase;
      for (let i = 0; i < BAR_COUNT; i++) {
        const x = i + this.offsets[i];
        const w = 0.5 * Math.sin(0.5 * x + p) + 0.5 * Math.sin(0.3 * x - 1.5 * p);
        const g = 0.3 + (0.7 * (w + 1)) / 2;
        const height = Math.max(MIN_HEIGHT, n * MAX_HEIGHT * g * RECORDING_ENVELOPE[i]);
        this.heights[i] = height;
        this.targetHeights[i] = height;
        this.targetOpacities[i] = 1;
      }
    } else if (kind === "processing") {
      const s = reduced ? 0 : 0.8 * (this.processingClock - this.processingOrigin);
      for (let i = 0; i < BAR_COUNT; i++) {
        const r = 0.5 + 0.5 * Math.cos(2 * Math.PI * ((i - CENTRE) / 9 - s));
        const e = PROCESSING_ENVELOPE[i];
        this.targetHeights[i] = e > 0 ? 5 + e * (3 + 15 * r) : MIN_HEIGHT;
        this.targetOpacities[i] = e > 0 ? 1 : 0;
        this.targetHighlights[i] = reduced ? 0 : 0.34 * r ** 3 * e;
      }
    } else {
      this.targetHeights.fill(MIN_HEIGHT);
      if (kind === "thinking") this.targetOpacities.fill(0);
    }

    const grow = ease(0.5, dt);
    const shrink = ease(0.78, dt);
    const fade = ease(0.82, dt);
    const light = ease(0.5, dt);
    for (let i = 0; i < BAR_COUNT; i++) {
      const target = this.targetHeights[i];
      this.heights[i] = toward(this.heights[i], target, target > this.heights[i] ? grow : shrink);
      this.opacities[i] = toward(this.opacities[i], this.targetOpacities[i], fade);
      this.highlights[i] = toward(this.highlights[i], this.targetHighlights[i], light);
    }
    const blend = ease(0.88, dt);
    this.processingBlend = toward(this.processingBlend, kind === "processing" ? 1 : 0, blend);
    this.thinkingBlend = toward(this.thinkingBlend, kind === "thinking" ? 1 : 0, blend);
  }
}

const rgb = (hex: string): [number, number, number] => [1, 3, 5].map((at) => Number.parseInt(hex.slice(at, at + 2), 16)) as [number, number, number];

const isColour = (value: unknown): value is string => typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value);

// A `waveform-gradient` payload replaces the whole record; unreadable fields take the defaults.
export function readGradient(raw: unknown): WaveformGradient {
  const fields = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const flag = (key: "color1Enabled" | "color2Enabled") => (typeof fields[key] === "boolean" ? (fields[key] as boolean) : DEFAULT_WAVEFORM_GRADIENT[key]);
  const colour = (key: "color1" | "color2") => (isColour(fields[key]) ? fields[key] : DEFAULT_WAVEFORM_GRADIENT[key]);
  return { color1Enabled: flag("color1Enabled"), color1: colour("color1"), color2Enabled: flag("color2Enabled"), color2: colour("color2") };
}

// Bar i's colour, blended channel by channel from the gradient's two ends.
export function barColours(gradient: WaveformGradient): string[] {
  const [from, to] = gradientEnds(gradient).map(rgb);
  return Array.from({ length: BAR_COUNT }, (_, i) => {
    const t = i / (BAR_COUNT - 1);
    const [r, g, b] = [0, 1, 2].map((k) => Math.round(from[k] + (to[k] - from[k]) * t));
    return `rgb(${r}, ${g}, ${b})`;
  });
}

export interface BarPaint {
  colours: string[];
  processing: CanvasGradient | string;
  highlight: string;
}

// Bar i's left edge on a canvas `width` wide, and how much of it shows (bars past an edge fade out).
export const barLeft = (width: number, i: number): number => width / 2 - CENTRE * PITCH - BAR_WIDTH / 2 + PITCH * i;
export const edgeFactor = (width: number, left: number): number => {
  const over = Math.max(0, -left, left + BAR_WIDTH - width);
  return Math.min(1, Math.max(0, 1 - over / 3));
};

// The thin bars of a pause: height and vertical offset of bar j at clock t.
export function thinBar(j: number, t: number): { centre: number; height: number; offset: number } {
  const q = (j - 6) / 6;
  const a = 1 - Math.abs(q) ** 1.7;
  const height = 4.5 + a * (8 + (5 * (Math.sin(0.86 * j - 2 * t) + 1)) / 2) + (1.2 * (Math.sin(0.41 * j + 1.2 * t) + 1)) / 2;
  const offset = 3.2 * (0.35 + 0.65 * a) * Math.sin(0.72 * j - 1.3 * t);
  return { centre: 2.65 * (j - 6), height, offset };
}

export function drawBars(ctx: CanvasRenderingContext2D, bars: IndicatorBars, width: number, height: number, paint: BarPaint, reduced: boolean): void {
  ctx.clearRect(0, 0, width, height);
  if (width <= 1) return;
  const middle = height / 2;
  if (bars.thinkingBlend > 0.01) {
    const t = reduced ? 0.6 : bars.thinkingClock;
    ctx.globalAlpha = bars.thinkingBlend;
    ctx.fillStyle = paint.processing;
    for (let j = 0; j < THIN_BARS; j++) {
      const bar = thinBar(j, t);
      roundedBar(ctx, width / 2 + bar.centre - 1, middle + bar.offset - bar.height / 2, 2, bar.height);
    }
  }
  for (let i = 0; i < BAR_COUNT; i++) {
    const left = barLeft(width, i);
    const factor = edgeFactor(width, left);
    const opacity = bars.opacities[i] * factor;
    const barHeight = Math.max(MIN_HEIGHT, bars.heights[i]) * factor;
    if (opacity < 0.02 || barHeight < 0.5) continue;
    const top = middle - barHeight / 2;
    const fill = (style: string | CanvasGradient, alpha: number) => {
      ctx.globalAlpha = alpha;
      ctx.fillStyle = style;
      roundedBar(ctx, left, top, BAR_WIDTH, barHeight);
    };
    if (bars.processingBlend < 0.99) fill(paint.colours[i], opacity * (1 - bars.processingBlend));
    if (bars.processingBlend > 0.01) fill(paint.processing, opacity * bars.processingBlend);
    if (bars.highlights[i] > 0.01) fill(paint.highlight, opacity * bars.highlights[i]);
  }
  ctx.globalAlpha = 1;
}
