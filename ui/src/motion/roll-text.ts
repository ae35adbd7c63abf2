// A label that changes rolls only what changed: its changed words (or, for a
// figure, its changed characters) leave upwards while the new ones come in
// from below, and the label's width glides to the new size.
import { EASE_STANDARD, ROLL_IN, ROLL_OUT, ROLL_STAGGER_MS, ROLL_STAGGER_STEPS, timeToReach } from "./bezier";
import { isRendered, prefersReducedMotion } from "./reduced-motion";

export interface RollPlan {
  prefix: string;
  outgoing: string;
  incoming: string[];
  suffix: string;
  numeric: boolean;
}

const NUMERIC = /^[0-9.,:$€£%+\-−\s]*$/u;
const SPACE = /\s/u;

const isBoundary = (text: string, at: number): boolean =>
  at <= 0 || at >= text.length || SPACE.test(text[at - 1]) || SPACE.test(text[at]);

// Words with the spaces after them; spaces before the first word stay with it.
function wordUnits(text: string): string[] {
  const units = text.match(/\S+\s*/gu) ?? [];
  const lead = text.match(/^\s+/u)?.[0] ?? "";
  if (units.length === 0) return text ? [text] : [];
  units[0] = lead + units[0];
  return units;
}

export function planRoll(before: string, after: string): RollPlan {
  const limit = Math.min(before.length, after.length);
  let prefix = 0;
  while (prefix < limit && before[prefix] === after[prefix]) prefix++;
  let suffix = 0;
  while (suffix < limit - prefix && before[before.length - 1 - suffix] === after[after.length - 1 - suffix]) suffix++;

  const middle = (text: string, p: number, s: number) => text.slice(p, text.length - s);
  if (NUMERIC.test(middle(before, prefix, suffix)) && NUMERIC.test(middle(after, prefix, suffix))) {
    return {
      prefix: after.slice(0, prefix),
      outgoing: middle(before, prefix, suffix),
      incoming: [...middle(after, prefix, suffix)],
      suffix: after.slice(after.length - suffix),
      numeric: true,
    };
  }
  while (prefix > 0 && !(isBoundary(before, prefix) && isBoundary(after, prefix))) prefix--;
  while (suffix > 0 && !(isBoundary(before, before.length - suffix) && isBoundary(after, after.length - suffix))) suffix--;
  return {
    prefix: after.slice(0, prefix),
    outgoing: middle(before, prefix, suffix),
    incoming: wordUnits(middle(after, prefix, suffix)),
    suffix: after.slice(after.length - suffix),
    numeric: false,
  };
}

export const unitDelayMs = (index: number): number => ROLL_IN.delayMs + ROLL_STAGGER_MS * Math.min(index, ROLL_STAGGER_STEPS);

interface RollState {
  target: string;
  box: HTMLElement | null;
  timer: ReturnType<typeof setTimeout> | null;
}

const rolls = new WeakMap<Element, RollState>();

const span = (doc: Document, className: string, text?: string): HTMLSpanElement => {
  const node = doc.createElement("span");
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

// How far a running roll has come, in milliseconds of the out-motion.
function elapsedInRunningRoll(box: HTMLElement | null): number {
  const unit = box?.isConnected ? box.querySelector<HTMLElement>(".rl-item:not([data-out]) .rl-unit") : null;
  if (!unit) return 0;
  const opacity = Number.parseFloat(getComputedStyle(unit).opacity);
  if (!Number.isFinite(opacity) || opacity <= 0) return 0;
  return timeToReach(ROLL_OUT, Math.min(opacity, 1));
}

export function rollText(element: HTMLElement, text: string, align: "start" | "end" = "start"): void {
  const state = rolls.get(element) ?? { target: element.textContent ?? "", box: null, timer: null };
  const rolling = state.box !== null && state.box.parentNode === element;
  const current = rolling ? state.target : element.textContent ?? "";
  if (current === text) return;
  if (state.timer !== null) clearTimeout(state.timer);
  state.timer = null;
  state.target = text;
  rolls.set(element, state);
  if (prefersReducedMotion() || !isRendered(element)) {
    state.box = null;
    element.textContent = text;
    return;
  }

  const plan = planRoll(current, text);
  const elapsed = rolling ? elapsedInRunningRoll(state.box) : 0;
  const oldWidth = rolling && state.box ? state.box.getBoundingClientRect().width : 0;
  const doc = element.ownerDocument;
  const box = span(doc, "rl");
  box.dataset.align = align;
  const outgoing = span(doc, "rl-item", plan.outgoing);
  outgoing.dataset.out = "";
  outgoing.setAttribute("aria-hidden", "true");
  if (elapsed > 0) outgoing.style.animationDelay = `${-Math.round(elapsed)}ms`;
  const incoming = span(doc, "rl-item");
  plan.incoming.forEach((unit, index) => {
    const node = span(doc, "rl-unit", unit);
    node.style.animationDelay = `${unitDelayMs(index)}ms`;
    incoming.append(node);
  });
  box.append(outgoing, incoming);
  element.replaceChildren(plan.prefix, box, plan.suffix);
  state.box = box;

  const from = rolling ? oldWidth : outgoing.getBoundingClientRect().width;
  const to = incoming.getBoundingClientRect().width;
  if (Math.abs(to - from) >= 0.5) {
    const growing = to > from;
    const start = timeToReach(ROLL_OUT, growing ? 0.25 : 0.85) - elapsed;
    const end = timeToReach(ROLL_IN, growing ? 0.15 : 0.75) - elapsed;
    box.style.width = `${from}px`;
    void box.offsetWidth;
    box.style.transition = `width ${Math.max(0, Math.floor(end - start))}ms cubic-bezier(${EASE_STANDARD.join(", ")}) ${Math.max(0, Math.ceil(start))}ms`;
    box.style.width = `${to}px`;
  }

  state.timer = setTimeout(() => {
    state.timer = null;
    if (state.box === box && box.parentNode === element) {
      state.box = null;
      element.textContent = text;
    }
  }, unitDelayMs(plan.incoming.length) + 600);
}
