// The series behind the Activity page's four charts, built from the daily
// records, the period and today's local date: time saved per day, week or
// month, the speaking pace, the consistency calendar and the weekday averages.
// Pure functions only.
import { formatDuration, type DailyActivity } from "./stats";

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const DAY_MS = 86_400_000;

const pad = (n: number) => String(n).padStart(2, "0");
export const dateKey = (day: Date): string => `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
export const startOfDay = (moment: Date): Date => new Date(moment.getFullYear(), moment.getMonth(), moment.getDate());
const addDays = (day: Date, n: number): Date => new Date(day.getFullYear(), day.getMonth(), day.getDate() + n);
export const dayLabel = (day: Date): string => `${MONTHS[day.getMonth()]} ${day.getDate()}`;
export const monthLabel = (day: Date): string => `${MONTHS[day.getMonth()]} ${day.getFullYear()}`;
const fromKey = (key: string): Date => {
  const [y, m, d] = key.split("-").map(Number);
  return new Date(y, m - 1, d);
};
// Calendar days between two local dates, counted across changes of the clock.
const daysBetween = (a: Date, b: Date): number => Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / DAY_MS);

// Today and the days - 1 days before it, oldest first.
export function lastDays(days: number, today: Date): Date[] {
  const count = Math.max(1, Math.floor(days));
  return Array.from({ length: count }, (_, i) => addDays(today, i - (count - 1)));
}

const valuesByDate = (records: readonly DailyActivity[], field: keyof Omit<DailyActivity, "date">): Map<string, number> =>
  new Map(records.map((record) => [record.date, record[field]]));

// --- Time saved --------------------------------------------------------------------------

export interface Coverage {
  firstDataDate: string | null;
  actualDataDays: number;
  requestedDays: number;
}

export interface RangeLabels {
  startLabel: string;
  endLabel: string;
  granularityLabel: string;
}

export function periodRangeLabels(days: number, coverage: Coverage | null, today: Date): RangeLabels {
  const partial = !!coverage?.firstDataDate && coverage.actualDataDays < days;
  const rangeStart = addDays(today, -(days - 1));
  if (days >= 365) {
    const start = partial ? fromKey(coverage?.firstDataDate as string) : new Date(today.getFullYear(), today.getMonth() - 11, 1);
    return { startLabel: monthLabel(start), endLabel: monthLabel(today), granularityLabel: "Monthly" };
  }
  const start = partial ? fromKey(coverage?.firstDataDate as string) : rangeStart;
  return { startLabel: dayLabel(start), endLabel: "Today", granularityLabel: days >= 180 ? "Weekly" : "Daily" };
}

export interface TimeSavedSeries {
  points: { value: number; label: string }[];
  hasTimeSavedData: boolean;
  coverage: Coverage;
  labels: RangeLabels;
  yAxisLabels: { top: string; middle: string; bottom: string };
  scaleMaxSeconds: number;
}

const hoursOrMinutes = (seconds: number): string => (seconds >= 3600 ? `${seconds / 3600}h` : `${Math.round(seconds / 60)}m`);

export function buildTimeSavedSeries(records: readonly DailyActivity[], days: number, today: Date): TimeSavedSeries {
  const values = valuesByDate(records, "timeSaved");
  const first = [...values].filter(([, v]) => v > 0).map(([date]) => date).sort()[0] ?? null;
  if (first === null) {
    const coverage = { firstDataDate: null, actualDataDays: 0, requestedDays: days };
    return {
      points: [],
      hasTimeSavedData: false,
      coverage,
      labels: periodRangeLabels(days, coverage, today),
      yAxisLabels: { top: "-", middle: "-", bottom: "0" },
      scaleMaxSeconds: 0,
    };
  }
  const spanned = daysBetween(fromKey(first), today) + 1;
  const actualDataDays = Math.max(1, Math.min(days, spanned));
  const daily = lastDays(actualDataDays, today).map((day) => ({ day, value: values.get(dateKey(day)) ?? 0 }));
  let points: { value: number; label: string }[];
  if (days >= 365) {
    const months = Math.min(12, Math.max(1, Math.ceil(spanned / 30) + 1));
    points = Array.from({ length: months }, (_, i) => {
      const month = new Date(today.getFullYear(), today.getMonth() - (months - 1 - i), 1);
      const value = daily
        .filter(({ day }) => day.getFullYear() === month.getFullYear() && day.getMonth() === month.getMonth())
        .reduce((sum, { value: v }) => sum + v, 0);
      return { value, label: monthLabel(month) };
    });
  } else if (days >= 180) {
    points = [];
    for (let i = 0; i < daily.length; i += 7) {
      const block = daily.slice(i, i + 7);
      points.push({
        value: block.reduce((sum, { value }) => sum + value, 0),
        label: `${dayLabel(block[0].day)} - ${dayLabel(block[block.length - 1].day)}`,
      });
    }
  } else points = daily.map(({ day, value }) => ({ value, label: dayLabel(day) }));
  const largest = Math.max(1, ...points.map((p) => p.value));
  const hours = largest <= 1800 ? 0.5 : largest <= 3600 ? 1 : Math.ceil(largest / 3600);
  const scale = hours * 3600;
  const coverage = { firstDataDate: first, actualDataDays, requestedDays: days };
  return {
    points,
    hasTimeSavedData: true,
    coverage,
    labels: periodRangeLabels(days, coverage, today),
    yAxisLabels: { top: hoursOrMinutes(scale), middle: hoursOrMinutes(scale / 2), bottom: "0" },
    scaleMaxSeconds: scale,
  };
}

export const timeSavedTip = (point: { value: number; label: string }): string =>
  point.value > 0 ? `${point.label} · ${formatDuration(point.value)} saved` : `${point.label} · No dictation`;

// --- Pace ----------------------------------------------------------------------------------

export interface PaceSeries {
  points: { label: string; wpm: number }[];
  startLabel: string;
  endLabel: string;
  hasWpmData: boolean;
}

const averageOfNonZero = (values: number[]): number => {
  const used = values.filter((v) => v > 0);
  return used.length === 0 ? 0 : Math.round(used.reduce((a, b) => a + b, 0) / used.length);
};

export function buildPaceSeries(records: readonly DailyActivity[], days: number, today: Date): PaceSeries {
  const values = valuesByDate(records, "wpm");
  const all = lastDays(days, today).map((day) => ({ day, wpm: values.get(dateKey(day)) ?? 0 }));
  const firstIndex = all.findIndex((d) => d.wpm > 0);
  const hasWpmData = firstIndex !== -1;
  const kept = hasWpmData ? all.slice(firstIndex) : all;
  let points: { label: string; wpm: number }[];
  if (days >= 365) {
    const months = new Map<string, { month: Date; values: number[] }>();
    for (const { day, wpm } of kept) {
      const key = `${day.getFullYear()}-${day.getMonth()}`;
      const month = months.get(key) ?? { month: day, values: [] };
      month.values.push(wpm);
      months.set(key, month);
    }
    points = [...months.values()].map(({ month, values: v }) => ({ label: monthLabel(month), wpm: averageOfNonZero(v) }));
  } else if (days >= 180) {
    points = [];
    for (let i = 0; i < kept.length; i += 7) {
      const block = kept.slice(i, i + 7);
      points.push({
        label: `${dayLabel(block[0].day)} - ${dayLabel(block[block.length - 1].day)}`,
        wpm: averageOfNonZero(block.map((d) => d.wpm)),
      });
    }
  } else points = kept.map(({ day, wpm }) => ({ label: dayLabel(day), wpm: Math.round(wpm) }));
  const start = hasWpmData ? all[firstIndex].day : all[0].day;
  return {
    points,
    startLabel: days >= 365 ? monthLabel(start) : dayLabel(start),
    endLabel: days >= 365 ? monthLabel(today) : "Today",
    hasWpmData,
  };
}

// The pace chart's axis: from 0 to a round ten at least 5 above the highest value, at least 20.
export function paceScaleMax(values: readonly number[]): number {
  const largest = Math.max(1, ...values);
  return Math.max(20, Math.ceil((largest + 5) / 10) * 10);
}

export const paceTip = (point: { label: string; wpm: number }): string =>
  point.wpm > 0 ? `${point.label} · ${Math.round(point.wpm)} WPM` : `${point.label} · No dictation`;

// --- Consistency calendar ----------------------------------------------------------------------

export interface CalendarCell {
  key: string;
  label: string;
  words: number;
  level: number;
  isToday: boolean;
  col: number;
  row: number;
}

export interface ActivityCalendar {
  mode: "month" | "weeks";
  cells: CalendarCell[];
  dowHeader: string[];
  rowCount: number;
  colCount: number;
  highlights: { streakDays: number; activeDays: number; rangeDays: number; bestDay: { label: string; words: number } | null };
  hasData: boolean;
}

export const WEEKDAY_LETTERS = ["M", "T", "W", "T", "F", "S", "S"];
const mondayIndex = (day: Date): number => (day.getDay() + 6) % 7;

export function calendarLevel(words: number, largest: number): number {
  if (words <= 0 || largest <= 0) return 0;
  return Math.min(4, Math.max(1, Math.ceil((4 * words) / largest)));
}

export function buildActivityCalendar(records: readonly DailyActivity[], days: number, today: Date): ActivityCalendar {
  const values = valuesByDate(records, "words");
  const range = lastDays(days, today);
  const offset = mondayIndex(range[0]);
  const words = range.map((day) => values.get(dateKey(day)) ?? 0);
  const largest = Math.max(0, ...words);
  const mode = days >= 180 ? "weeks" : "month";
  const weeks = Math.floor((range.length - 1 + offset) / 7) + 1;
  const cells = range.map((day, i) => {
    const week = Math.floor((i + offset) / 7);
    const weekday = mondayIndex(day);
    return {
      key: dateKey(day),
      label: dayLabel(day),
      words: words[i],
      level: calendarLevel(words[i], largest),
      isToday: i === range.length - 1,
      col: mode === "weeks" ? week : weekday,
      row: mode === "weeks" ? weekday : week,
    };
  });
  let streak = 0;
  for (let i = words[words.length - 1] > 0 ? words.length - 1 : words.length - 2; i >= 0 && words[i] > 0; i--) streak++;
  const bestIndex = largest > 0 ? words.indexOf(largest) : -1;
  const activeDays = words.filter((w) => w > 0).length;
  return {
    mode,
    cells,
    dowHeader: WEEKDAY_LETTERS,
    rowCount: mode === "weeks" ? 7 : weeks,
    colCount: mode === "weeks" ? weeks : 7,
    highlights: {
      streakDays: streak,
      activeDays,
      rangeDays: days,
      bestDay: bestIndex === -1 ? null : { label: cells[bestIndex].label, words: largest },
    },
    hasData: activeDays > 0,
  };
}

// --- Weekdays ------------------------------------------------------------------------------------

export const WEEKDAY_PLURALS = ["Mondays", "Tuesdays", "Wednesdays", "Thursdays", "Fridays", "Saturdays", "Sundays"];

export interface WeekdaySeries {
  points: { letter: string; label: string; avgWords: number }[];
  hasData: boolean;
  peak: { label: string; avgWords: number } | null;
  scaleMax: number;
  yLabels: { top: string; middle: string; bottom: string };
}

const thousands = (value: number): string =>
  value >= 1000 ? `${Number((value / 1000).toFixed(2))}k` : String(Math.round(value));

export function buildWeekdaySeries(records: readonly DailyActivity[], days: number, today: Date): WeekdaySeries {
  const values = valuesByDate(records, "words");
  const sums = new Array(7).fill(0);
  const counts = new Array(7).fill(0);
  for (const day of lastDays(days, today)) {
    const index = mondayIndex(day);
    sums[index] += values.get(dateKey(day)) ?? 0;
    counts[index]++;
  }
  const points = WEEKDAY_PLURALS.map((label, i) => ({
    letter: WEEKDAY_LETTERS[i],
    label,
    avgWords: counts[i] === 0 ? 0 : Math.round(sums[i] / counts[i]),
  }));
  const hasData = sums.some((s) => s > 0);
  const largest = Math.max(...points.map((p) => p.avgWords));
  const peakPoint = points.find((p) => p.avgWords === largest);
  const step = largest <= 1000 ? 100 : largest <= 2500 ? 250 : largest <= 5000 ? 500 : 1000;
  const scaleMax = Math.max(step, Math.ceil(largest / step) * step);
  return {
    points,
    hasData,
    peak: hasData && peakPoint ? { label: peakPoint.label, avgWords: peakPoint.avgWords } : null,
    scaleMax,
    yLabels: { top: thousands(scaleMax), middle: thousands(scaleMax / 2), bottom: "0" },
  };
}

// --- Curves ---------------------------------------------------------------------------------------

const fixed = (n: number): string => n.toFixed(1);

// A monotone cubic through the points, written as Bézier segments.
export function monotoneCurvePath(points: readonly { x: number; y: number }[]): string {
  if (points.length === 0) return "";
  if (points.length === 1) return `M${fixed(points[0].x)},${fixed(points[0].y)}`;
  const n = points.length;
  const h: number[] = [];
  const slope: number[] = [];
  for (let k = 0; k < n - 1; k++) {
    h.push(points[k + 1].x - points[k].x);
    slope.push(h[k] === 0 ? 0 : (points[k + 1].y - points[k].y) / h[k]);
  }
  const tangent = points.map((_, k) => {
    if (k === 0) return slope[0];
    if (k === n - 1) return slope[n - 2];
    const a = slope[k - 1];
    const b = slope[k];
    if (a * b <= 0) return 0;
    return (3 * (h[k - 1] + h[k])) / ((h[k - 1] + 2 * h[k]) / a + (2 * h[k - 1] + h[k]) / b);
  });
  let path = `M${fixed(points[0].x)},${fixed(points[0].y)}`;
  for (let k = 0; k < n - 1; k++) {
    const third = h[k] / 3;
    const p = points[k];
    const q = points[k + 1];
    path += `C${fixed(p.x + third)},${fixed(p.y + third * tangent[k])},${fixed(q.x - third)},${fixed(q.y - third * tangent[k + 1])},${fixed(q.x)},${fixed(q.y)}`;
  }
  return path;
}
