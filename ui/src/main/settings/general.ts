// The General and Dictation sections' value rules: how a stored value is shown.
import type { UserSettings } from "../../bridge/commands";

export const SETTINGS_SECTIONS = ["general", "dictation", "languages", "formatting", "paste", "hooks", "account"] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

export const PAUSE_LEVEL_LABELS: Record<number, string> = {
  1: "Silence only",
  2: "Quiet room",
  3: "Normal room",
  4: "Busy room",
  5: "Noisy room",
};
export const PAUSE_MIN = 1;
export const PAUSE_MAX = 5;

export function normalizePauseSensitivity(value: unknown): number {
  let number: number = Number.NaN;
  if (typeof value === "number") number = value;
  else if (typeof value === "string" && value.trim() !== "") number = Number(value.trim());
  if (!Number.isFinite(number)) return 3;
  return Math.min(PAUSE_MAX, Math.max(PAUSE_MIN, Math.round(number)));
}

export type Appearance = "system" | "light" | "dark";
export const normalizeAppearance = (value: unknown): Appearance => (value === "light" || value === "dark" ? value : "system");

export interface RecordingModeState {
  toggle: boolean;
  radio: "toggle" | "hold";
  description: string;
  helpTitle: string;
  helpText: string;
}

export function recordingModeState(user: UserSettings | null | undefined): RecordingModeState {
  if (user?.toggleRecordingHotkey === false)
    return {
      toggle: false,
      radio: "hold",
      description: "Hold to record, release to stop. Double-press to lock recording on.",
      helpTitle: "Press and hold",
      helpText:
        "Hold your hotkey while you speak and release when finished. Double-press it quickly to lock recording on, and double-press again to stop.",
    };
  return {
    toggle: true,
    radio: "toggle",
    description: "Press this combination to start and stop recording",
    helpTitle: "Start and stop",
    helpText: "Press your hotkey to begin, and press it again when finished.",
  };
}

export function releaseChannelState(user: UserSettings | null | undefined): { beta: boolean; automaticUpdates: boolean } {
  return { beta: user?.releaseChannel === "beta", automaticUpdates: user?.automaticUpdatesEnabled !== false };
}

// Keys that show as on unless they are exactly false.
export const onUnlessFalse = (value: unknown): boolean => value !== false;

export interface Microphone {
  deviceId: string;
  label: string;
}

// A reply of list_microphones, or null when it is not a list of {deviceId, label} texts.
export function readMicrophones(reply: unknown): Microphone[] | null {
  if (!Array.isArray(reply)) return null;
  const list: Microphone[] = [];
  for (const item of reply) {
    if (!item || typeof item !== "object") return null;
    const { deviceId, label } = item as Record<string, unknown>;
    if (typeof deviceId !== "string" || typeof label !== "string") return null;
    list.push({ deviceId, label });
  }
  return list;
}

export function microphoneListChanged(before: Microphone[], after: Microphone[]): boolean {
  if (before.length !== after.length) return true;
  const keys = (list: Microphone[]) => list.map((m) => `${m.deviceId}::${m.label}`).sort();
  const a = keys(before);
  const b = keys(after);
  return a.some((key, i) => key !== b[i]);
}

// What a chosen microphone is stored as: "default" clears the choice.
export const microphoneSetting = (chosen: string): string | null => (chosen === "default" ? null : chosen);

export interface WaveformGradient {
  color1Enabled: boolean;
  color1: string;
  color2Enabled: boolean;
  color2: string;
}

export const DEFAULT_WAVEFORM_GRADIENT: WaveformGradient = {
  color1Enabled: true,
  color1: "#8921e4",
  color2Enabled: true,
  color2: "#c9a2f2",
};

const HEX_COLOUR = /^#[0-9a-f]{6}$/i;

// A stored gradient as the controls show it; an unreadable colour takes the default.
export function normalizeWaveformGradient(value: unknown): WaveformGradient {
  const stored = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const colour = (key: "color1" | "color2") => {
    const text = typeof stored[key] === "string" ? (stored[key] as string) : "";
    return HEX_COLOUR.test(text) ? text : DEFAULT_WAVEFORM_GRADIENT[key];
  };
  const gradient = {
    color1Enabled: typeof stored.color1Enabled === "boolean" ? stored.color1Enabled : true,
    color1: colour("color1"),
    color2Enabled: typeof stored.color2Enabled === "boolean" ? stored.color2Enabled : true,
    color2: colour("color2"),
  };
  if (!gradient.color1Enabled && !gradient.color2Enabled) gradient.color1Enabled = true;
  return gradient;
}

// The two colours the waveform is drawn with: the enabled ones in order, one alone at both ends.
export function drawingColours(gradient: WaveformGradient): [string, string] {
  const enabled = [gradient.color1Enabled && gradient.color1, gradient.color2Enabled && gradient.color2].filter(
    (c): c is string => typeof c === "string",
  );
  if (enabled.length === 0) return [DEFAULT_WAVEFORM_GRADIENT.color1, DEFAULT_WAVEFORM_GRADIENT.color1];
  return [enabled[0], enabled[enabled.length - 1]];
}

// The download look of the Beta releases switch for one progress report; null removes it.
export function betaDownloadPercent(progress: { status?: string; percent?: number } | null | undefined): number | null {
  if (progress?.status === "checking") return 0;
  if (progress?.status === "downloading") {
    const percent = Number(progress.percent);
    return Number.isFinite(percent) ? Math.min(100, Math.max(0, Math.round(percent))) : 0;
  }
  return null;
}
