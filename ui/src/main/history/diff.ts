// The word-level comparison of two texts of a take: tokens, the longest common
// subsequence, edits grouped into runs and sorted into kinds, and which two
// texts of a take are compared at all. Pure functions only.
import { modeLabel, type HistoryEntry } from "./entry";

export type SegmentType = "equal" | "added" | "removed";
export interface Segment {
  type: SegmentType;
  text: string;
}
export interface AnnotatedSegment extends Segment {
  run?: number;
}

export type ChangeKind = "filler" | "correction" | "number" | "capital" | "punctuation" | "wording";
export interface ChangeRun {
  run: number;
  kind: ChangeKind;
  removed: string;
  added: string;
}
export interface ChangeSummary {
  total: number;
  kinds: { kind: ChangeKind; count: number; label: string }[];
  runs: ChangeRun[];
}

const KIND_LABELS: [ChangeKind, string, string][] = [
  ["filler", "filler", "fillers"],
  ["correction", "self-correction", "self-corrections"],
  ["number", "number", "numbers"],
  ["capital", "capital", "capitals"],
  ["punctuation", "punctuation", "punctuation"],
  ["wording", "rewording", "rewordings"],
];

const FILLERS = new Set(
  "um umm uh uhh uhm er erm ah eh hmm hm mm mhm like so well okay ok basically literally actually just kind sort of you know".split(" "),
);
const CORRECTION_CUES = new Set("no wait sorry mean scratch rather nope correction oops".split(" "));
const NUMBER_WORDS = new Set(
  ("zero oh one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen " +
    "eighteen nineteen twenty thirty forty fifty sixty seventy eighty ninety hundred thousand million billion half quarter " +
    "percent point first second third fourth fifth dollars dollar").split(" "),
);

const TOKEN =
  /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]|[\p{L}\p{N}\p{M}]+(?:['’_-][\p{L}\p{N}\p{M}]+)*|\s+|[^\p{L}\p{N}\p{M}\s]+/uy;

export function tokenizeWords(text: string): string[] {
  const tokens: string[] = [];
  TOKEN.lastIndex = 0;
  while (TOKEN.lastIndex < text.length) {
    const at = TOKEN.lastIndex;
    const match = TOKEN.exec(text);
    if (!match) {
      // A lone combining mark or a broken surrogate: one character of its own.
      tokens.push(text[at]);
      TOKEN.lastIndex = at + 1;
      continue;
    }
    tokens.push(match[0]);
  }
  return tokens;
}

export function diffTokens(a: readonly string[], b: readonly string[]): Segment[] {
  const width = b.length + 1;
  const table = new Uint32Array((a.length + 1) * width);
  for (let i = 1; i <= a.length; i++)
    for (let j = 1; j <= b.length; j++)
      table[i * width + j] =
        a[i - 1] === b[j - 1]
          ? table[(i - 1) * width + j - 1] + 1
          : Math.max(table[(i - 1) * width + j], table[i * width + j - 1]);
  const out: Segment[] = [];
  let i = a.length;
  let j = b.length;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] === b[j - 1]) {
      out.push({ type: "equal", text: a[i - 1] });
      i--;
      j--;
    } else if (j > 0 && (i === 0 || table[i * width + j - 1] >= table[(i - 1) * width + j])) {
      out.push({ type: "added", text: b[j - 1] });
      j--;
    } else {
      out.push({ type: "removed", text: a[i - 1] });
      i--;
    }
  }
  return out.reverse();
}

export function diffText(a: string, b: string): Segment[] {
  const segments: Segment[] = [];
  for (const entry of diffTokens(tokenizeWords(a), tokenizeWords(b))) {
    const last = segments[segments.length - 1];
    if (last && last.type === entry.type) last.text += entry.text;
    else segments.push({ ...entry });
  }
  return segments;
}

const isBlank = (text: string): boolean => /^\s+$/.test(text);

export function annotateRuns(segments: readonly Segment[]): AnnotatedSegment[] {
  let counter = -1;
  let inRun = false;
  return segments.map((segment, index) => {
    if (segment.type === "equal") {
      const next = segments[index + 1];
      if (!(isBlank(segment.text) && (!next || next.type !== "equal"))) inRun = false;
      return { ...segment };
    }
    if (!inRun) counter++;
    inRun = true;
    return { ...segment, run: counter };
  });
}

