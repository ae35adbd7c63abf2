// One take of the history as the page stores it in history.json, and the pure
// rules that read, make, merge and trim entries. The native side stores the
// list as text and never looks inside it: every rule about entries is here.

export interface HistoryEntry {
  text: string;
  ts: number;
  words: number;
  originalTranscription: string;
  aiMode: string | null;
  audioFile?: string;
  audioLowVolume?: boolean;
  audioClipping?: boolean;
  takeId?: number;
  editedFrom?: string;
  seconds?: number;
  language?: string;
}

// What a finished take brings besides its text.
export interface TakeMeta {
  originalTranscription?: unknown;
  aiMode?: unknown;
  detectedLanguage?: unknown;
  audioFile?: unknown;
  audioLowVolume?: unknown;
  audioClipping?: unknown;
  takeId?: unknown;
  seconds?: unknown;
}

export const DEFAULT_HISTORY_LIMIT = 50;
export const MIN_HISTORY_LIMIT = 1;
export const MAX_HISTORY_LIMIT = 5000;
const MAX_TAKE_SECONDS = 600;
const MIN_SPOKEN_SECONDS = 0.3;

const MODE_LABELS: Record<string, string> = { autoformat: "Zazav Erivavode", rewrite: "Rewrite", reply: "Reply" };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const filled = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function normalizeHistoryLimit(value: unknown): number | null {
  let number: number;
  if (typeof value === "string") number = value.trim() === "" ? Number.NaN : Number(value.trim());
  else if (typeof value === "number") number = value;
  else return null;
  if (!Number.isFinite(number)) return null;
  return Math.min(MAX_HISTORY_LIMIT, Math.max(MIN_HISTORY_LIMIT, Math.round(number)));
}

export const effectiveHistoryLimit = (setting: unknown): number => normalizeHistoryLimit(setting) ?? DEFAULT_HISTORY_LIMIT;

export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).filter((piece) => piece !== "").length;
}

export function modeLabel(aiMode: unknown): string | null {
  if (typeof aiMode !== "string") return null;
  return MODE_LABELS[aiMode.trim().toLowerCase()] ?? null;
}

// A stored number, or a text that spells one; anything else is no number.
const asNumber = (value: unknown): number =>
  typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value.trim()) : Number.NaN;

function secondsOf(value: unknown): number | undefined {
  const number = asNumber(value);
  if (!Number.isFinite(number) || number <= 0 || number > MAX_TAKE_SECONDS) return undefined;
  return Math.round(number * 10) / 10;
}

// The optional keys shared by stored entries and new takes, in the written order.
function optionalFields(source: Record<string, unknown>, text: string, language: unknown): Partial<HistoryEntry> {
  const fields: Partial<HistoryEntry> = {};
  if (filled(source.audioFile)) {
    fields.audioFile = source.audioFile;
    fields.audioLowVolume = source.audioLowVolume === true;
    fields.audioClipping = source.audioClipping === true;
  }
  if (finite(source.takeId)) fields.takeId = source.takeId;
  if (filled(source.editedFrom) && source.editedFrom !== text) fields.editedFrom = source.editedFrom;
  const seconds = secondsOf(source.seconds);
  if (seconds !== undefined) fields.seconds = seconds;
  if (filled(language)) fields.language = language.trim().toLowerCase();
  return fields;
}

export function readHistoryEntry(raw: unknown, now: number): HistoryEntry | null {
  if (!isObject(raw)) return null;
  const text = typeof raw.text === "string" ? raw.text : "";
  const ts = asNumber(raw.ts);
  const words = asNumber(raw.words);
  return {
    text,
    ts: Number.isFinite(ts) ? ts : now,
    words: Number.isFinite(words) ? words : countWords(text),
    originalTranscription: filled(raw.originalTranscription) ? raw.originalTranscription : text,
    aiMode: filled(raw.aiMode) ? raw.aiMode : null,
    ...optionalFields(raw, text, raw.language),
  };
}

