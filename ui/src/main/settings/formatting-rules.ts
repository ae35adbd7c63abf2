// The Formatting section's rules: the formatter's view and its whole-section
// patch, the instruction phrases, and the tone presets.

export type TonePreset = "formal" | "casual" | "veryCasual";
export const TONE_PRESETS: Record<TonePreset, string> = { formal: "Normal", casual: "Casual", veryCasual: "Very Casual" };
export const normalizeTonePreset = (value: unknown): TonePreset =>
  value === "casual" || value === "veryCasual" || value === "formal" ? value : "formal";

export const INSTRUCTION_STARTERS: readonly (readonly [string, string])[] = [
  ["Concise style", "Always use a concise style"],
  ["Professional style", "Always use a professional style"],
  ["British spelling", "Use British spelling"],
  ["No em dashes", "Never use em dashes"],
  ["camelCase SQL", "Format SQL identifiers in camelCase"],
];
export const MAX_INSTRUCTIONS_LENGTH = 200;
export const INSTRUCTIONS_NEAR = MAX_INSTRUCTIONS_LENGTH - 50;

export type FormatterEngine = "standard" | "classic";
export const normalizeEngine = (value: unknown): FormatterEngine => (value === "classic" ? "classic" : "standard");

type Section = Record<string, unknown> | null | undefined;

export interface FormatterViewState {
  enabled: boolean;
  silent: boolean;
  engine: FormatterEngine;
  customInstructions: string;
  customInstructionsShown: boolean;
}

export function formatterViewState(section: Section): FormatterViewState {
  const enabled = section?.autoFormatterEnabled !== false;
  const engine = normalizeEngine(section?.magicFormatterEngine);
  const text = section?.magicFormatterCustomInstructions;
  return {
    enabled,
    silent: section?.magicFormatterSilent === true,
    engine,
    customInstructions: typeof text === "string" ? text : "",
    customInstructionsShown: enabled && engine === "classic",
  };
}

export interface RealtimeTranscriptionPatch {
  enabled: boolean;
  autoFormatterEnabled: boolean;
  magicFormatterSilent: boolean;
  magicFormatterEngine: FormatterEngine;
  magicFormatterCustomInstructions?: string;
}

// The whole section anew from the copy; blank instructions leave their key out.
export function buildRealtimeTranscriptionPatch(section: Section, instructions?: string): RealtimeTranscriptionPatch {
  const stored = section?.magicFormatterCustomInstructions;
  const text = (instructions ?? (typeof stored === "string" ? stored : "")).trim();
  const patch: RealtimeTranscriptionPatch = {
    enabled: section?.enabled !== false,
    autoFormatterEnabled: section?.autoFormatterEnabled !== false,
    magicFormatterSilent: section?.magicFormatterSilent === true,
    magicFormatterEngine: normalizeEngine(section?.magicFormatterEngine),
  };
  if (text) patch.magicFormatterCustomInstructions = text;
  return patch;
}

const sentences = (text: string): string[] =>
  text
    .split(/\.\s+/)
    .map((part) => part.trim())
    .filter((part) => part.length > 0);

// A sentence without its final full stop, for comparing with a phrase.
const bare = (sentence: string): string => sentence.replace(/\.+$/, "").trim();

export const hasInstructionPhrase = (text: string, phrase: string): boolean =>
  sentences(text).some((sentence) => bare(sentence).toLowerCase() === phrase.toLowerCase());

// Removes every sentence that is the phrase, or appends it when there is none.
export function toggleInstructionPhrase(text: string, phrase: string): string {
  const parts = sentences(text).map(bare).filter((part) => part.length > 0);
  const present = parts.some((part) => part.toLowerCase() === phrase.toLowerCase());
  const kept = present ? parts.filter((part) => part.toLowerCase() !== phrase.toLowerCase()) : [...parts, phrase];
  return kept.length ? `${kept.join(". ")}.` : "";
}

export function instructionsCount(length: number): { text: string; near: boolean; full: boolean } {
  return {
    text: `${length} / ${MAX_INSTRUCTIONS_LENGTH}`,
    near: length > INSTRUCTIONS_NEAR,
    full: length >= MAX_INSTRUCTIONS_LENGTH,
  };
}
