// The personal dictionary as the page holds it: reading what the native side
// sends, sorting and filtering the list, grouping it by initial, the count
// line, the pieces of a replacement and the editor's form rules. Pure functions only.
import { usNumber } from "../../shared/formats";

export type MatchMode = "smart" | "word" | "exact";

export interface DictionaryEntry {
  id: string;
  incorrect: string;
  correction: string;
  matchMode: MatchMode;
  caseSensitive: boolean;
}

export interface DictionaryConfig {
  version: number;
  entries: DictionaryEntry[];
}

export const MATCH_MODES: readonly MatchMode[] = ["smart", "word", "exact"];

export const MATCH_LABELS: Record<MatchMode, string> = {
  smart: "Smart",
  word: "Whole word",
  exact: "Exact phrase",
};

export const MATCH_CAPTIONS: Record<MatchMode, string> = {
  smart: "Recommended. Also fixes words that sound or look very close to this phrase.",
  word: "Only fixes this phrase when it appears on its own.",
  exact: "Fixes these exact characters wherever they appear.",
};

export const INERT_LABEL = "Exact spelling";
export const INERT_TITLE = "Smart matching needs letters or numbers in this phrase, so this one only fixes the exact wording.";

export const normalizeMatchMode = (mode: unknown): MatchMode =>
  MATCH_MODES.includes(mode as MatchMode) ? (mode as MatchMode) : "exact";

const hasText = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

export function localEntryId(prefix: string, now = Date.now(), random = Math.random): string {
  const hex = Math.floor(random() * 0x100000000)
    .toString(16)
    .padStart(8, "0");
  return `${prefix}-${now}-${hex}`;
}

export function normalizeDictionaryEntry(raw: unknown): DictionaryEntry {
  const record = (raw !== null && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  return {
    id: hasText(record.id) ? record.id : localEntryId("dict"),
    incorrect: typeof record.incorrect === "string" ? record.incorrect : "",
    correction: typeof record.correction === "string" ? record.correction : "",
    matchMode: normalizeMatchMode(record.matchMode),
    caseSensitive: record.caseSensitive === true,
  };
}

// Anything that is not an object is refused: null, and the dictionary stays as it was.
export function normalizeDictionaryConfig(raw: unknown): DictionaryConfig | null {
  if (raw === null || typeof raw !== "object" || Array.isArray(raw)) return null;
  const record = raw as Record<string, unknown>;
  const entries = Array.isArray(record.entries) ? record.entries.map(normalizeDictionaryEntry) : [];
  const version = typeof record.version === "number" && Number.isFinite(record.version) ? record.version : 1;
  return { version, entries };
}

// Smart matching works on letters and digits; a phrase without any is found only as written.
export const isInertSmartEntry = (entry: Pick<DictionaryEntry, "matchMode" | "incorrect">): boolean =>
  entry.matchMode === "smart" && !/[A-Za-z0-9]/.test(entry.incorrect);

export function matchLabel(entry: Pick<DictionaryEntry, "matchMode" | "incorrect">): { text: string; title: string | null } {
  if (isInertSmartEntry(entry)) return { text: INERT_LABEL, title: INERT_TITLE };
  return { text: MATCH_LABELS[normalizeMatchMode(entry.matchMode)], title: null };
}

const collator = (): Intl.Collator => new Intl.Collator();

export function filterDictionaryEntries(entries: readonly DictionaryEntry[], filter: string): DictionaryEntry[] {
  const compare = collator().compare;
  const sorted = [...entries].sort((a, b) => compare(a.incorrect, b.incorrect));
  if (filter === "") return sorted;
  const needle = filter.toLowerCase();
  return sorted.filter((entry) => entry.incorrect.toLowerCase().includes(needle) || entry.correction.toLowerCase().includes(needle));
}

export const GROUPING_THRESHOLD = 12;

export function entryInitial(incorrect: string): string {
  const first = [...incorrect.trim().normalize("NFD")][0] ?? "";
  const upper = ([...first.toUpperCase()][0] ?? "").toString();
  return /^[A-Z]$/.test(upper) ? upper : "#";
}

export interface EntryGroup {
  initial: string;
  entries: DictionaryEntry[];
}

// Groups in the order the sorted list first reaches them, "#" last.
export function groupByInitial(sorted: readonly DictionaryEntry[]): EntryGroup[] {
  const groups = new Map<string, DictionaryEntry[]>();
  for (const entry of sorted) {
    const initial = entryInitial(entry.incorrect);
    const group = groups.get(initial);
    if (group) group.push(entry);
    else groups.set(initial, [entry]);
  }
  const ordered = [...groups].map(([initial, entries]) => ({ initial, entries }));
  return [...ordered.filter((g) => g.initial !== "#"), ...ordered.filter((g) => g.initial === "#")];
}

export function countLine(total: number, shown: number, filtering: boolean): string {
  if (total === 0) return "";
  const number = usNumber;
  if (filtering) return `${number(shown)} of ${number(total)}`;
  return total === 1 ? "1 correction" : `${number(total)} corrections`;
}

// The stretches of `text` that hold the filter, found without case and taken literally.
export function highlightRanges(text: string, filter: string): [number, number][] {
  if (filter === "") return [];
  const hay = text.toLowerCase();
  const needle = filter.toLowerCase();
  const ranges: [number, number][] = [];
  for (let at = hay.indexOf(needle); at !== -1; at = hay.indexOf(needle, at + needle.length)) ranges.push([at, at + needle.length]);
  return ranges;
}

export type ReplacementPiece = { kind: "text"; text: string } | { kind: "line" } | { kind: "paragraph" };

// A correction cut at its escaped breaks, paragraph breaks taken before line breaks.
export function replacementPieces(correction: string): ReplacementPiece[] {
  const pieces: ReplacementPiece[] = [];
  for (const part of correction.split(/(\\n\\n|\\n)/)) {
    if (part === "\\n\\n") pieces.push({ kind: "paragraph" });
    else if (part === "\\n") pieces.push({ kind: "line" });
    else if (part !== "") pieces.push({ kind: "text", text: part });
  }
  return pieces;
}

export const PHRASE_MISSING = "Enter the phrase you want to correct";
export const REPLACEMENT_MISSING = "Enter the replacement text";

export type FormReading =
  | { ok: true; entry: { incorrect: string; correction: string; matchMode: MatchMode; caseSensitive: false } }
  | { ok: false; error: string; field: "incorrect" | "correction" };

// The editor's fields as an entry to send. The replacement stays as typed; it needs
// visible text or one of the escapes the engine turns into a character.
export function readDictionaryForm(incorrect: string, correction: string, mode: unknown): FormReading {
  const phrase = incorrect.trim();
  if (phrase === "") return { ok: false, error: PHRASE_MISSING, field: "incorrect" };
  if (correction.trim() === "" && !/\\[nrt\\]/.test(correction)) return { ok: false, error: REPLACEMENT_MISSING, field: "correction" };
  return { ok: true, entry: { incorrect: phrase, correction, matchMode: normalizeMatchMode(mode), caseSensitive: false } };
}

export const EMPTY_DICTIONARY: DictionaryConfig = { version: 1, entries: [] };
