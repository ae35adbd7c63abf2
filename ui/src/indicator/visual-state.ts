// The visual states the native side sends, read into typed records; a payload
// of a kind the page does not know reads as null and is ignored.

export const CARD_KINDS = [
  "magicFormatted",
  "insertionFailure",
  "languageConfirm",
  "languageConfirmPending",
  "dictionarySuggestion",
] as const;
export const TAKE_KINDS = ["recording", "thinking", "processing"] as const;

export type CardKind = (typeof CARD_KINDS)[number];
export type TakeKind = (typeof TAKE_KINDS)[number];
export type Kind = "hidden" | TakeKind | CardKind;

export interface FailureAction {
  label: string;
  targetId: string;
}
export interface LanguageCandidate {
  code: string;
  name: string;
}

export type VisualState =
  | { kind: "hidden"; sessionId: string | null }
  | { kind: TakeKind; sessionId: string | null; startedAt: number }
  | { kind: "magicFormatted"; sessionId: string | null; originalText: string; formattedText: string; expanded: boolean }
  | { kind: "insertionFailure"; sessionId: string | null; title: string; body: string; action: FailureAction | null }
  | { kind: "languageConfirm"; sessionId: string | null; candidates: LanguageCandidate[] }
  | { kind: "languageConfirmPending"; sessionId: string | null; languageName: string }
  | { kind: "dictionarySuggestion"; sessionId: string | null; original: string; corrected: string };

type Fields = Record<string, unknown>;
const record = (value: unknown): Fields => (value && typeof value === "object" ? (value as Fields) : {});
const text = (value: unknown): string => (typeof value === "string" ? value : "");

export const isTakeKind = (kind: string): kind is TakeKind => (TAKE_KINDS as readonly string[]).includes(kind);
export const isCardKind = (kind: string): kind is CardKind => (CARD_KINDS as readonly string[]).includes(kind);

function readAction(value: unknown): FailureAction | null {
  if (!value || typeof value !== "object") return null;
  const action = value as Fields;
  return { label: text(action.label), targetId: text(action.targetId) };
}

function readCandidates(value: unknown): LanguageCandidate[] {
  if (!Array.isArray(value)) return [];
  return value.map((entry) => ({ code: text(record(entry).code), name: text(record(entry).name) }));
}

export function readVisualState(raw: unknown): VisualState | null {
  const state = record(raw);
  const kind = state.kind;
  const sessionId = typeof state.sessionId === "string" ? state.sessionId : null;
  const payload = record(state.payload);
  if (typeof kind !== "string") return null;
  if (kind === "hidden") return { kind, sessionId };
  if (isTakeKind(kind)) return { kind, sessionId, startedAt: typeof state.startedAt === "number" ? state.startedAt : Number.NaN };
  switch (kind) {
    case "magicFormatted":
      return {
        kind,
        sessionId,
        originalText: text(payload.originalText),
        formattedText: text(payload.formattedText),
        expanded: payload.diffExpandedByDefault === true,
      };
    case "insertionFailure":
      return { kind, sessionId, title: text(payload.title), body: text(payload.body), action: readAction(payload.action) };
    case "languageConfirm":
      return { kind, sessionId, candidates: readCandidates(payload.candidates) };
    case "languageConfirmPending":
      return { kind, sessionId, languageName: text(state.languageName) };
    case "dictionarySuggestion":
      return { kind, sessionId, original: text(payload.original), corrected: text(payload.corrected) };
    default:
      return null;
  }
}

// The session as the paint acknowledgement returns it: as received, also for `hidden`.
export const receivedSession = (raw: unknown): string | null => {
  const id = record(raw).sessionId;
  return typeof id === "string" ? id : null;
};

// Only a recording that does not follow a pause plays the entrance.
export const playsEntrance = (from: Kind, to: Kind): boolean => to === "recording" && from !== "thinking";

// The timer slot is open in every kind but these.
export const timerSlotOpen = (kind: Kind): boolean => kind !== "thinking" && kind !== "processing" && kind !== "magicFormatted";
