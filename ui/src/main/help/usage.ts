// How recently a spoken command was used, from the local history.
import { localDate } from "../../shared/formats";

export interface CommandUse {
  aiMode?: unknown;
  ts?: unknown;
}

const DAY_MS = 86_400_000;
const midnight = (at: Date): number => new Date(at.getFullYear(), at.getMonth(), at.getDate()).getTime();

export function commandUsageLine(
  command: "rewrite" | "reply",
  entries: readonly unknown[],
  historyDisabled: boolean,
  now: Date = new Date(),
  locales?: string | string[],
): string {
  if (historyDisabled) return "";
  let latest: number | null = null;
  for (const entry of entries) {
    if (!entry || typeof entry !== "object") continue;
    const { aiMode, ts } = entry as CommandUse;
    if (typeof aiMode !== "string" || aiMode.trim().toLowerCase() !== command) continue;
    if (typeof ts !== "number" || !Number.isFinite(ts)) continue;
    if (latest === null || ts > latest) latest = ts;
  }
  if (latest === null) return "Not tried yet";
  const then = new Date(latest);
  const days = Math.round((midnight(now) - midnight(then)) / DAY_MS);
  if (days <= 0) return "Last used today";
  if (days === 1) return "Last used yesterday";
  return `Last used ${localDate(then.getTime(), { month: "short", day: "numeric" }, locales)}`;
}
