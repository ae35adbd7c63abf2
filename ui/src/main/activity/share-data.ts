// What the share cards say: the numbers of the period shown on the Activity
// page turned into the texts of the Receipt, Rings and Story cards, their
// captions and file names. Only numbers, never the user's words. Pure
// functions only.
import { PRODUCT_DOMAIN } from "../external";
import { formatDuration, groupedNumber, WORKDAY_SECONDS, type UsageStats } from "./stats";
import { AVERAGE_TYPING_WPM, capitalized, normalizeTypingWpm } from "./typing";

export const SHARE_STYLES = ["receipt", "rings", "story"] as const;
export type ShareStyle = (typeof SHARE_STYLES)[number];
export const isShareStyle = (value: unknown): value is ShareStyle => (SHARE_STYLES as readonly unknown[]).includes(value);

export const OUTER_RING = 527.8;
export const INNER_RING = 383.3;

export interface ShareData {
  title: string;
  sub: string;
  range: string;
  words: string;
  dictations: string;
  wpm: string;
  receipt: { meta: string; typing: string; speaking: string; total: string; workdaysNote: string; code: string };
  rings: { center: string; unit: string; headline: string; line: string; outerDash: string; innerDash: string };
  story: { figure: string; tail: string; tailEm: string; stats: { n: string; l: string }[] };
  captions: Record<ShareStyle, string>;
  files: Record<ShareStyle, string>;
  fits: Record<ShareStyle, string>;
}

export interface ShareInput {
  stats: Pick<UsageStats, "timeSaved" | "totalRequests" | "avgWordsPerMinute" | "totalWordsSpoken" | "comparison">;
  days: number;
  now: Date;
  typingWpm: unknown;
  streak: number;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const FULL_MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const FITS: Record<ShareStyle, string> = {
  receipt: "Portrait 4:5, for feeds",
  rings: "Square 1:1, for feeds",
  story: "Tall 9:16, for Stories",
};

const positive = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);
const pad = (n: number, width = 2) => String(n).padStart(width, "0");

interface Period {
  phrase: string;
  noun: string;
  subStart: string;
  tag: string;
}

function periodOf(days: number, now: Date): Period {
  switch (days) {
    case 7:
      return { phrase: "this week", noun: "week", subStart: "Last 7 days", tag: "week" };
    case 30:
      return { phrase: "this month", noun: "month", subStart: "Last 30 days", tag: MONTHS[now.getMonth()].toLowerCase() };
    case 180:
      return { phrase: "in 6 months", noun: "6 months", subStart: "Last 6 months", tag: "6mo" };
    case 365:
      return { phrase: "this year", noun: "year", subStart: "Last year", tag: "year" };
    default:
      return { phrase: `in ${days} days`, noun: `${days} days`, subStart: `Last ${days} days`, tag: `${days}d` };
  }
}

// One decimal, none when whole: 0.8, 1, 2.5.
export const workdaysLabel = (workdays: number): string => String(Math.round(workdays * 10) / 10);

export function timeInWords(seconds: number): string {
  if (seconds >= 5400) return `${Math.round(seconds / 3600)} hours`;
  if (seconds >= 3300) return "1 hour";
  if (seconds < 60) return "under a minute";
  const minutes = Math.round(seconds / 60);
  return `${minutes} ${minutes === 1 ? "minute" : "minutes"}`;
}

// Whole minutes as the receipt writes them: 5H 07M.
export const receiptTime = (minutes: number): string => `${Math.floor(minutes / 60)}H ${pad(minutes % 60)}M`;

export const receiptDate = (day: Date, withYear: boolean): string =>
  `${MONTHS[day.getMonth()].toUpperCase()} ${pad(day.getDate())}${withYear ? `, ${day.getFullYear()}` : ""}`;

export function cardRange(start: Date, end: Date): string {
  const day = (d: Date) => `${MONTHS[d.getMonth()]} ${d.getDate()}`;
  if (start.getFullYear() !== end.getFullYear()) return `${day(start)}, ${start.getFullYear()} – ${day(end)}, ${end.getFullYear()}`;
  if (start.getMonth() === end.getMonth()) return `${day(start)} – ${end.getDate()}, ${end.getFullYear()}`;
  return `${day(start)} – ${day(end)}, ${end.getFullYear()}`;
}

// The filled length of a ring and its circumference, for stroke-dasharray.
export const ringDash = (fraction: number, circumference: number): string => `${(fraction * circumference).toFixed(1)} ${circumference}`;

