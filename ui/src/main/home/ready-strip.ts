// The footer strip under every page: whether a take can start, is being
// listened to or is being polished, with the hints that fit the moment.
import { rollText } from "../../motion";
import { prefersReducedMotion } from "../../motion/reduced-motion";
import { renderKeyCaps } from "../../shared/keycaps";
import { isMac } from "../../shared/platform";
import { WaveCanvas, type PageMode } from "../../wave";
import { cssTimeMs } from "../navigation";

export type StripState = "ready" | "signed-out" | "recording" | "processing" | "mic-blocked" | "idle";

export const STRIP_LABELS: Record<Exclude<StripState, "idle">, string> = {
  ready: "Ready",
  "signed-out": "Sign in to start dictating",
  recording: "Listening",
  processing: "Polishing…",
  "mic-blocked": "Mic access needed",
};

const PROCESSING_TIMEOUT_MS = 45_000;
const TICK_MS = 250;

// Elapsed time as minutes and two-digit seconds.
export const stripClock = (ms: number): string => {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
};

const shownIn = (part: HTMLElement, state: string) => (part.dataset.stripOnly ?? "").split(/\s+/).includes(state);

export interface StripAuth {
  resolved(): boolean;
  signedIn(): boolean;
}

export class CompanionStrip {
  state: StripState = "ready";
  private timerInterval: ReturnType<typeof setInterval> | null = null;
  private recordingStartedAt = 0;
  private processingTimeout: ReturnType<typeof setTimeout> | null = null;
  private glyph: WaveCanvas | null = null;
  private readonly leaving = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

  constructor(
    private readonly strip: HTMLElement | null,
    private readonly auth: StripAuth,
  ) {}

  private part<T extends HTMLElement>(id: string): T | null {
    return document.getElementById(id) as T | null;
  }

  setState(next: StripState): void {
    this.state = next;
    const strip = this.strip;
    if (!strip || next === "idle") return;
    const before = strip.dataset.state ?? "";
    if (before !== next) {
      const label = this.part("stripState");
      if (label) rollText(label, STRIP_LABELS[next]);
      this.leaveParts(strip, before, next);
    }
    strip.dataset.state = next;
    this.glyphMode(next === "recording" ? "listening" : next === "processing" ? "polishing" : "still");
    this.stopTicker();
    if (next === "recording") {
      this.recordingStartedAt = Date.now();
      const timer = this.part("stripTimer");
      if (timer) timer.textContent = "0:00";
      this.timerInterval = setInterval(() => {
        if (timer) timer.textContent = stripClock(Date.now() - this.recordingStartedAt);
      }, TICK_MS);
    }
  }

  // The parts of the old state that the new one lacks fade out for --strip-part-exit.
  private leaveParts(strip: HTMLElement, before: string, next: string): void {
    const reduced = prefersReducedMotion();
    const exit = reduced ? 0 : cssTimeMs(getComputedStyle(strip).getPropertyValue("--strip-part-exit"));
    for (const part of strip.querySelectorAll<HTMLElement>("[data-strip-only]")) {
      if (!shownIn(part, before) || shownIn(part, next) || exit <= 0) continue;
      const pending = this.leaving.get(part);
      if (pending !== undefined) clearTimeout(pending);
      part.classList.add("is-leaving");
      this.leaving.set(
        part,
        setTimeout(() => {
          part.classList.remove("is-leaving");
          this.leaving.delete(part);
        }, exit),
      );
    }
  }

  private glyphMode(mode: PageMode): void {
    const canvas = this.part<HTMLCanvasElement>("stripGlyph");
    if (!canvas) return;
    this.glyph ??= new WaveCanvas(canvas, { signal: "take" });
    this.glyph.setMode(mode);
  }

  private stopTicker(): void {
    if (this.timerInterval !== null) clearInterval(this.timerInterval);
    this.timerInterval = null;
  }

  private cancelProcessingTimeout(): void {
    if (this.processingTimeout !== null) clearTimeout(this.processingTimeout);
    this.processingTimeout = null;
  }

  update(): void {
    if (this.state === "recording" || this.state === "processing") return;
    this.setState(this.auth.resolved() && !this.auth.signedIn() ? "signed-out" : "ready");
  }

  onRecordingStarted(): void {
    this.cancelProcessingTimeout();
    this.setState("recording");
  }

  onAudioStopped(): void {
    if (this.state !== "recording") return;
    this.setState("processing");
    this.cancelProcessingTimeout();
    this.processingTimeout = setTimeout(() => {
      this.processingTimeout = null;
      if (this.state === "processing") this.returnToIdle();
    }, PROCESSING_TIMEOUT_MS);
  }

  // When the strip's own clock started, while it is recording.
  recordingStart(): number | null {
    return this.state === "recording" ? this.recordingStartedAt : null;
  }

  // A take that ended, with or without a result.
  onTakeEnded(): void {
    this.cancelProcessingTimeout();
    if (this.state === "recording" || this.state === "processing") this.returnToIdle();
  }

  private returnToIdle(): void {
    this.state = "idle";
    this.update();
  }

  // The hints copy their sources in the Settings page as those change.
  mirrorSources(): void {
    const mac = isMac();
    this.mirror("microphoneDropdownValue", (text) => {
      const name = this.part("stripMicName");
      if (name) name.textContent = text;
    });
    this.mirror("hotkeyDisplay", (text) => {
      for (const id of ["stripHotkeyKeys", "stripSignedOutKeys", "helpHotkeyKeys"]) {
        const caps = this.part(id);
        if (caps) renderKeyCaps(caps, text, mac);
      }
    });
    this.mirror(
      "cancelHotkeyDisplay",
      (text) => {
        for (const id of ["helpCancelKeys", "stripCancelKeys"]) {
          const caps = this.part(id);
          if (caps) renderKeyCaps(caps, text, mac);
        }
      },
      "[data-cancel-hint]",
    );
    this.mirror(
      "repasteHotkeyDisplay",
      (text) => {
        const caps = this.part("helpRepasteKeys");
        if (caps) renderKeyCaps(caps, text, mac);
      },
      "[data-repaste-hint]",
    );
  }

  private mirror(sourceId: string, draw: (text: string) => void, hints?: string): void {
    const source = this.part(sourceId);
    if (!source) return;
    const copy = () => {
      const text = source.textContent?.trim() ?? "";
      if (!text || source.classList.contains("capturing")) return;
      const empty = source.classList.contains("is-empty");
      if (hints) for (const hint of document.querySelectorAll<HTMLElement>(hints)) hint.classList.toggle("hidden", empty);
      if (!empty) draw(text);
    };
    copy();
    if (typeof MutationObserver === "function")
      new MutationObserver(copy).observe(source, { characterData: true, childList: true, subtree: true, attributes: true, attributeFilter: ["class"] });
  }
}
