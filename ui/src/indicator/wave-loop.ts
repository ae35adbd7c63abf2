// The drawing loop of the indicator's canvas: one animation frame at a time
// while the take's kinds show, and on after them until the canvas has folded
// away, so the bars shrink with the pill's morph.
import { DEFAULT_WAVEFORM_GRADIENT } from "../wave/colour";
import { reducedMotionNow } from "../motion/reduced-motion";
import { IndicatorBars, barColours, drawBars, readGradient, type BarPaint } from "./bars";
import { isTakeKind, type Kind } from "./visual-state";

// The canvas's backing store, in CSS pixels at a device pixel ratio.
export interface CanvasStore {
  width: number;
  height: number;
  ratio: number;
}

// The store for a box `width` x `height` at `ratio`: as wide as the widest box the canvas has had,
// never narrower. The morphs animate the canvas's width a pixel at a time, and a store sized to
// each frame's box was a new buffer every frame of every take, which the page process never gave
// back; the narrower box shows the store's middle (its `object-fit: cover`).
export function canvasStore(current: CanvasStore | null, width: number, height: number, ratio: number): CanvasStore {
  const same = current !== null && current.height === height && current.ratio === ratio;
  if (same && current.width >= width) return current;
  return { width: Math.max(width, same ? current.width : 0), height, ratio };
}

export class IndicatorWave {
  readonly bars = new IndicatorBars();
  private colours = barColours(DEFAULT_WAVEFORM_GRADIENT);
  private readonly ctx: CanvasRenderingContext2D | null;
  private frame: number | null = null;
  private last: number | null = null;
  private store: CanvasStore | null = null;
  private gradientWidth = -1;
  private processing: CanvasGradient | string = "#3b82f6";
  private highlight = "#ffffff";

  constructor(
    private readonly canvas: HTMLCanvasElement | null,
    private readonly kind: () => Kind,
  ) {
    this.ctx = canvas?.getContext("2d") ?? null;
  }

  setGradient(raw: unknown): void {
    this.colours = barColours(readGradient(raw));
  }

  running(): boolean {
    return this.frame !== null;
  }

  start(): void {
    if (this.frame !== null || !this.ctx) return;
    this.last = null;
    this.frame = requestAnimationFrame((now) => this.tick(now));
  }

  stop(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }

  clear(): void {
    if (!this.ctx || !this.canvas) return;
    this.ctx.save();
    this.ctx.setTransform(1, 0, 0, 1, 0, 0);
    this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.ctx.restore();
  }

  private fitCanvas(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, width: number, height: number): void {
    const ratio = window.devicePixelRatio || 1;
    const store = canvasStore(this.store, width, height, ratio);
    if (store !== this.store) {
      this.store = store;
      canvas.width = Math.max(1, Math.round(store.width * ratio));
      canvas.height = Math.max(1, Math.round(store.height * ratio));
      this.gradientWidth = -1;
    }
    // The box shows the middle of the store: the bars are drawn there, in the box's own coordinates.
    ctx.setTransform(ratio, 0, 0, ratio, ((store.width - width) / 2) * ratio, 0);
    if (width === this.gradientWidth) return;
    this.gradientWidth = width;
    const style = getComputedStyle(canvas);
    const value = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
    const gradient = ctx.createLinearGradient(0, 0, Math.max(1, width), 0);
    gradient.addColorStop(0, value("--polishing-1", "#60a5fa"));
    gradient.addColorStop(0.5, value("--polishing-2", "#3b82f6"));
    gradient.addColorStop(1, value("--polishing-3", "#2563eb"));
    this.processing = gradient;
    this.highlight = value("--polishing-light", "#ffffff");
  }

  private tick(now: number): void {
    this.frame = null;
    const canvas = this.canvas;
    const ctx = this.ctx;
    if (!canvas || !ctx) return;
    const dt = this.last === null ? 1 / 60 : Math.min(0.05, Math.max(0, (now - this.last) / 1000));
    this.last = now;
    const reduced = reducedMotionNow();
    const kind = this.kind();
    this.bars.step(kind, now, dt, reduced);
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    this.fitCanvas(canvas, ctx, width, height);
    // The whole store: what lies beside the box shows once the box widens again.
    this.clear();
    const paint: BarPaint = { colours: this.colours, processing: this.processing, highlight: this.highlight };
    drawBars(ctx, this.bars, width, height, paint, reduced);
    if (isTakeKind(kind) || width > 1) this.frame = requestAnimationFrame((next) => this.tick(next));
  }
}
