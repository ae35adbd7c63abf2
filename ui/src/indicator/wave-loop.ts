// The drawing loop of the indicator's canvas: one animation frame at a time
// while the take's kinds show, and on after them until the canvas has folded
// away, so the bars shrink with the pill's morph.
import { DEFAULT_WAVEFORM_GRADIENT } from "../wave/colour";
import { prefersReducedMotion } from "../motion/reduced-motion";
import { IndicatorBars, barColours, drawBars, readGradient, type BarPaint } from "./bars";
import { isTakeKind, type Kind } from "./visual-state";

export class IndicatorWave {
  readonly bars = new IndicatorBars();
  private colours = barColours(DEFAULT_WAVEFORM_GRADIENT);
  private readonly ctx: CanvasRenderingContext2D | null;
  private frame: number | null = null;
  private last: number | null = null;
  private applied = { width: -1, height: -1, ratio: -1 };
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
    if (this.ctx && this.canvas) this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  private fitCanvas(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, width: number, height: number): void {
    const ratio = window.devicePixelRatio || 1;
    if (width === this.applied.width && height === this.applied.height && ratio === this.applied.ratio) return;
    this.applied = { width, height, ratio };
    canvas.width = Math.max(1, Math.round(width * ratio));
    canvas.height = Math.max(1, Math.round(height * ratio));
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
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
    const reduced = prefersReducedMotion();
    const kind = this.kind();
    this.bars.step(kind, now, dt, reduced);
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    this.fitCanvas(canvas, ctx, width, height);
    const paint: BarPaint = { colours: this.colours, processing: this.processing, highlight: this.highlight };
    drawBars(ctx, this.bars, width, height, paint, reduced);
    if (isTakeKind(kind) || width > 1) this.frame = requestAnimationFrame((next) => this.tick(next));
  }
}
