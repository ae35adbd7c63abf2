// The statistics reply as the Activity page reads it, the periods, the figures'
// texts and the limit of manual refreshes. Pure functions only.
import { usNumber } from "../../shared/formats";

export interface DailyActivity {
  date: string;
  words: number;
  wpm: number;
  timeSaved: number;
}

export interface ComparisonEntry {
  percentile: number;
  topPercent: number;
}

export interface UsageStats {
  timeSaved: number;
  totalRequests: number;
  avgWordsPerMinute: number;
  totalWordsSpoken: number;
  dailyActivity: DailyActivity[];
  comparison: { wpm?: unknown; timeSaved?: unknown } | null;
}

// A finite, non-negative number, numeric texts included; anything else is 0.
export function readCount(value: unknown): number {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof number === "number" && Number.isFinite(number) && number >= 0 ? number : 0;
}

const isRecord = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === "object" && !Array.isArray(value);

// One record per day, a later record of a date replacing an earlier one.
export function readDailyActivity(raw: unknown): DailyActivity[] {
  if (!Array.isArray(raw)) return [];
  const byDate = new Map<string, DailyActivity>();
  for (const record of raw) {
    if (!isRecord(record) || typeof record.date !== "string" || record.date === "") continue;
    const saved = [record.timeSaved, record.count, record.value, record.requests].find((v) => v !== undefined && v !== null);
    byDate.set(record.date, { date: record.date, words: readCount(record.words), wpm: readCount(record.wpm), timeSaved: readCount(saved) });
  }
  return [...byDate.values()];
}

export function readUsageStats(raw: unknown): UsageStats {
  const record = isRecord(raw) ? raw : {};
  return {
    timeSaved: readCount(record.timeSaved),
    totalRequests: readCount(record.totalRequests),
    avgWordsPerMinute: readCount(record.avgWordsPerMinute),
    totalWordsSpoken: readCount(record.totalWordsSpoken),
    dailyActivity: readDailyActivity(record.dailyActivity),
    comparison: isRecord(record.comparison) ? record.comparison : null,
  };
}

export function formatDuration(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  if (s < 60) return `${Math.round(s)}s`;
  if (s < 3600) {
    const minutes = Math.floor(s / 60);
    const rest = Math.round(s - minutes * 60);
    return rest > 0 ? `${minutes}m ${rest}s` : `${minutes}m`;
  }
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s - hours * 3600) / 60);
  return minutes > 0 ? `${hours}h ${minutes}m` : `${hours}h`;
}

// The headline's parts: digits and a unit letter each (3h 20m → [3, h], [20, m]).
export const durationParts = (text: string): { digits: string; unit: string }[] =>
  text.split(" ").map((part) => ({ digits: part.slice(0, -1), unit: part.slice(-1) }));

export const WORKDAY_SECONDS = 28_800;

// Workdays reclaimed with one decimal and no trailing ".0"; null below a tenth of a day.
export function workdaysText(timeSaved: number): string | null {
  const days = timeSaved / WORKDAY_SECONDS;
  if (!(days >= 0.1)) return null;
  const rounded = Math.round(days * 10) / 10;
  return String(Math.max(0, rounded));
}

export const groupedNumber = (value: number): string => usNumber(Math.round(Number.isFinite(value) ? value : 0));

const rankOf = (raw: unknown): number | null => {
  if (!isRecord(raw)) return null;
  const { percentile, topPercent } = raw;
  if (typeof percentile !== "number" || !Number.isFinite(percentile)) return null;
  if (typeof topPercent !== "number" || !Number.isFinite(topPercent)) return null;
  const rank = Math.min(100, Math.max(1, Math.round(topPercent)));
  return rank > 20 ? null : rank;
};

// The bold chips of the comparison sentence, speaking speed first.
export function comparisonChips(comparison: UsageStats["comparison"]): string[] {
  if (!comparison) return [];
  const chips: string[] = [];
  const wpm = rankOf(comparison.wpm);
  if (wpm !== null) chips.push(`Top ${wpm}% speaking speed`);
  const saved = rankOf(comparison.timeSaved);
  if (saved !== null) chips.push(`Top ${saved}% time saved`);
  return chips;
}

// --- Periods ---------------------------------------------------------------------------

export const DEFAULT_DAYS = 30;

const SHORT_LABELS: Record<number, string> = { 7: "7 days", 30: "30 days", 180: "6 months", 365: "1 year" };

export function getPeriodShortLabel(days: unknown): string {
  if (typeof days !== "number" || !Number.isFinite(days)) return "period";
  return SHORT_LABELS[days] ?? `${days} days`;
}

export const granularityLabel = (days: number): string => (days >= 365 ? "Monthly" : days >= 180 ? "Weekly" : "Daily");
export const calendarMode = (days: number): "month" | "weeks" => (days >= 180 ? "weeks" : "month");

// --- The limit of manual refreshes --------------------------------------------------------

export const REFRESH_WINDOW_MS = 30_000;
export const REFRESH_LIMIT = 5;

// The wait before the next manual refresh; the list keeps only the refreshes still inside the window.
export function refreshCooldownMs(timestamps: number[], now: number): number {
  const kept = timestamps.filter((t) => Number.isFinite(t) && now - t < REFRESH_WINDOW_MS);
  timestamps.splice(0, timestamps.length, ...kept);
  if (kept.length < REFRESH_LIMIT) return 0;
  return Math.max(0, REFRESH_WINDOW_MS - (now - Math.min(...kept)));
}

export const cooldownText = (waitMs: number): string => `Refresh limit reached. Try again in ${Math.max(1, Math.ceil(waitMs / 1000))}s.`;
