// A number rolls its digits like an odometer: each digit window holds a strip
// of 0–9 three times, and counting up always rolls upwards.
import { prefersReducedMotion } from "./reduced-motion";

const STRIP_LENGTH = 30;
const MIDDLE = 10;
const ROLL_MS = 700;
const COLUMN_DELAY_MS = 45;
const SETTLE_MS = 60;
const CURVE = "cubic-bezier(0.3, 0.75, 0.1, 1)";

// Strip positions per digit column (0 = the last digit) for the new digits.
export function nextDigitPositions(previous: readonly number[] | null, digits: readonly number[], rising: boolean): number[] {
  return digits.map((digit, column) => {
    const before = previous?.[column];
    if (before === undefined) return MIDDLE + digit;
    const old = before % 10;
    const centred = MIDDLE + old;
    if (digit === old) return centred;
    return rising ? centred + ((digit - old + 10) % 10) : centred - ((old - digit + 10) % 10);
  });
}

interface NumberState {
  text: string;
  value: number;
  positions: number[];
  timer: ReturnType<typeof setTimeout> | null;
}

const numbers = new WeakMap<Element, NumberState>();

const clamp = (value: number) => Math.min(STRIP_LENGTH - 1, Math.max(0, value));

// Where a strip is now, in strip positions, from its computed transform.
function currentPosition(strip: HTMLElement): number | null {
  const transform = getComputedStyle(strip).transform;
  const match = /matrix\(([^)]+)\)/.exec(transform);
  const fontSize = Number.parseFloat(getComputedStyle(strip).fontSize);
  if (!match || !(fontSize > 0)) return null;
  const ty = Number.parseFloat(match[1].split(",")[5] ?? "");
  return Number.isFinite(ty) ? -ty / fontSize : null;
}

export function rollNumber(element: HTMLElement, value: number, format: (value: number) => string): void {
  const text = format(value);
  const previous = numbers.get(element);
  if (previous && previous.text === text) return;
  if (previous?.timer) clearTimeout(previous.timer);
  const reduced = prefersReducedMotion();
  const prior = reduced ? undefined : previous;

  const chars = [...text];
  const digits: number[] = [];
  for (let i = chars.length - 1; i >= 0; i--) if (/[0-9]/.test(chars[i])) digits.push(Number(chars[i]));
  const targets = nextDigitPositions(prior ? prior.positions : null, digits, !prior || value >= prior.value);

  // Strips caught mid-roll start from where they are, moved into the middle decade like their target.
  const starts = targets.slice();
  if (prior) {
    element.querySelectorAll<HTMLElement>(".cd-strip").forEach((strip) => {
      const column = Number(strip.dataset.col);
      const before = prior.positions[column];
      const now = currentPosition(strip);
      if (before === undefined || now === null || targets[column] === undefined) return;
      starts[column] = clamp(now + (MIDDLE + (before % 10) - before));
    });
  }

  const doc = element.ownerDocument;
  const count = doc.createElement("span");
  count.className = "count";
  count.setAttribute("aria-hidden", "true");
  const strips: HTMLElement[] = [];
  let column = digits.length;
  for (const char of chars) {
    if (/[0-9]/.test(char)) {
      column--;
      const window = doc.createElement("span");
      window.className = "cd";
      const strip = doc.createElement("span");
      strip.className = "cd-strip";
      strip.dataset.col = String(column);
      for (let i = 0; i < STRIP_LENGTH; i++) {
        const cell = doc.createElement("span");
        cell.textContent = String(i % 10);
        strip.append(cell);
      }
      strip.style.transform = `translateY(${-(prior ? starts[column] : targets[column])}em)`;
      window.append(strip);
      count.append(window);
      strips[column] = strip;
    } else {
      const other = doc.createElement("span");
      other.className = "cc";
      other.textContent = char;
      count.append(other);
    }
  }
  const spoken = doc.createElement("span");
  spoken.className = "sr-only";
  spoken.textContent = text;
  element.replaceChildren(count, spoken);

  const state: NumberState = { text, value, positions: targets, timer: null };
  numbers.set(element, state);
  if (!prior) return;
  void count.offsetWidth;
  strips.forEach((strip, at) => {
    if (starts[at] === targets[at]) return;
    strip.style.transition = `transform ${ROLL_MS}ms ${CURVE} ${COLUMN_DELAY_MS * at}ms`;
    strip.style.transform = `translateY(${-targets[at]}em)`;
  });
  state.timer = setTimeout(() => {
    state.timer = null;
    state.positions = targets.map((position) => MIDDLE + (position % 10));
    strips.forEach((strip, at) => {
      strip.style.transition = "none";
      strip.style.transform = `translateY(${-state.positions[at]}em)`;
    });
  }, ROLL_MS + COLUMN_DELAY_MS * digits.length + SETTLE_MS);
}