const wordsOf = (text: string): string[] =>
  (text.match(/[\p{L}\p{N}]+(?:['’][\p{L}\p{N}]+)*/gu) ?? []).map((word) => word.toLowerCase());
const hasDigit = (text: string): boolean => /\p{Nd}/u.test(text);
const lettersAndDigits = (text: string): string => text.replace(/[^\p{L}\p{N}]/gu, "");

export function classifyChange(removed: string, added: string): ChangeKind {
  const gone = wordsOf(removed);
  const come = wordsOf(added);
  if (hasDigit(added) && (gone.some((word) => NUMBER_WORDS.has(word)) || hasDigit(removed))) return "number";
  if (gone.length >= 2 && gone.some((word) => CORRECTION_CUES.has(word)) && !gone.every((word) => FILLERS.has(word)))
    return "correction";
  if (gone.some((word) => FILLERS.has(word))) {
    const rest = gone.filter((word) => !FILLERS.has(word));
    const same = rest.length === come.length && rest.every((word, index) => word === come[index]);
    if (same || come.every((word) => gone.includes(word))) return "filler";
  }
  if (gone.length === 0 && come.length === 0) return "punctuation";
  const before = lettersAndDigits(removed);
  const after = lettersAndDigits(added);
  if (before !== "" && before.toLowerCase() === after.toLowerCase()) return before === after ? "punctuation" : "capital";
  return "wording";
}

export function summarizeChanges(segments: readonly Segment[]): ChangeSummary {
  type Side = { text: string; last: number };
  const gathered = new Map<number, { removed: Side; added: Side }>();
  const annotated = annotateRuns(segments);
  annotated.forEach((segment, index) => {
    if (segment.run === undefined) return;
    let run = gathered.get(segment.run);
    if (!run) gathered.set(segment.run, (run = { removed: { text: "", last: -1 }, added: { text: "", last: -1 } }));
    const side = segment.type === "removed" ? run.removed : run.added;
    if (side.text !== "") {
      const between = annotated.slice(side.last + 1, index);
      if (between.some((s) => s.type === "equal" && isBlank(s.text)) && !/\s$/.test(side.text)) side.text += " ";
    }
    side.text += segment.text;
    side.last = index;
  });
  const runs: ChangeRun[] = [...gathered.entries()].map(([run, sides]) => ({
    run,
    kind: classifyChange(sides.removed.text, sides.added.text),
    removed: sides.removed.text,
    added: sides.added.text,
  }));
  const kinds = KIND_LABELS.flatMap(([kind, one, several]) => {
    const count = runs.filter((run) => run.kind === kind).length;
    return count > 0 ? [{ kind, count, label: count === 1 ? one : several }] : [];
  });
  return { total: runs.length, kinds, runs };
}

const COMPARISON_BUDGET = 160_000;

export const withinComparisonBudget = (a: string, b: string): boolean => (a.length / 3) * (b.length / 3) <= COMPARISON_BUDGET;

export function comparisonPair(entry: HistoryEntry): { from: string; to: string } | null {
  const final = entry.text.trim();
  const before = (entry.editedFrom ?? "").trim();
  const edited = before !== "" && before !== final;
  const said = (entry.originalTranscription ?? "").trim();
  const mode = modeLabel(entry.aiMode);
  if ((mode === "Rewrite" || mode === "Reply") && said !== "" && said !== (edited ? before : final)) return null;
  if (mode === "Zazav Erivavode" && said !== "" && final !== "" && said !== final) return { from: said, to: final };
  if (edited) return { from: before, to: final };
  return null;
}

export interface TakeViewModel {
  finalText: string;
  copyOriginalText: string | null;
  layout: "diff" | "plain";
  segments: Segment[] | null;
  spokenCommand: string | null;
}

function uneditedViewModel(entry: HistoryEntry): TakeViewModel {
  const final = entry.text.trim();
  const said = (entry.originalTranscription ?? "").trim();
  const mode = modeLabel(entry.aiMode);
  const differs = said !== "" && final !== "" && said !== final;
  if (mode === "Zazav Erivavode" && differs)
    return { finalText: final, copyOriginalText: said, layout: "diff", segments: diffText(said, final), spokenCommand: null };
  const command = mode === "Rewrite" || mode === "Reply";
  return { finalText: final, copyOriginalText: null, layout: "plain", segments: null, spokenCommand: command && differs ? said : null };
}

export function takeViewModel(entry: HistoryEntry): TakeViewModel {
  const final = entry.text.trim();
  const before = (entry.editedFrom ?? "").trim();
  if (before === "" || before === final) return uneditedViewModel(entry);
  const original = uneditedViewModel({ ...entry, text: entry.editedFrom ?? "" });
  const pair = comparisonPair(entry);
  return {
    finalText: final,
    copyOriginalText: before,
    layout: pair ? "diff" : "plain",
    segments: pair ? diffText(pair.from, pair.to) : null,
    spokenCommand: original.spokenCommand,
  };
}

// Remembered per entry with the texts it was counted for, so redrawing a long list costs nothing.
const editCounts = new WeakMap<object, { from: string; to: string; count: number }>();

export function takeEditCount(entry: HistoryEntry): number {
  const pair = comparisonPair(entry);
  if (!pair) return 0;
  const known = editCounts.get(entry);
  if (known && known.from === pair.from && known.to === pair.to) return known.count;
  const count = withinComparisonBudget(pair.from, pair.to) ? summarizeChanges(diffText(pair.from, pair.to)).total : 0;
  editCounts.set(entry, { ...pair, count });
  return count;
}

// Moves each change as far right as the unchanged text after it allows, so
// "the cat" → "the the cat" reads as an added "the " after the first one.
export function slideChanges(segments: readonly Segment[]): Segment[] {
  const out = segments.map((segment) => ({ ...segment }));
  for (let k = 0; k < out.length; k++) {
    const change = out[k];
    const next = out[k + 1];
    const previous = out[k - 1];
    if (change.type === "equal" || !next || next.type !== "equal" || (previous && previous.type !== "equal")) continue;
    const s = change.text;
    const l = next.text;
    const joined = s + l;
    let c = 0;
    while (c < l.length && joined[c] === l[c]) c++;
    if (c === 0) continue;
    const head = l.slice(0, c);
    change.text = (s + head).slice(c);
    next.text = l.slice(c);
    if (previous) previous.text += head;
    else {
      out.splice(k, 0, { type: "equal", text: head });
      k++;
    }
  }
  return out.filter((segment) => segment.text !== "");
}

export type PieceKind = "text" | "del" | "ins" | "para";
export interface Piece {
  kind: PieceKind;
  text?: string;
}

const PARAGRAPH_BREAK = /(\n\s*\n)/;

function addPiece(paragraph: Piece[], piece: Piece): void {
  const last = paragraph[paragraph.length - 1];
  if (piece.kind === "para" || !last || last.kind === "para" || last.kind !== piece.kind) {
    paragraph.push(piece);
    return;
  }
  if (piece.kind === "text" && isBlank(piece.text ?? "") && /\s$/.test(last.text ?? "")) return;
  last.text = (last.text ?? "") + (piece.text ?? "");
}

function tidy(paragraph: Piece[]): Piece[] {
  const pieces = paragraph.map((piece) => ({ ...piece }));
  pieces.forEach((piece, index) => {
    if (piece.kind !== "text") return;
    if (index === 0) piece.text = (piece.text ?? "").trimStart();
    const next = pieces[index + 1];
    if (!next || next.kind === "para") piece.text = (piece.text ?? "").trimEnd();
  });
  return pieces.filter((piece) => piece.kind !== "text" || piece.text !== "");
}

export function changeParagraphs(segments: readonly Segment[]): Piece[][] {
  const paragraphs: Piece[][] = [[]];
  const current = () => paragraphs[paragraphs.length - 1];
  for (const segment of slideChanges(segments)) {
    const kind: PieceKind = segment.type === "equal" ? "text" : segment.type === "removed" ? "del" : "ins";
    segment.text.split(PARAGRAPH_BREAK).forEach((part, index) => {
      if (index % 2 === 1) {
        if (kind === "del") addPiece(current(), { kind: "text", text: " " });
        else {
          if (kind === "ins") addPiece(current(), { kind: "para" });
          paragraphs.push([]);
        }
        return;
      }
      if (part === "") return;
      if (kind === "text") {
        addPiece(current(), { kind, text: part });
        return;
      }
      const squeeze = (text: string) => (kind === "del" ? text.replace(/\s+/g, " ") : text);
      const lead = part.match(/^\s*/)?.[0] ?? "";
      const rest = part.slice(lead.length);
      const trail = rest.match(/\s*$/)?.[0] ?? "";
      const core = rest.slice(0, rest.length - trail.length);
      if (lead) addPiece(current(), { kind: "text", text: squeeze(lead) });
      if (core) addPiece(current(), { kind, text: squeeze(core) });
      if (trail) addPiece(current(), { kind: "text", text: squeeze(trail) });
    });
  }
  return paragraphs.map(tidy).filter((paragraph) => paragraph.length > 0);
}

// A plain text's paragraphs: parts between blank lines, trimmed, empty ones dropped.
export const textParagraphs = (text: string): string[] =>
  text
    .split(/\n\s*\n/)
    .map((part) => part.trim())
    .filter((part) => part !== "");