export function composeShareData({ stats, days, now, typingWpm, streak }: ShareInput): ShareData {
  const W = positive(stats.totalWordsSpoken);
  const R = positive(stats.totalRequests);
  const S = Math.round(positive(stats.avgWordsPerMinute));
  const T = positive(stats.timeSaved);
  const U = normalizeTypingWpm(typingWpm) ?? AVERAGE_TYPING_WPM;
  const D = T / WORKDAY_SECONDS;
  const period = periodOf(days, now);

  const speaking = S > 0 ? Math.round(W / S) : 0;
  const typing = Math.round(W / U);
  const saved = Math.max(0, typing - speaking);
  const receiptWorkdays = (saved * 60) / WORKDAY_SECONDS;
  const Q = S >= 2 * U ? Math.round(S / U) : 0;
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - (days - 1));

  const chips: string[] = [];
  const wpmRank = (stats.comparison?.wpm as { topPercent?: unknown } | undefined)?.topPercent;
  if (typeof wpmRank === "number" && wpmRank > 0 && wpmRank <= 50) chips.push(`Top ${Math.max(1, Math.round(wpmRank))}% speaking speed`);
  if (streak >= 3) chips.push(`${streak}-day streak`);

  const words = groupedNumber(W);
  const dictations = groupedNumber(R);
  const label = workdaysLabel(D);
  const plural = (text: string) => (text === "1" ? "workday" : "workdays");
  const faster = Q >= 2;

  const stories: { n: string; l: string }[] = [
    { n: formatDuration(T), l: `saved ${period.phrase}` },
    { n: words, l: "words spoken" },
    faster ? { n: String(S), l: "words a minute" } : { n: dictations, l: "dictations" },
  ];
  if (streak >= 2) stories.push({ n: String(streak), l: "day streak" });

  const signed = (text: string) => `${text} ${PRODUCT_DOMAIN}`;
  return {
    title: `Share your ${period.noun}`,
    sub: `${period.subStart} · ${FULL_MONTHS[now.getMonth()]} ${now.getFullYear()}`,
    range: cardRange(start, now),
    words,
    dictations,
    wpm: String(S),
    receipt: {
      meta: `${receiptDate(start, start.getFullYear() !== now.getFullYear())} - ${receiptDate(now, true)}`,
      typing: receiptTime(typing),
      speaking: `\u2212${receiptTime(speaking)}`,
      total: receiptTime(saved),
      workdaysNote: receiptWorkdays >= 0.1 ? `≈ ${workdaysLabel(receiptWorkdays)} WORKDAYS RECLAIMED` : "",
      code: `${pad(now.getMonth() + 1)}${pad(now.getDate())} · ${now.getFullYear()} · ${pad(S, 4)}`,
    },
    rings: {
      center: D >= 0.1 ? label : `${Math.round(T / 60)}m`,
      unit: D >= 0.1 ? plural(label) : "saved",
      headline: `${capitalized(timeInWords(T))} back.`,
      line: [...(S > 0 ? [`${S} WPM`] : []), ...chips].join(" · "),
      outerDash: ringDash(Math.min(1, D), OUTER_RING),
      innerDash: ringDash(Math.min(1, Math.max(0, D - 1)), INNER_RING),
    },
    story: {
      figure: faster ? `${Q}×` : String(S),
      tail: faster ? "faster than I" : "words a",
      tailEm: faster ? "type." : "minute.",
      stats: stories,
    },
    captions: {
      receipt: signed(`Proof I barely typed ${period.phrase}: ${words} words by voice, ${timeInWords(saved * 60)} saved.`),
      rings: signed(
        D >= 0.5
          ? `Got ${label} ${plural(label)} back ${period.phrase}, just from talking instead of typing.`
          : `Got ${timeInWords(T)} back ${period.phrase}, just from talking instead of typing.`,
      ),
      story: signed(
        faster
          ? `I talk ${Q}x faster than I type. ${S} words a minute, straight into any app.`
          : `${words} words ${period.phrase} without touching the keyboard, straight into any app.`,
      ),
    },
    files: {
      receipt: `orvane-receipt-${period.tag}.png`,
      rings: `orvane-rings-${period.tag}.png`,
      story: `orvane-story-${period.tag}.png`,
    },
    fits: { ...FITS },
  };
}

// The network's post page with the caption filled in.
export function networkPostUrl(network: "x" | "linkedin", caption: string): string {
  const text = encodeURIComponent(caption);
  return network === "x" ? `https://x.com/intent/post?text=${text}` : `https://www.linkedin.com/feed/?shareActive=true&text=${text}`;
}

// The name a saved file went by: the last part of the path written, else the name asked for.
export function savedFileName(path: unknown, requested: string): string {
  if (typeof path !== "string" || path === "") return requested;
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] || requested;
}
