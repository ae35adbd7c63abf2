// What the Settings page's sections need of the main page controller, and the
// one write most controls use.
import { callCommand } from "../../bridge/client";
import type { AppConfig, UserSettings } from "../../bridge/commands";

export interface SettingsHost {
  config: AppConfig | null;
  isAuthenticated: boolean;
  isCapturingHotkey: boolean;
  currentPage: string;
  // The first-run stage is not open and has been completed once.
  isPastFirstRun(): boolean;
  showError(text: string): void;
  showSuccess(text: string): void;
}

export const userOf = (host: SettingsHost): UserSettings | null => host.config?.user ?? null;

// update_config with the patch, then a fresh copy; false leaves the copy as it was.
export async function saveUserSettings(host: SettingsHost, patch: Partial<UserSettings>): Promise<boolean> {
  try {
    const saved = await callCommand("update_config", { partial: { user: patch } });
    if (saved !== true) return false;
  } catch (error) {
    console.warn("A settings change could not be saved", error);
    return false;
  }
  await refetchConfig(host);
  return true;
}

export async function refetchConfig(host: SettingsHost): Promise<void> {
  try {
    const fresh = await callCommand("get_config");
    if (fresh && typeof fresh === "object" && fresh.user) host.config = fresh;
  } catch (error) {
    console.warn("The settings could not be read again", error);
  }
}

// The copy's object under `key`, made when missing.
export function userSection(host: SettingsHost, key: string): Record<string, unknown> | null {
  const user = userOf(host);
  if (!user) return null;
  const current = user[key];
  if (current && typeof current === "object" && !Array.isArray(current)) return current as Record<string, unknown>;
  const made: Record<string, unknown> = {};
  user[key] = made;
  return made;
}

export const lookup = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;
