// The Hooks section's rules: the stored records, this platform's share of
// them, and the shortened output of a test run.

export type HookTrigger = "beforeStart" | "afterStop";
export const HOOK_TRIGGER_LABELS: Record<HookTrigger, string> = {
  beforeStart: "Before recording starts",
  afterStop: "After recording stops",
};
export const DEFAULT_HOOK_TIMEOUT_MS = 5000;
const MAX_HOOK_OUTPUT = 140;

export interface Hook {
  id: string;
  name?: string;
  trigger: HookTrigger;
  os: string;
  command: string;
  enabled: boolean;
}

export interface HooksConfig {
  hooks: Hook[];
  timeoutMs: number;
}

export function newHookId(): string {
  const crypto = globalThis.crypto;
  if (crypto && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const hex = Math.floor(Math.random() * 0xffffffff).toString(16);
  return `hook-${Date.now()}-${hex}`;
}

// The stored section as the working copy: a list (empty when it is not one) and the time limit.
export function readHooksConfig(section: unknown): HooksConfig {
  const stored = section && typeof section === "object" ? (section as Record<string, unknown>) : {};
  const hooks = Array.isArray(stored.hooks) ? (stored.hooks.filter((h) => h && typeof h === "object") as Hook[]) : [];
  const timeout = stored.timeoutMs;
  return {
    hooks: hooks.map((hook) => ({ ...hook })),
    timeoutMs: typeof timeout === "number" && Number.isFinite(timeout) ? timeout : DEFAULT_HOOK_TIMEOUT_MS,
  };
}

export interface HookRowValues {
  id: string | undefined;
  name: string;
  trigger: string;
  os: string | undefined;
  command: string;
  enabled: boolean;
}

export function hookFromRow(row: HookRowValues, platform: string): Hook {
  const hook: Hook = {
    id: row.id || newHookId(),
    trigger: row.trigger === "afterStop" ? "afterStop" : "beforeStart",
    os: row.os || platform,
    command: row.command,
    enabled: row.enabled,
  };
  const name = row.name.trim();
  if (name) hook.name = name;
  return { id: hook.id, ...(hook.name ? { name: hook.name } : {}), trigger: hook.trigger, os: hook.os, command: hook.command, enabled: hook.enabled };
}

// This platform's hooks replaced by the rows; every other platform's kept as it was.
export function mergePlatformHooks(config: HooksConfig, platform: string, rows: Hook[]): HooksConfig {
  const others = config.hooks.filter((hook) => hook.os !== platform);
  return { hooks: [...rows, ...others], timeoutMs: config.timeoutMs };
}

export const platformHooks = (config: HooksConfig, platform: string): Hook[] => config.hooks.filter((hook) => hook.os === platform);

export function shortenHookOutput(text: unknown): string {
  const flat = typeof text === "string" ? text.replace(/\s+/g, " ").trim() : "";
  return flat.length > MAX_HOOK_OUTPUT ? `${flat.slice(0, MAX_HOOK_OUTPUT - 1)}…` : flat;
}

export interface HookTestReply {
  ok?: boolean;
  stdout?: string;
  stderr?: string;
  error?: string | null;
}

// The status line after a test run: what the command wrote to either stream, and why it failed.
export function hookTestStatus(reply: HookTestReply | null | undefined): { text: string; kind: "success" | "error" } {
  if (reply?.ok === true) {
    const out = shortenHookOutput(reply.stdout);
    const err = shortenHookOutput(reply.stderr);
    const both = [out, err].filter(Boolean).join(" · ");
    return { text: both ? `Success · ${both}` : "Success", kind: "success" };
  }
  const failure = [shortenHookOutput(reply?.error), shortenHookOutput(reply?.stderr)].filter(Boolean).join(" · ");
  return { text: failure || "Command failed", kind: "error" };
}
