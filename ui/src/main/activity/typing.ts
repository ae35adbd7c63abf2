// The typing speed: its normal form, the Activity page's typing basis
// sentence, the passages of the typing test and how a finished passage is
// measured and drawn. Pure functions only.

export const AVERAGE_TYPING_WPM = 40;
export const MIN_TYPING_WPM = 10;
export const MAX_TYPING_WPM = 200;

// A finite number rounded and held within 10 to 200; anything else is "not set".
export function normalizeTypingWpm(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return Math.min(MAX_TYPING_WPM, Math.max(MIN_TYPING_WPM, Math.round(value)));
}

export const effectiveTypingWpm = (value: unknown): number => normalizeTypingWpm(value) ?? AVERAGE_TYPING_WPM;

export function typingBasis(typingWpm: unknown, avgWordsPerMinute: unknown): { basis: string; button: string } {
  const t = normalizeTypingWpm(typingWpm);
  const a = typeof avgWordsPerMinute === "number" && Number.isFinite(avgWordsPerMinute) && avgWordsPerMinute > 0 ? Math.round(avgWordsPerMinute) : null;
  const button = t === null ? "test your speed" : "retest";
  if (t === null) return { basis: a === null ? "vs typing at 40 WPM" : `${a} WPM speaking vs the 40 WPM average typist`, button };
  return { basis: a === null ? `vs your ${t} WPM typing` : `${a} WPM speaking vs your ${t} WPM typing`, button };
}

export const capitalized = (text: string): string => text.charAt(0).toUpperCase() + text.slice(1);

export const PASSAGES = [
  "The quickest way to get an idea down is to speak it out loud, at the pace you think it. " +
    "Speaking lets the words arrive complete together, so the thought is captured safely before it has a chance to slip away from you.",
  "Every morning the harbor fills with tiny boats heading out to sea before the sun comes up. " +
    "Their lights drift slowly past the old stone pier, one by one, until the water is calm and the whole bay is quiet again.",
  "A good tool should disappear while you use it, leaving only the work in front of you. " +
    "When it fits your hand nicely, you quickly stop remembering it and simply get on with the project you set out to finish today.",
];

export const passageFor = (attempt: number): string => PASSAGES[Math.abs(Math.trunc(attempt)) % PASSAGES.length];

export const MIN_TEST_MS = 1000;

// The speed of a finished passage: five characters make a word; under a second gives nothing.
export function measuredWpm(passage: string, elapsedMs: number): number | null {
  if (!(elapsedMs >= MIN_TEST_MS)) return null;
  return normalizeTypingWpm(passage.length / 5 / (elapsedMs / 60_000));
}

export interface TypingProgress {
  matched: number;
  isPrefix: boolean;
  done: boolean;
  errorEnd: number;
  status: string;
}

export function typingProgress(passage: string, typed: string): TypingProgress {
  let matched = 0;
  while (matched < typed.length && matched < passage.length && typed[matched] === passage[matched]) matched++;
  const isPrefix = passage.startsWith(typed);
  const done = typed === passage;
  let status = "";
  if (!isPrefix) status = matched === passage.length ? "Delete the extra characters at the end" : "Fix the highlighted mistake to keep going";
  return { matched, isPrefix, done, errorEnd: isPrefix ? matched : Math.min(typed.length, passage.length), status };
}

// A speed typed by hand: blank gives nothing, anything else its normal form.
export function manualTypingWpm(text: string): number | null {
  if (text.trim() === "") return null;
  return normalizeTypingWpm(Number(text));
}
