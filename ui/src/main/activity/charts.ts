// Drawing the Activity page's charts as SVG: the bar and line charts with
// their grid, axis labels and scrubbing, chart messages and readouts.
import { prefersReducedMotion } from "../../motion/reduced-motion";
import { rollText } from "../../motion/roll-text";
import { monotoneCurvePath } from "./series";

const SVG = "http://www.w3.org/2000/svg";
const PAD = { left: 34, right: 8, top: 16, bottom: 20 };
const FALLBACK = { width: 700, height: 168 };
const SWEEP_S = 0.9;

interface Drawing {
  key: string;
  size: string;
  svg: SVGSVGElement | null;
}

interface Scrub {
  kind: "bars" | "pace";
  xs: number[];
  tips: string[];
  readout: HTMLElement | null;
  width: number;
  index: number;
}

const drawings = new WeakMap<HTMLElement, Drawing>();
const scrubs = new WeakMap<HTMLElement, Scrub>();
const resting = new WeakMap<HTMLElement, { text: string; scrubbing: boolean; set: boolean }>();

const node = <K extends keyof SVGElementTagNameMap>(tag: K, attributes: Record<string, string | number> = {}): SVGElementTagNameMap[K] => {
  const element = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
};
const one = (n: number): string => n.toFixed(1);
const HEIGHT_SEARCH_STEPS = 24;

// The height of a run of the line at `x`, found by halving the run's length.
export function heightAtX(path: Pick<SVGGeometryElement, "getTotalLength" | "getPointAtLength">, x: number): number {
  let low = 0;
  let high = path.getTotalLength();
  for (let step = 0; step < HEIGHT_SEARCH_STEPS; step++) {
    const middle = (low + high) / 2;
    if (path.getPointAtLength(middle).x < x) low = middle;
    else high = middle;
  }
  return path.getPointAtLength((low + high) / 2).y;
}

// The dot of the pace chart follows the line under the hairline, and hides over a gap.
function moveScrubDot(svg: SVGSVGElement, x: number): void {
  const dot = svg.querySelector(".ch-scrub-dot");
  if (!dot) return;
  let y: number | null = null;
  for (const run of svg.querySelectorAll<SVGPathElement>(".ch-line")) {
    if (x >= Number(run.dataset.x0) - 0.5 && x <= Number(run.dataset.x1) + 0.5) {
      y = heightAtX(run, x);
      break;
    }
  }
  if (y === null)
    for (const solo of svg.querySelectorAll<SVGCircleElement>(".ch-solo")) {
      if (Math.abs(Number(solo.getAttribute("cx")) - x) <= 0.5) {
        y = Number(solo.getAttribute("cy"));
        break;
      }
    }
  svg.toggleAttribute("data-gap", y === null);
  if (y === null) return;
  dot.setAttribute("cx", one(x));
  dot.setAttribute("cy", one(y));
}

export function setChartReadout(readout: HTMLElement | null, text: string): void {
  if (!readout) return;
  const state = resting.get(readout);
  if (!state) {
    resting.set(readout, { text, scrubbing: false, set: true });
    readout.textContent = text;
    return;
  }
  state.text = text;
  if (!state.scrubbing) rollText(readout, text, "end");
}

function showScrubReadout(readout: HTMLElement | null, tip: string | null): void {
  if (!readout) return;
  const state = resting.get(readout) ?? { text: readout.textContent ?? "", scrubbing: false, set: true };
  resting.set(readout, state);
  state.scrubbing = tip !== null;
  rollText(readout, tip ?? state.text, "end");
}

export function showChartMessage(container: HTMLElement, className: string, text: string): void {
  endScrub(container);
  const message = document.createElement("div");
  message.className = className;
  message.textContent = text;
  container.replaceChildren(message);
  drawings.set(container, { key: `message:${text}`, size: "", svg: null });
  scrubs.delete(container);
}

function chartBox(container: HTMLElement): { width: number; height: number } {
  let width = Math.round(container.clientWidth);
  let height = Math.round(container.clientHeight);
  if (!width || !height) {
    const rect = container.getBoundingClientRect();
    width = Math.round(rect.width) || FALLBACK.width;
    height = Math.round(rect.height) || FALLBACK.height;
  }
  return { width, height };
}

