// Reading the few custom properties that scripts need as numbers: durations
// ("80ms", ".16s") as milliseconds and lengths ("52px") as pixels.

export function durationMs(text: string, fallback: number): number {
  const match = /^\s*(-?(?:\d+\.?\d*|\.\d+))(ms|s)\s*$/.exec(text);
  if (!match) return fallback;
  const value = Number(match[1]) * (match[2] === "s" ? 1000 : 1);
  return Number.isFinite(value) && value >= 0 ? value : fallback;
}

export function pixels(text: string, fallback: number): number {
  const match = /^\s*(-?(?:\d+\.?\d*|\.\d+))(px)?\s*$/.exec(text);
  if (!match) return fallback;
  const value = Number(match[1]);
  return Number.isFinite(value) ? value : fallback;
}

// The value of a custom property on an element (the document root by default).
export const tokenText = (name: string, element: Element = document.documentElement): string =>
  getComputedStyle(element).getPropertyValue(name);
