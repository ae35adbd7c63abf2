// The texts and numbers the History page shows about takes and its settings.
import { countWords, MAX_HISTORY_LIMIT, MIN_HISTORY_LIMIT, modeLabel, normalizeHistoryLimit, type HistoryEntry } from "./entry";
import { usNumber } from "../../shared/formats";

const grouped = usNumber;

export interface TakeMeasure {
  seconds: number | null;
  wpm: number | null;
  usualWpm: number | null;
  language: string | null;
}

const MIN_RATE_WORDS = 5;
const MIN_RATE = 40;
const MAX_RATE = 400;

export function measureTake(
  entry: HistoryEntry,
  usualWpm: number | null,
  languageName: (code: string) => string | null = () => null,
): TakeMeasure {
  const seconds = typeof entry.seconds === "number" && entry.seconds > 0 ? entry.seconds : null;
  const usual = typeof usualWpm === "number" && Math.round(usualWpm) > 0 ? Math.round(usualWpm) : null;
  const language = entry.language && entry.language !== "auto" ? languageName(entry.language) : null;
  let wpm: number | null = null;
  const mode = modeLabel(entry.aiMode);
  if (seconds !== null && mode !== "Rewrite" && mode !== "Reply") {
    const words = countWords(entry.originalTranscription || entry.text);
    const rate = words / (seconds / 60);
    if (words >= MIN_RATE_WORDS && rate >= MIN_RATE && rate <= MAX_RATE) wpm = Math.round(rate);
  }
  return { seconds, wpm, usualWpm: usual, language };
}

export function formatSpokenDuration(value: number): string {
  const s = Math.max(0, Math.round(value));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  if (m < 60) return r > 0 ? `${m}m ${r}s` : `${m}m`;
  return m % 60 !== 0 ? `${Math.floor(m / 60)}h ${m % 60}m` : `${Math.floor(m / 60)}h`;
}

// The meta line's parts under a take's title.
export function metaParts(entry: HistoryEntry, measure: TakeMeasure): string[] {
  const parts: string[] = [];
  if (measure.seconds !== null) parts.push(`${formatSpokenDuration(measure.seconds)} spoken`);
  if (measure.wpm !== null)
    parts.push(`${grouped(measure.wpm)} WPM` + (measure.usualWpm !== null ? `, usually ${grouped(measure.usualWpm)}` : ""));
  const words = entry.words || countWords(entry.text);
  if (words > 0) parts.push(`${grouped(words)} ${words === 1 ? "word" : "words"}`);
  if (measure.language) parts.push(measure.language);
  if (entry.editedFrom !== undefined) parts.push("Edited by you");
  return parts;
}

// The limit field's text as a limit, with the hint to show when it was clamped.
export function limitInputValue(text: string): { limit: number; hint: string } | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  const limit = normalizeHistoryLimit(n) ?? MIN_HISTORY_LIMIT;
  if (n < MIN_HISTORY_LIMIT) return { limit, hint: `At least ${MIN_HISTORY_LIMIT}` };
  if (n > MAX_HISTORY_LIMIT) return { limit, hint: `Up to ${grouped(MAX_HISTORY_LIMIT)}` };
  return { limit, hint: "" };
}

export function doomedTakesText(count: number, withRecordings: boolean): string {
  const one = count === 1;
  const takes = one ? "the oldest take on this device" : `the ${grouped(count)} oldest takes on this device`;
  if (!withRecordings) return takes;
  return takes + (one ? ", and its saved recording" : ", and their saved recordings");
}

export const deviceWord = (platform: string): string => (platform === "darwin" ? "Mac" : platform === "win32" ? "PC" : "computer");

export const takesText = (count: number): string => `${grouped(count)} ${count === 1 ? "take" : "takes"}`;
export const editsText = (count: number): string => `${grouped(count)} ${count === 1 ? "edit" : "edits"}`;
export const factCount = (count: number): string => (count === 0 ? "None" : grouped(count));
export { grouped };
