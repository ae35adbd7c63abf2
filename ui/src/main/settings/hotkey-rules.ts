// The hotkey settings' rules: roles and their keys, the accelerator's
// normal form, and the texts shown for outcomes and clashes.
import type { UserSettings } from "../../bridge/commands";

export type HotkeyRole = "recording" | "secondary" | "cancel" | "repaste";
export const HOTKEY_ROLES: readonly HotkeyRole[] = ["recording", "secondary", "cancel", "repaste"];

export const HOTKEY_ROLE_KEYS = {
  recording: "hotkey",
  secondary: "secondaryHotkey",
  cancel: "cancelTranscriptionHotkey",
  repaste: "repasteTranscriptionHotkey",
} as const satisfies Record<HotkeyRole, string>;

export const DEFAULT_RECORDING_HOTKEY = "CommandOrControl+Space";
export const DEFAULT_RECORDING_LABEL = "Ctrl + Space";
export const OPTIONAL_HOTKEY_DEFAULTS: Record<Exclude<HotkeyRole, "recording">, string> = {
  secondary: "",
  cancel: "Escape",
  repaste: "F8",
};
export const HOTKEY_PRESETS = ["CommandOrControl+Space", "CommandOrControl+Shift+Space", "CommandOrControl+Alt+Space"];

export function getConfiguredHotkeyForRole(user: UserSettings | null | undefined, role: HotkeyRole): string {
  const stored = user?.[HOTKEY_ROLE_KEYS[role]];
  if (role === "recording") return typeof stored === "string" && stored !== "" ? stored : DEFAULT_RECORDING_HOTKEY;
  // An empty text is a removed hotkey; only an absent key takes the default.
  if (typeof stored === "string") return stored;
  if (stored === null) return "";
  return OPTIONAL_HOTKEY_DEFAULTS[role];
}

const MODIFIER_ORDER = ["commandorcontrol", "alt", "shift", "super"];
const ALIASES: Record<string, string> = {
  ctrl: "commandorcontrol",
  control: "commandorcontrol",
  commandorcontrol: "commandorcontrol",
  cmdorctrl: "commandorcontrol",
  esc: "escape",
};

export function normalizeAccelerator(value: unknown): string {
  if (typeof value !== "string") return "";
  const parts = value
    .split("+")
    .map((part) => part.trim().toLowerCase())
    .filter((part) => part.length > 0)
    .map((part) => ALIASES[part] ?? part);
  const modifiers = MODIFIER_ORDER.filter((modifier) => parts.includes(modifier));
  const keys = [...new Set(parts.filter((part) => !MODIFIER_ORDER.includes(part)))];
  return [...modifiers, ...keys].join("+");
}

export const sameHotkey = (a: unknown, b: unknown): boolean => normalizeAccelerator(a) === normalizeAccelerator(b);

export interface HotkeyAnswer {
  outcome?: string;
  error?: string;
}

// The text of an answer other than "saved".
export function hotkeyOutcomeText(answer: HotkeyAnswer | null | undefined): string {
  const error = answer?.error ?? "";
  if (answer?.outcome === "invalid") return `Invalid hotkey: ${error}`;
  if (answer?.outcome === "unavailable") return `Hotkey unavailable: ${error}`;
  return error;
}

export type ClashKind = "other-app" | "input-source";

export const hotkeyClashText = (clash: string, label: string): string =>
  clash === "input-source"
    ? `${label} also switches your keyboard language. Pick another hotkey.`
    : `Another app also uses ${label}, so it may do two things at once. Pick another hotkey.`;

export const hotkeyClashNoticeText = (clash: string, label: string): string =>
  clash === "input-source"
    ? `${label} also switches your keyboard language. Pick another hotkey in Settings.`
    : `Another app also uses ${label}, so it may do two things at once. Pick another hotkey in Settings.`;

export const hotkeyClashPromptText = (clash: string, label: string): string =>
  clash === "input-source"
    ? `${label} also switches your keyboard language. Pick another hotkey:`
    : `Another app also uses ${label}. Pick another hotkey:`;

export const HOLD_HINT =
  "Hold your hotkey to keep Orvane listening, release to finish. Quick double-press locks it on until you double-press again.";
export const CANCEL_UNAVAILABLE_HINT = "To cancel, hover over the recording indicator and click its X.";
export const CAPTURE_FAILED = "Unable to capture hotkey. Please try again.";
export const CAPTURE_TIMED_OUT = "Timed out. Click to try again.";

export const modifierOnlyText = (label: string): string =>
  `Only ${label} came through, so nothing was saved. Click the hotkey to try again.`;
export const useOnItsOwnText = (label: string): string => `Use ${label} on its own`;

// The key caps of a display text: "Ctrl + Space" → ["Ctrl", "Space"].
export const hotkeyLabelParts = (text: string): string[] =>
  text
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part.length > 0);
