import assert from "node:assert/strict";
import { test } from "node:test";
import { groupedNumber } from "../main/activity/stats";
import { countLine } from "../main/dictionary/entries";
import { commandUsageLine } from "../main/help/usage";
import { clockTime, dayGroupLabel, dayHeading, formatTakeMoment, takeTitle } from "../main/history/search";
import { wordsLabel } from "../main/home/latest-tile";
import { localDate, usNumber } from "./formats";

const NOW = new Date(2026, 11, 17, 15, 30).getTime();
const HOUR_MS = 3_600_000;
const moments = Array.from({ length: 120 }, (_, i) => NOW - i * 7 * HOUR_MS);

// Counts the formatters made and the toLocale…String calls (each makes one) while `run` runs.
function counting(run: () => void): { dates: number; numbers: number; toLocale: number } {
  const counts = { dates: 0, numbers: 0, toLocale: 0 };
  const intl = Intl as unknown as Record<string, unknown>;
  const RealDates = Intl.DateTimeFormat;
  const RealNumbers = Intl.NumberFormat;
  const saved = {
    date: Date.prototype.toLocaleString,
    dateOnly: Date.prototype.toLocaleDateString,
    time: Date.prototype.toLocaleTimeString,
    number: Number.prototype.toLocaleString,
  };
  intl.DateTimeFormat = function (...args: ConstructorParameters<typeof Intl.DateTimeFormat>) {
    counts.dates++;
    return new RealDates(...args);
  };
  intl.NumberFormat = function (...args: ConstructorParameters<typeof Intl.NumberFormat>) {
    counts.numbers++;
    return new RealNumbers(...args);
  };
  const counted = <T extends (...args: never[]) => string>(real: T): T =>
    function (this: unknown, ...args: Parameters<T>) {
      counts.toLocale++;
      return real.apply(this, args);
    } as T;
  Date.prototype.toLocaleString = counted(saved.date);
  Date.prototype.toLocaleDateString = counted(saved.dateOnly);
  Date.prototype.toLocaleTimeString = counted(saved.time);
  Number.prototype.toLocaleString = counted(saved.number);
  try {
    run();
  } finally {
    intl.DateTimeFormat = RealDates;
    intl.NumberFormat = RealNumbers;
    Date.prototype.toLocaleString = saved.date;
    Date.prototype.toLocaleDateString = saved.dateOnly;
    Date.prototype.toLocaleTimeString = saved.time;
    Number.prototype.toLocaleString = saved.number;
  }
  return counts;
}

test("redrawing the takes' times and the counters again and again makes one formatter of each kind", () => {
  const counts = counting(() => {
    for (let redraw = 0; redraw < 5; redraw++) {
      for (const ts of moments) {
        clockTime(ts);
        dayGroupLabel(ts, NOW);
        dayHeading(ts, NOW);
        takeTitle(ts, NOW);
        formatTakeMoment(ts);
        commandUsageLine("rewrite", [{ aiMode: "rewrite", ts }], false, new Date(NOW));
      }
      for (let n = 0; n < 200; n++) {
        groupedNumber(n * 1234.5);
        wordsLabel(n * 1001);
        countLine(n * 1500 + 1, n, true);
      }
    }
  });
  assert.equal(counts.toLocale, 0, "no toLocale…String call, each of which makes a formatter");
  // One for each set of options: the clock, the two day labels each with and without a year, the weekday, the moment, the usage line.
  assert.ok(counts.dates <= 8, `${counts.dates} date formatters`);
  assert.ok(counts.numbers <= 1, `${counts.numbers} number formatters`);
});

test("the kept formatters write what toLocaleString writes", () => {
  const cases: { options: Intl.DateTimeFormatOptions; locales?: string }[] = [
    { options: { hour: "numeric", minute: "2-digit", hour12: true } },
    { options: { month: "short", day: "2-digit" } },
    { options: { month: "long", day: "numeric", year: "numeric" } },
    { options: { weekday: "long" } },
    { options: { month: "short", day: "2-digit", hour: "numeric", minute: "2-digit", hour12: true } },
    { options: { month: "short", day: "numeric" }, locales: "de-DE" },
  ];
  for (const { options, locales } of cases)
    for (const ts of moments.slice(0, 30))
      assert.equal(localDate(ts, options, locales), new Date(ts).toLocaleString(locales, options), JSON.stringify(options));
  for (const n of [0, 7, 999, 1000, 1234567, -4321, 0.5, 12.3456, 1e21])
    assert.equal(usNumber(n), n.toLocaleString("en-US"), String(n));
});