// A fresh SVG for the container, or null when the same drawing is already shown.
function beginDrawing(container: HTMLElement, key: string, label: string): { svg: SVGSVGElement; width: number; height: number } | null {
  if (container.getClientRects().length === 0) return null;
  const { width, height } = chartBox(container);
  const size = `${width}x${height}`;
  const last = drawings.get(container);
  if (last && last.key === key && last.size === size && last.svg?.isConnected) return null;
  const svg = node("svg", { class: "ch-svg", role: "img", "aria-label": label, viewBox: `0 0 ${width} ${height}` });
  const changed = !!last && last.key !== key;
  if (changed && !prefersReducedMotion()) {
    svg.setAttribute("data-draw", "");
    const old = last?.svg;
    if (old?.isConnected) {
      old.classList.add("ch-out");
      svg.classList.add("is-late");
      setTimeout(() => old.remove(), 260);
    }
  }
  drawings.set(container, { key, size, svg });
  return { svg, width, height };
}

function finishDrawing(container: HTMLElement, svg: SVGSVGElement, axis: { top: string; middle: string; bottom: string }, height: number): void {
  const grid = document.createElement("div");
  grid.className = "ch-grid";
  const plotBottom = height - PAD.bottom;
  const ys = [PAD.top, (PAD.top + plotBottom) / 2, plotBottom];
  [axis.top, axis.middle, axis.bottom].forEach((text, i) => {
    const label = node("text", { class: "ch-axis", x: 0, y: one(ys[i] + 3.5) });
    label.textContent = text;
    svg.append(label);
  });
  for (const child of [...container.children]) if (!child.classList.contains("ch-out")) child.remove();
  container.append(grid, svg);
}

function installScrub(container: HTMLElement): void {
  if (container.dataset.scrubbable) return;
  container.dataset.scrubbable = "1";
  container.addEventListener("pointermove", (event) => {
    const scrub = scrubs.get(container);
    const svg = drawings.get(container)?.svg;
    if (!scrub || !svg || scrub.xs.length === 0) return;
    const rect = svg.getBoundingClientRect();
    const x = ((event.clientX - rect.left) * scrub.width) / (rect.width || 1);
    let best = 0;
    scrub.xs.forEach((px, i) => {
      if (Math.abs(px - x) < Math.abs(scrub.xs[best] - x)) best = i;
    });
    svg.setAttribute("data-scrub", "");
    if (scrub.kind === "pace") {
      const held = Math.min(Math.max(x, scrub.xs[0]), scrub.xs[scrub.xs.length - 1]);
      const hair = svg.querySelector(".ch-scrub-hair");
      hair?.setAttribute("x1", one(held));
      hair?.setAttribute("x2", one(held));
      moveScrubDot(svg, held);
    }
    if (best === scrub.index) return;
    scrub.index = best;
    if (scrub.kind === "bars") {
      svg.querySelectorAll("[data-on]").forEach((bar) => bar.removeAttribute("data-on"));
      svg.querySelectorAll(".ch-bar")[best]?.setAttribute("data-on", "");
    }
    showScrubReadout(scrub.readout, scrub.tips[best]);
    container.closest(".activity-chart")?.setAttribute("data-scrub", "");
  });
  container.addEventListener("pointerleave", () => endScrub(container));
}

function endScrub(container: HTMLElement): void {
  const scrub = scrubs.get(container);
  if (!scrub || scrub.index === -1) return;
  scrub.index = -1;
  const svg = drawings.get(container)?.svg;
  svg?.removeAttribute("data-scrub");
  svg?.removeAttribute("data-gap");
  svg?.querySelectorAll("[data-on]").forEach((bar) => bar.removeAttribute("data-on"));
  container.closest(".activity-chart")?.removeAttribute("data-scrub");
  showScrubReadout(scrub.readout, null);
}

export interface ChartInput {
  values: number[];
  max: number;
  min?: number;
  axis: { top: string; middle: string; bottom: string };
  tips: string[];
  readout: HTMLElement | null;
  label: string;
  highlight?: number;
  letters?: string[];
}

export function roundedBarPath(x: number, width: number, top: number, baseline: number): string {
  const height = baseline - top;
  if (height <= 0) return "";
  const r = Math.min(3, width / 2, height);
  return `M${one(x)},${one(baseline)}V${one(top + r)}Q${one(x)},${one(top)},${one(x + r)},${one(top)}H${one(x + width - r)}Q${one(x + width)},${one(top)},${one(x + width)},${one(top + r)}V${one(baseline)}Z`;
}

