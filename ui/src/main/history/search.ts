// Searching the takes and naming their days and moments, in the web view's locale.
import { modeLabel, type HistoryEntry } from "./entry";
import { localDate } from "../../shared/formats";

const DAY_MS = 86_400_000;
const WEEK_DAYS = 7;

export interface HistoryMatch {
  entry: HistoryEntry;
  index: number;
  selected: boolean;
  time: string;
  modeMark: string | null;
  group: string;
  edited: boolean;
}

const midnight = (ts: number): number => {
  const day = new Date(ts);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
};

const daysBack = (ts: number, now: number): number => Math.round((midnight(now) - midnight(ts)) / DAY_MS);
const sameYear = (ts: number, now: number): boolean => new Date(ts).getFullYear() === new Date(now).getFullYear();

export const clockTime = (ts: number): string =>
  localDate(ts, { hour: "numeric", minute: "2-digit", hour12: true });

export function dayGroupLabel(ts: number, now: number = Date.now()): string {
  const days = daysBack(ts, now);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  const options: Intl.DateTimeFormatOptions = { month: "short", day: "2-digit" };
  if (!sameYear(ts, now)) options.year = "numeric";
  return localDate(ts, options);
}

export function dayHeading(ts: number, now: number = Date.now()): string {
  const days = daysBack(ts, now);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < WEEK_DAYS) return localDate(ts, { weekday: "long" });
  const options: Intl.DateTimeFormatOptions = { month: "long", day: "numeric" };
  if (!sameYear(ts, now)) options.year = "numeric";
  return localDate(ts, options);
}

export const takeTitle = (ts: number, now: number = Date.now()): string => `${dayHeading(ts, now)} at ${clockTime(ts)}`;

export const formatTakeMoment = (ts: number): string =>
  localDate(ts, { month: "short", day: "2-digit", hour: "numeric", minute: "2-digit", hour12: true });

function haystacks(entry: HistoryEntry): string[] {
  const texts = [entry.text, entry.originalTranscription, entry.editedFrom ?? ""].filter((text) => text !== "");
  if (entry.aiMode) {
    texts.push(entry.aiMode);
    const label = modeLabel(entry.aiMode);
    if (label) texts.push(label);
  }
  return texts.map((text) => text.toLowerCase());
}

export function searchHistory(
  list: readonly HistoryEntry[],
  query: string,
  selectedIndex: number | null,
  now: number = Date.now(),
): HistoryMatch[] {
  const needle = query.toLowerCase();
  const matches: HistoryMatch[] = [];
  list.forEach((entry, index) => {
    if (needle !== "" && !haystacks(entry).some((text) => text.includes(needle))) return;
    const label = modeLabel(entry.aiMode);
    matches.push({
      entry,
      index,
      selected: index === selectedIndex,
      time: clockTime(entry.ts),
      modeMark: label === "Rewrite" || label === "Reply" ? label : null,
      group: dayGroupLabel(entry.ts, now),
      edited: entry.editedFrom !== undefined,
    });
  });
  return matches;
}
