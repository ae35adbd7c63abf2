// Colours of the waveform: blending two hexadecimal colours and the user's
// two-colour gradient as the settings store it.

function readHex(text: string): [number, number, number] | null {
  const hex = text.trim().replace(/^#/, "");
  const full = /^[0-9a-f]{3}$/i.test(hex) ? [...hex].map((c) => c + c).join("") : hex;
  if (!/^[0-9a-f]{6}$/i.test(full)) return null;
  return [0, 2, 4].map((at) => Number.parseInt(full.slice(at, at + 2), 16)) as [number, number, number];
}

// "#rrggbb" a fraction of the way from `from` to `to`; `from` unchanged when either is unreadable.
export function blendColours(from: string, to: string, fraction: number): string {
  const a = readHex(from);
  const b = readHex(to);
  if (!a || !b) return from;
  const channel = (k: number) =>
    Math.round(a[k] + (b[k] - a[k]) * fraction)
      .toString(16)
      .padStart(2, "0");
  return `#${channel(0)}${channel(1)}${channel(2)}`;
}

export interface WaveformGradient {
  color1Enabled: boolean;
  color1: string;
  color2Enabled: boolean;
  color2: string;
}

export const DEFAULT_WAVEFORM_GRADIENT: Readonly<WaveformGradient> = Object.freeze({
  color1Enabled: true,
  color1: "#8921e4",
  color2Enabled: true,
  color2: "#c9a2f2",
});

const isColour = (value: unknown): value is string => typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value);

export function normalizeWaveformGradient(stored: unknown): WaveformGradient {
  const record = (stored && typeof stored === "object" ? stored : {}) as Record<string, unknown>;
  const flag = (key: "color1Enabled" | "color2Enabled") =>
    typeof record[key] === "boolean" ? (record[key] as boolean) : DEFAULT_WAVEFORM_GRADIENT[key];
  const colour = (key: "color1" | "color2") => (isColour(record[key]) ? record[key] : DEFAULT_WAVEFORM_GRADIENT[key]);
  const gradient = { color1Enabled: flag("color1Enabled"), color1: colour("color1"), color2Enabled: flag("color2Enabled"), color2: colour("color2") };
  if (!gradient.color1Enabled && !gradient.color2Enabled) gradient.color1Enabled = true;
  return gradient;
}

// The two ends drawn: the enabled colours in order, one colour for both ends when only one is on.
export function gradientEnds(gradient: WaveformGradient): [string, string] {
  const on = [gradient.color1Enabled && gradient.color1, gradient.color2Enabled && gradient.color2].filter(
    (c): c is string => typeof c === "string",
  );
  if (on.length === 0) return [DEFAULT_WAVEFORM_GRADIENT.color1, DEFAULT_WAVEFORM_GRADIENT.color1];
  return [on[0], on[on.length - 1]];
}
