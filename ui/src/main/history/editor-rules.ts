// What the take editor works out from a take's text and the user's draft: the
// fixed words it proposes for the dictionary, the side panel's rows, the
// whole-word search behind "Fix N more", the fields an edited take takes, and
// the note shown after finishing. Pure functions only.
import { diffTokens, tokenizeWords, type Segment } from "./diff";
import { countWords, type HistoryEntry } from "./entry";

export interface Suggestion {
  key: string;
  from: string;
  to: string;
  count: number;
  remaining: number;
  everyday: boolean;
  defaultOn: boolean;
}

export interface SuggestionResult {
  suggestions: Suggestion[];
  otherEditCount: number;
}

export interface KnownEntry {
  incorrect: string;
  correction: string;
}

const EVERYDAY_WORDS = new Set(
  (
    "monday tuesday wednesday thursday friday saturday sunday today tomorrow yesterday morning afternoon evening " +
    "january february march april may june july august september october november december one two three four five " +
    "six seven eight nine ten eleven twelve twenty hundred thousand a an the and or but is are was were be it this " +
    "that these those we you i he she they our your their week weeks day days hour hours there theyre they're youre " +
    "you're its it's to too then than where we're wear whose who's lose loose affect effect accept except know no new " +
    "knew right write here hear by buy bye for of off"
  ).split(" "),
);

const MIN_WORDS = 1;
const MAX_WORDS = 3;
const MERGE_GAP = 2;

const isWord = (token: string): boolean => /[\p{L}\p{N}]/u.test(token);
const isWhite = (token: string): boolean => /^\s+$/u.test(token);
const asciiLower = (text: string): string => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

interface Hunk {
  gapBefore: number;
  old: string[];
  new: string[];
  oldWords: number;
  newWords: number;
  merged: boolean;
}

// The comparison of what lies between the two texts' common start and end, token by token.
function middleComparison(base: string, draft: string): Segment[] {
  const a = tokenizeWords(base);
  const b = tokenizeWords(draft);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let end = 0;
  while (end < a.length - start && end < b.length - start && a[a.length - 1 - end] === b[b.length - 1 - end]) end++;
  return diffTokens(a.slice(start, a.length - end), b.slice(start, b.length - end));
}

function collectHunks(segments: readonly Segment[]): Hunk[] {
  const kept: Hunk[] = [];
  let gap = 0;
  let open: Hunk | null = null;
  const close = () => {
    if (open && (open.oldWords > 0 || open.newWords > 0)) {
      kept.push(open);
      gap = 0;
    }
    open = null;
  };
  segments.forEach((segment, index) => {
    if (segment.type === "equal") {
      const next = segments[index + 1];
      if (open && isWhite(segment.text) && next && next.type !== "equal") {
        open.old.push(segment.text);
        open.new.push(segment.text);
        return;
      }
      close();
      if (isWord(segment.text)) gap++;
      return;
    }
    const hunk: Hunk = open ?? (open = { gapBefore: gap, old: [], new: [], oldWords: 0, newWords: 0, merged: false });
    if (segment.type === "removed") {
      hunk.old.push(segment.text);
      if (isWord(segment.text)) hunk.oldWords++;
    } else {
      hunk.new.push(segment.text);
      if (isWord(segment.text)) hunk.newWords++;
    }
  });
  close();
  return kept;
}

// A hunk close to the one before, where either lacks words on a side, is part of one larger edit.
function mergeHunks(hunks: readonly Hunk[]): Hunk[] {
  const out: Hunk[] = [];
  for (const hunk of hunks) {
    const previous = out[out.length - 1];
    const oneSided = (h: Hunk) => h.oldWords === 0 || h.newWords === 0;
    if (previous && hunk.gapBefore <= MERGE_GAP && (oneSided(previous) || oneSided(hunk))) {
      previous.oldWords += hunk.gapBefore + hunk.oldWords;
      previous.newWords += hunk.gapBefore + hunk.newWords;
      previous.merged = true;
    } else out.push({ ...hunk, old: [...hunk.old], new: [...hunk.new] });
  }
  return out;
}

// The tokens from the first word to the last, joined, white space made single blanks.
function wordSpan(tokens: readonly string[]): string {
  const first = tokens.findIndex(isWord);
  if (first === -1) return "";
  let last = tokens.length - 1;
  while (!isWord(tokens[last])) last--;
  return tokens
    .slice(first, last + 1)
    .join("")
    .replace(/\s+/gu, " ");
}

// Only the first letter's case changed, and nothing after it became a capital.
function onlyFirstLetterCase(from: string, to: string): boolean {
  const [f, ...fRest] = [...from];
  const [t, ...tRest] = [...to];
  if (f === undefined || t === undefined) return false;
  const rest = tRest.join("");
  return fRest.join("") === rest && f.toLowerCase() === t.toLowerCase() && !/[\p{Lu}\p{Lt}]/u.test(rest);
}

export function isEverydayPhrase(from: string): boolean {
  if (/^[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]$/u.test(from)) return true;
  const words = from.split(" ").filter((word) => word !== "");
  return words.length > 0 && words.every((word) => EVERYDAY_WORDS.has(word.toLowerCase()) || /^[0-9]+$/.test(word));
}

