// One waveform canvas: its bars, its frame loop and its signal, either the
// live take (`audio-levels` from the native side) or a synthetic voice.
import { subscribeEvent } from "../bridge/client";
import { reducedMotionNow } from "../motion/reduced-motion";
import { WaveBars, syntheticLevel, type BarMode, type Palette } from "./bars";

export type PageMode = "rest" | "still" | "listening" | "polishing" | "formatted";
export type WaveSignal = "take" | "synthetic";
export interface WaveOptions {
  signal: WaveSignal;
  volume?: number;
}

const SPEAKING_FRAME_MS = 1000 / 30;
const SYNTHETIC_FEED_MS = 50;
const BAR_MODES: Record<Exclude<PageMode, "still">, BarMode> = {
  rest: "rest",
  listening: "listening",
  polishing: "polishing",
  formatted: "settled",
};

const live = new Set<WaveCanvas>();
let wakersInstalled = false;

// Every live canvas wakes on a colour-scheme change (with fresh colours), on focus and on visibility.
export function wakeAllCanvases(dropPalettes = false): void {
  for (const canvas of live) canvas.wake(dropPalettes);
}

function installWakers(): void {
  if (wakersInstalled) return;
  wakersInstalled = true;
  window.matchMedia?.("(prefers-color-scheme: dark)").addEventListener?.("change", () => wakeAllCanvases(true));
  window.addEventListener("focus", () => wakeAllCanvases());
  document.addEventListener("visibilitychange", () => wakeAllCanvases());
}

const cssValue = (element: Element, name: string): string => getComputedStyle(element).getPropertyValue(name).trim();

// The user's two waveform colours as the settings preview carries them, else the page's own.
export function waveformColours(): [string, string] {
  const preview = document.getElementById("waveformPreview");
  const root = document.documentElement;
  const first = (preview && cssValue(preview, "--wave-1")) || cssValue(root, "--waveform-violet") || "#8921e4";
  const second = (preview && cssValue(preview, "--wave-2")) || cssValue(root, "--waveform-lilac") || "#c9a2f2";
  return [first, second];
}

function readPalette(canvas: HTMLCanvasElement): Palette {
  const [first, second] = waveformColours();
  const polish = (["--polishing-1", "--polishing-2", "--polishing-3"] as const).map(
    (name) => cssValue(canvas, name) || "#3b82f6",
  ) as Palette["polish"];
  return { first, second, polish, light: cssValue(canvas, "--polishing-light") || "#ffffff" };
}

export class WaveCanvas {
  readonly bars = new WaveBars();
  mode: PageMode = "rest";
  private readonly ctx: CanvasRenderingContext2D | null;
  private readonly signal: WaveSignal;
  private readonly volume: number;
  private frame: { id: number; timer: boolean } | null = null;
  private lastFrame: number | null = null;
  private palette: Palette | null = null;
  private applied = { width: 0, height: 0, ratio: 0 };
  private seen = true;
  private spoken = false;
  private spokeAt = Number.NEGATIVE_INFINITY;
  private speakingSince = 0;
  private levels: { cancelled: boolean; remove: (() => void) | null } | null = null;
  private viewWatch: IntersectionObserver | null = null;

  constructor(
    readonly canvas: HTMLCanvasElement,
    options: WaveOptions,
  ) {
    this.ctx = canvas.getContext("2d");
    this.signal = options.signal;
    this.volume = options.volume ?? 1;
    live.add(this);
    installWakers();
    if (this.signal === "synthetic" && typeof IntersectionObserver === "function") {
      this.seen = false;
      this.viewWatch = new IntersectionObserver((entries) => {
        this.seen = entries.some((entry) => entry.isIntersecting);
        if (this.seen) this.wake();
      });
      this.viewWatch.observe(canvas);
    }
    this.wake(true);
  }

  private speaking(): boolean {
    return this.signal === "synthetic" && this.mode === "listening";
  }

