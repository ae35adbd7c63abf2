// The recording-mode cards' bars: a still slice of the synthetic voice,
// tapering at both ends, in the waveform colours on the chosen card and in
// the card's own text colour on the other.
import { paintStaticCanvas, syntheticLevel, waveformColours } from "../../wave";

const START_S = 1.1;
const STEP_S = 0.05;
const TAPER_BARS = 3;

export function modeBarLevels(count: number): number[] {
  return Array.from(
    { length: Math.max(0, count) },
    (_, k) => syntheticLevel(START_S + STEP_S * k, 1) * Math.min(1, Math.min(k + 1, count - k) / TAPER_BARS),
  );
}

export function drawRecordingModeBars(doc: Document = document): void {
  const colours = waveformColours();
  for (const canvas of doc.querySelectorAll<HTMLCanvasElement>("#recordingModeOptions canvas.mode-wave-bars")) {
    const chosen = canvas.closest(".mode-option")?.querySelector<HTMLInputElement>('input[name="recording-mode"]')?.checked === true;
    const text = getComputedStyle(canvas).color;
    const [first, second] = chosen ? colours : [text, text];
    paintStaticCanvas(canvas, modeBarLevels, first, second);
  }
}

// Redrawn when a card is chosen, when the cards change size and when the colour scheme changes.
export function watchRecordingModeBars(doc: Document = document): void {
  const group = doc.getElementById("recordingModeOptions");
  if (!group) return;
  const redraw = () => drawRecordingModeBars(doc);
  group.addEventListener("change", redraw);
  if (typeof ResizeObserver === "function") new ResizeObserver(redraw).observe(group);
  window.matchMedia?.("(prefers-color-scheme: dark)").addEventListener?.("change", redraw);
  redraw();
}