export function suggestDictionaryWords(base: string, draft: string, entries: readonly KnownEntry[]): SuggestionResult {
  let otherEditCount = 0;
  const pairs: { from: string; to: string }[] = [];
  for (const hunk of mergeHunks(collectHunks(middleComparison(base, draft)))) {
    const sizeOk = (n: number) => n >= MIN_WORDS && n <= MAX_WORDS;
    if (hunk.merged || !sizeOk(hunk.oldWords) || !sizeOk(hunk.newWords)) {
      otherEditCount++;
      continue;
    }
    const from = wordSpan(hunk.old);
    const to = wordSpan(hunk.new);
    if (from !== to && !onlyFirstLetterCase(from, to)) pairs.push({ from, to });
  }
  const grouped = new Map<string, { from: string; to: string; count: number }>();
  for (const pair of pairs) {
    const key = `${asciiLower(pair.from)}\u0000${pair.to}`;
    const known = grouped.get(key);
    if (known) known.count++;
    else grouped.set(key, { ...pair, count: 1 });
  }
  const fresh = [...grouped].filter(
    ([, pair]) => !entries.some((entry) => asciiLower(entry.incorrect) === asciiLower(pair.from) && entry.correction === pair.to),
  );
  const suggestions = fresh.map(([key, pair]) => {
    const remaining = remainingMatches(draft, pair.from, pair.to).length;
    const everyday = isEverydayPhrase(pair.from);
    const ambiguous = fresh.some(([other, o]) => other !== key && asciiLower(o.from) === asciiLower(pair.from));
    return { key, ...pair, remaining, everyday, defaultOn: !everyday && remaining === 0 && !ambiguous };
  });
  return { suggestions, otherEditCount };
}

// --- Whole-word search -------------------------------------------------------------

const isAsciiWordChar = (c: string | undefined): boolean => c !== undefined && /[A-Za-z0-9_]/.test(c);

function findWholeWords(text: string, needle: string, foldCase: boolean, excluded: readonly [number, number][] = []): [number, number][] {
  const found: [number, number][] = [];
  if (needle === "") return found;
  const norm = foldCase ? asciiLower : (s: string) => s;
  const hay = norm(text);
  const want = norm(needle);
  let at = 0;
  while (at + want.length <= hay.length) {
    const end = at + want.length;
    const matches =
      hay.startsWith(want, at) && !isAsciiWordChar(text[at - 1]) && !isAsciiWordChar(text[end]);
    if (matches && !excluded.some(([s, e]) => at < e && s < end)) {
      found.push([at, end]);
      at = end;
    } else at++;
  }
  return found;
}

// Where `from` still stands on its own in the text, leaving alone what already reads `to`.
export function remainingMatches(text: string, from: string, to: string): [number, number][] {
  return findWholeWords(text, from, true, findWholeWords(text, to, false));
}

export function replaceRemaining(text: string, from: string, to: string): string {
  let out = text;
  for (const [start, end] of remainingMatches(text, from, to).reverse()) out = out.slice(0, start) + to + out.slice(end);
  return out;
}

// --- The side panel ------------------------------------------------------------------

export interface PanelRow {
  suggestion: Suggestion;
  times: string | null;
  ticked: boolean;
  note: { kind: "everyday"; text: string } | { kind: "more"; remaining: number } | null;
  tickLabel: string;
}

export interface PanelModel {
  rows: PanelRow[];
  emptyText: string | null;
  footnote: string;
  primaryLabel: string;
  canFinish: boolean;
}

export const isTicked = (suggestion: Suggestion, overrides: ReadonlyMap<string, boolean>): boolean =>
  overrides.get(suggestion.key) ?? suggestion.defaultOn;

export function editorPanelModel(result: SuggestionResult, overrides: ReadonlyMap<string, boolean>, draft: string): PanelModel {
  const rows = result.suggestions.map(
    (suggestion): PanelRow => ({
      suggestion,
      times: suggestion.count > 1 ? `×${suggestion.count}` : null,
      ticked: isTicked(suggestion, overrides),
      note: suggestion.everyday
        ? { kind: "everyday", text: "Looks like a wording change" }
        : suggestion.remaining > 0
          ? { kind: "more", remaining: suggestion.remaining }
          : null,
      tickLabel: `Add ${suggestion.to} to Dictionary`,
    }),
  );
  const ticked = rows.filter((row) => row.ticked).length;
  const others = result.otherEditCount;
  return {
    rows,
    emptyText: rows.length === 0 ? "Fix a misheard word and it shows up here." : null,
    footnote: others > 0 ? `${others} other ${others === 1 ? "edit" : "edits"} won't be suggested` : "",
    primaryLabel: ticked > 0 ? `Copy & add ${ticked}` : "Copy & finish",
    canFinish: draft.trim() !== "",
  };
}

// --- Finishing ------------------------------------------------------------------------

// The take after its edit: a take edited twice keeps its very first text, and one edited back to it loses the mark.
export function applyEditToEntry(entry: HistoryEntry, base: string, text: string): HistoryEntry {
  const { editedFrom: earlier, ...rest } = entry;
  const first = earlier ?? base;
  return { ...rest, text, words: countWords(text), ...(first !== text ? { editedFrom: first } : {}) };
}

const words = (n: number) => `${n} ${n === 1 ? "word" : "words"}`;

export function finishNote(saved: boolean, copied: boolean, added: number, failed: number): string {
  const first = copied ? "Copied." : saved ? "Saved, but couldn't copy to the clipboard." : "Couldn't copy to the clipboard.";
  if (added + failed === 0) return first;
  if (added > 0) return `${first} ${words(added)} added to your Dictionary${failed > 0 ? `, ${failed} couldn't be added` : ""}.`;
  return `${first} Couldn't add ${words(failed)} to your Dictionary.`;
}