export function renderBarChart(container: HTMLElement, input: ChartInput): void {
  if (input.values.length === 0) return;
  const key = JSON.stringify([input.values, input.max, input.axis, input.label, input.highlight ?? -1, input.letters ?? []]);
  const begun = beginDrawing(container, key, input.label);
  if (!begun) return;
  const { svg, width, height } = begun;
  const plotWidth = width - PAD.left - PAD.right;
  const baseline = height - PAD.bottom;
  const plotHeight = baseline - PAD.top;
  const slot = plotWidth / input.values.length;
  const barWidth = Math.min(0.82 * slot, 30);
  const max = input.max > 0 ? input.max : 1;
  const xs: number[] = [];
  input.values.forEach((value, i) => {
    const centre = PAD.left + (i + 0.5) * slot;
    xs.push(centre);
    const top = PAD.top + (1 - Math.min(value, max) / max) * plotHeight;
    const bar = node("path", {
      class: `ch-bar${i === input.highlight ? " is-highlighted" : ""}`,
      style: `--i:${i}`,
      d: value > 0 ? roundedBarPath(centre - barWidth / 2, barWidth, top, baseline) : "",
    });
    svg.append(bar);
    const letter = input.letters?.[i];
    if (letter !== undefined) {
      const text = node("text", { class: "ch-letter", x: one(centre), y: one(baseline + 13), "text-anchor": "middle" });
      text.textContent = letter;
      svg.append(text);
    }
  });
  finishDrawing(container, svg, input.axis, height);
  scrubs.set(container, { kind: "bars", xs, tips: input.tips, readout: input.readout, width, index: -1 });
  installScrub(container);
}

export function renderLineChart(container: HTMLElement, input: ChartInput): void {
  if (input.values.length === 0) return;
  const key = JSON.stringify([input.values, input.max, input.min ?? 0, input.axis, input.label]);
  const begun = beginDrawing(container, key, input.label);
  if (!begun) return;
  const { svg, width, height } = begun;
  const plotWidth = width - PAD.left - PAD.right;
  const baseline = height - PAD.bottom;
  const plotHeight = baseline - PAD.top;
  const n = input.values.length;
  const min = input.min ?? 0;
  const span = input.max - min || 1;
  const points = input.values.map((v, i) => ({
    x: n === 1 ? PAD.left + plotWidth / 2 : PAD.left + (i / (n - 1)) * plotWidth,
    y: PAD.top + (1 - (v - min) / span) * plotHeight,
    v,
  }));
  const firstX = points[0].x;
  const xSpan = points[n - 1].x - firstX || 1;
  const delay = (x: number) => (((x - firstX) / xSpan) * SWEEP_S).toFixed(2);
  let run: typeof points = [];
  const flush = () => {
    if (run.length === 1) svg.append(node("circle", { class: "ch-solo", cx: one(run[0].x), cy: one(run[0].y), r: 2.5, style: `--d:${delay(run[0].x)}s` }));
    else if (run.length > 1) {
      const x0 = run[0].x;
      const x1 = run[run.length - 1].x;
      const duration = Math.max(0.05, ((x1 - x0) / xSpan) * SWEEP_S).toFixed(2);
      svg.append(node("path", { class: "ch-line", d: monotoneCurvePath(run), pathLength: 1, "data-x0": one(x0), "data-x1": one(x1), style: `--d:${delay(x0)}s;--t:${duration}s` }));
    }
    run = [];
  };
  for (const point of points) {
    if (point.v > 0) run.push(point);
    else flush();
  }
  flush();
  const peak = points.reduce((best, p) => (p.v > best.v ? p : best), points[0]);
  if (peak.v > 0) {
    const mark = node("g", { class: "ch-peak-mark", style: `--land:${delay(peak.x)}s` });
    mark.append(node("circle", { class: "ch-peak-ring", cx: one(peak.x), cy: one(peak.y), r: 5 }), node("circle", { class: "ch-peak", cx: one(peak.x), cy: one(peak.y), r: 2.5 }));
    svg.append(mark);
  }
  svg.append(node("line", { class: "ch-scrub-hair", x1: one(firstX), x2: one(firstX), y1: PAD.top, y2: one(baseline) }));
  svg.append(node("circle", { class: "ch-scrub-dot", cx: one(firstX), cy: one(baseline), r: 4 }));
  finishDrawing(container, svg, input.axis, height);
  scrubs.set(container, { kind: "pace", xs: points.map((p) => p.x), tips: input.tips, readout: input.readout, width, index: -1 });
  installScrub(container);
}