export function makeHistoryEntry(text: string, meta: TakeMeta, now: number): HistoryEntry | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const said = typeof meta.originalTranscription === "string" ? meta.originalTranscription.trim() : "";
  const source = meta as Record<string, unknown>;
  return {
    text: trimmed,
    ts: now,
    words: countWords(trimmed),
    originalTranscription: said !== "" ? said : trimmed,
    aiMode: filled(meta.aiMode) ? meta.aiMode : null,
    ...optionalFields({ ...source, editedFrom: undefined }, trimmed, meta.detectedLanguage),
  };
}

const AUDIO_KEYS = ["audioFile", "audioLowVolume", "audioClipping"] as const;

// The fields to assign to an entry whose take arrives again. An entry the user
// edited, or is editing, keeps its words and takes only the newer recording.
export function mergeTakeUpdate(
  existing: HistoryEntry,
  incoming: HistoryEntry,
  { editing }: { editing: boolean },
): Partial<HistoryEntry> & Record<string, unknown> {
  const audioFrom = incoming.audioFile !== undefined ? incoming : existing;
  const audio: Record<string, unknown> = {};
  for (const key of AUDIO_KEYS) audio[key] = audioFrom[key];
  if (editing || existing.editedFrom !== undefined) return audio;
  const update: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(incoming)) if (key !== "ts") update[key] = value;
  return { ...update, ...audio };
}

// The order in which the page writes an entry's keys.
const KEY_ORDER: (keyof HistoryEntry)[] = [
  "text", "ts", "words", "originalTranscription", "aiMode", "audioFile", "audioLowVolume", "audioClipping",
  "takeId", "editedFrom", "seconds", "language",
];

// Applies an update of mergeTakeUpdate to the entry itself (the selection holds
// it by identity): keys given as undefined leave it, the rest keep the written order.
export function applyTakeUpdate(entry: HistoryEntry, update: Record<string, unknown>): void {
  const target = entry as unknown as Record<string, unknown>;
  const merged: Record<string, unknown> = { ...target, ...update };
  for (const key of Object.keys(target)) delete target[key];
  for (const key of KEY_ORDER) if (merged[key] !== undefined) target[key] = merged[key];
}

export function splitAtLimit<T>(list: T[], limit: number): { kept: T[]; evicted: T[] } {
  if (list.length <= limit) return { kept: list, evicted: [] };
  const cut = Math.max(0, limit);
  return { kept: list.slice(0, cut), evicted: list.slice(cut) };
}

// How long a take was spoken: from its start to the first stop of capture after it.
export function takeSeconds(takeId: unknown, stops: readonly number[]): number | null {
  if (!finite(takeId)) return null;
  const stop = stops.find((time) => time >= takeId);
  if (stop === undefined) return null;
  const seconds = (stop - takeId) / 1000;
  return seconds >= MIN_SPOKEN_SECONDS && seconds <= MAX_TAKE_SECONDS ? seconds : null;
}

export class HistoryParseError extends Error {}

export function parseHistoryJson(text: string, now: number = Date.now()): HistoryEntry[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new HistoryParseError(error instanceof Error ? error.message : String(error));
  }
  if (!Array.isArray(value)) throw new HistoryParseError("Saved history is not a list");
  return value.map((raw) => readHistoryEntry(raw, now)).filter((entry): entry is HistoryEntry => entry !== null);
}

// A finished take's event payload: a plain text stands for an object with that text.
export function takeFromPayload(payload: unknown, stops: readonly number[]): { text: string; meta: TakeMeta } {
  const source: Record<string, unknown> = typeof payload === "string" ? { text: payload } : isObject(payload) ? payload : {};
  const text = typeof source.text === "string" ? source.text : "";
  const meta: TakeMeta = {
    originalTranscription: typeof source.originalTranscription === "string" ? source.originalTranscription : "",
    aiMode: typeof source.aiMode === "string" ? source.aiMode : null,
    detectedLanguage: typeof source.detectedLanguage === "string" ? source.detectedLanguage : null,
    takeId: source.takeId,
    seconds: takeSeconds(source.takeId, stops) ?? undefined,
  };
  if (typeof source.audioFile === "string") {
    meta.audioFile = source.audioFile;
    meta.audioLowVolume = source.audioLowVolume === true;
    meta.audioClipping = source.audioClipping === true;
  }
  return { text, meta };
}

export const recordingIds = (list: readonly HistoryEntry[]): string[] =>
  list.map((entry) => entry.audioFile).filter((id): id is string => typeof id === "string");
