// Dates and numbers written through formatters kept for the page's life, one
// per locale and set of options. Every new Intl formatter, and every
// toLocale…String call (which makes one), costs the engine a fresh ICU
// formatter of tens of kilobytes that goes only when the collector sweeps it;
// written afresh on every redraw and counter frame, they made the page grow
// take after take.

const dateFormats = new Map<string, Intl.DateTimeFormat>();
let usNumbers: Intl.NumberFormat | null = null;

// `ts` as `new Date(ts).toLocaleString(locales, options)` writes it; `options` name the fields to show.
export function localDate(ts: number, options: Intl.DateTimeFormatOptions, locales?: string | string[]): string {
  const key = JSON.stringify([locales ?? null, options]);
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locales, options);
    dateFormats.set(key, format);
  }
  return format.format(ts);
}

// `n` as `n.toLocaleString("en-US")` writes it: digits grouped by commas.
export function usNumber(n: number): string {
  usNumbers ??= new Intl.NumberFormat("en-US");
  return usNumbers.format(n);
}
