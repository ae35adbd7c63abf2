// The Languages section's rules: declared and forced languages, the status
// line, the picker's suggestions and the spelling choices.
import type { UserSettings } from "../../bridge/commands";
import { LANGUAGE_NAMES } from "./language-names";

export const SUGGESTED_LANGUAGES = ["en", "es", "fr", "de", "it", "pt", "nl", "pl", "ru", "tr", "zh", "ja", "ko", "hi", "ar"];
export const MAX_DECLARED_LANGUAGES = 5;
const MAX_SUGGESTIONS = 12;
const MAX_MATCHES = 60;

export const SPELLING_VARIANTS: readonly (readonly [string, readonly (readonly [string, string])[]])[] = [
  ["en", [["en-US", "American"], ["en-GB", "British"], ["en-AU", "Australian"], ["en-CA", "Canadian"]]],
  ["zh", [["zh-Hans", "Simplified"], ["zh-Hant-TW", "Traditional (Taiwan)"], ["zh-Hant-HK", "Traditional (Hong Kong)"]]],
  ["yue", [["yue-Hans", "Simplified"], ["yue-Hant", "Traditional"]]],
  ["pt", [["pt-BR", "Brazilian"], ["pt-PT", "European"]]],
  ["de", [["de-CH", "Swiss"]]],
  ["sr", [["sr-Cyrl", "Cyrillic"], ["sr-Latn", "Latin"]]],
];
export const NO_SPELLING_PREFERENCE = "No preference";

const NAMES = new Map(LANGUAGE_NAMES);
export const languageName = (code: string): string => NAMES.get(code) ?? code;

export interface LanguageView {
  declared: string[];
  forced: string | null;
  keyboardActive: boolean;
  keyboardLanguage: string;
}

export function languageView(user: UserSettings | null | undefined, keyboardLanguage: string): LanguageView {
  const favourites = Array.isArray(user?.favoriteLanguages) ? user.favoriteLanguages : [];
  const language = user?.language;
  return {
    declared: favourites.filter((code): code is string => typeof code === "string" && code !== "auto"),
    forced: typeof language === "string" && language !== "auto" && language !== "keyboard" ? language : null,
    keyboardActive: language === "keyboard",
    keyboardLanguage,
  };
}

// A forced language is locked only when it is declared beside at least one other.
export const lockedLanguage = (view: LanguageView): string | null =>
  view.forced && view.declared.length >= 2 && view.declared.includes(view.forced) ? view.forced : null;

// "French, German & Italian".
export function joinLanguageNames(codes: string[]): string {
  const names = codes.map(languageName);
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} & ${names[names.length - 1]}`;
}

export function languageStatusText(view: LanguageView): { bold: string; rest: string; empty: boolean } {
  const count = view.declared.length;
  const full = count >= MAX_DECLARED_LANGUAGES ? " Remove one to add another." : "";
  if (view.keyboardActive) {
    if (view.keyboardLanguage)
      return {
        bold: `Following your keyboard, currently ${languageName(view.keyboardLanguage)}.`,
        rest: " Switches automatically as you change layouts.",
        empty: false,
      };
    return {
      bold: "Following your keyboard layout.",
      rest: " No supported layout language detected right now. The languages above are used until you switch.",
      empty: false,
    };
  }
  if (count === 0)
    return {
      bold: "Detecting every language automatically.",
      rest: " Add the languages you speak to sharpen accuracy and avoid wrong-language transcripts.",
      empty: true,
    };
  if (count === 1)
    return {
      bold: `Locked to ${languageName(view.declared[0])} for the most accurate transcripts.`,
      rest: " Add another and Orvane switches between them automatically.",
      empty: false,
    };
  const locked = lockedLanguage(view);
  const list = joinLanguageNames(view.declared);
  if (locked)
    return {
      bold: `Locked to ${languageName(locked)} from the tray menu.`,
      rest: ` Pick Automatic there to auto-detect between ${list} again.${full}`,
      empty: false,
    };
  return { bold: `Auto-detecting between ${list}.`, rest: ` Anything else is double-checked before it's typed.${full}`, empty: false };
}

export const forcedChipTitle = (code: string): string =>
  `Locked to ${languageName(code)} from the tray menu. Pick Automatic there to auto-detect again.`;

// The picker's offer for a query: the suggestions when it is empty, else the matches in table order.
export function languageSuggestions(query: string, declared: string[]): { heading: string | null; codes: string[]; empty: string } {
  const q = query.trim().toLowerCase();
  if (!q) {
    return {
      heading: "Suggested",
      codes: SUGGESTED_LANGUAGES.filter((code) => !declared.includes(code)).slice(0, MAX_SUGGESTIONS),
      empty: "Every suggestion is already added.",
    };
  }
  const codes = LANGUAGE_NAMES.filter(
    ([code, name]) => code !== "auto" && !declared.includes(code) && (name.toLowerCase().includes(q) || code.toLowerCase().includes(q)),
  )
    .map(([code]) => code)
    .slice(0, MAX_MATCHES);
  return { heading: null, codes, empty: "No languages match. Try the English name or the two-letter code." };
}

// The list set_favorite_languages is sent: no blanks, no "auto", no repeats, at most five.
export function cleanDeclaredList(list: unknown[]): string[] {
  const kept: string[] = [];
  for (const item of list) {
    if (typeof item !== "string" || item === "" || item === "auto" || kept.includes(item)) continue;
    kept.push(item);
  }
  return kept.slice(0, MAX_DECLARED_LANGUAGES);
}

// The declared list with a forced language folded in, or null when nothing is to be done.
export function migratedDeclaredList(user: UserSettings | null | undefined): string[] | null {
  const view = languageView(user, "");
  if (!view.forced || view.declared.includes(view.forced) || view.declared.length >= MAX_DECLARED_LANGUAGES) return null;
  return [...view.declared, view.forced];
}

// The stored spelling map, text values only.
export function storedSpelling(user: UserSettings | null | undefined): Record<string, string> {
  const map: Record<string, string> = {};
  const stored = user?.spelling;
  if (stored && typeof stored === "object" && !Array.isArray(stored))
    for (const [code, tag] of Object.entries(stored as Record<string, unknown>)) if (typeof tag === "string") map[code] = tag;
  return map;
}

// The tag a language's select shows: the stored one when it is one of its variants, else none.
export function shownSpelling(user: UserSettings | null | undefined, code: string): string {
  const tag = storedSpelling(user)[code] ?? "";
  const variants = SPELLING_VARIANTS.find(([language]) => language === code)?.[1] ?? [];
  return variants.some(([variant]) => variant === tag) ? tag : "";
}

export function changedSpelling(user: UserSettings | null | undefined, code: string, tag: string): Record<string, string> {
  const map = storedSpelling(user);
  if (tag) map[code] = tag;
  else delete map[code];
  return map;
}