  setMode(mode: PageMode): void {
    if (mode === this.mode) return;
    const now = performance.now();
    if (this.signal === "take") {
      if (mode === "listening") this.subscribeLevels();
      else this.unsubscribeLevels();
    }
    this.mode = mode;
    if (mode === "listening") {
      this.speakingSince = now;
      this.spoken = false;
    }
    if (mode === "still") this.bars.applyStillPose(now);
    else this.bars.setMode(BAR_MODES[mode], now);
    this.wake(true);
  }

  wake(dropPalette = false): void {
    if (dropPalette) this.palette = null;
    if (this.frame || document.visibilityState === "hidden") return;
    this.lastFrame = null;
    this.schedule();
  }

  destroy(): void {
    this.unsubscribeLevels();
    this.cancelFrame();
    this.viewWatch?.disconnect();
    live.delete(this);
  }

  private subscribeLevels(): void {
    if (this.levels) return;
    const subscription: { cancelled: boolean; remove: (() => void) | null } = { cancelled: false, remove: null };
    this.levels = subscription;
    try {
      subscribeEvent("audio-levels", (event) => {
        this.bars.takeLevel(event.payload, performance.now());
        this.wake();
      }).then(
        (remove) => {
          if (subscription.cancelled) remove();
          else subscription.remove = remove;
        },
        (error) => console.warn("The take's levels could not be followed", error),
      );
    } catch (error) {
      console.warn("The take's levels could not be followed", error);
    }
  }

  private unsubscribeLevels(): void {
    if (!this.levels) return;
    this.levels.cancelled = true;
    this.levels.remove?.();
    this.levels = null;
  }

  private schedule(): void {
    if (this.speaking()) {
      this.frame = { id: window.setTimeout(() => this.onFrame(performance.now()), SPEAKING_FRAME_MS), timer: true };
    } else {
      this.frame = { id: requestAnimationFrame((time) => this.onFrame(time)), timer: false };
    }
  }

  private cancelFrame(): void {
    if (!this.frame) return;
    if (this.frame.timer) clearTimeout(this.frame.id);
    else cancelAnimationFrame(this.frame.id);
    this.frame = null;
  }

  private onFrame(now: number): void {
    this.frame = null;
    if (document.visibilityState === "hidden") return;
    const speaking = this.speaking();
    if (speaking && this.lastFrame !== null && now - this.lastFrame < SPEAKING_FRAME_MS - 4) {
      this.schedule();
      return;
    }
    const dt = this.lastFrame === null ? 1 / 60 : Math.min(0.05, Math.max(0, (now - this.lastFrame) / 1000));
    this.lastFrame = now;
    const reduced = reducedMotionNow();
    let moving = true;
    if (speaking && (reduced || !this.seen || !document.hasFocus())) {
      if (reduced || !this.spoken) this.bars.applyStillPose(now);
      this.draw();
      return;
    }
    if (speaking) {
      this.spoken = true;
      if (now - this.spokeAt >= SYNTHETIC_FEED_MS) {
        this.spokeAt = now;
        this.bars.takeLevel(syntheticLevel((now - this.speakingSince) / 1000, this.volume), now);
      }
    }
    if (this.mode !== "still") moving = this.bars.step(now, dt, reduced);
    else moving = false;
    this.draw();
    if (moving) this.schedule();
  }

  private draw(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    const box = this.canvas.getBoundingClientRect();
    // A canvas that is not rendered (its page hidden) keeps its size: sized from a box of
    // nothing, one without a size of its own in the styles would stay a pixel wide.
    if (box.width === 0 && box.height === 0) return;
    const ratio = window.devicePixelRatio || 1;
    if (box.width !== this.applied.width || box.height !== this.applied.height || ratio !== this.applied.ratio) {
      this.canvas.width = Math.max(1, Math.round(box.width * ratio));
      this.canvas.height = Math.max(1, Math.round(box.height * ratio));
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      this.applied = { width: box.width, height: box.height, ratio };
    }
    this.palette ??= readPalette(this.canvas);
    this.bars.draw(ctx, box.width, box.height, this.palette);
  }
}
