// The Paste section's rules: the modes, the rows of the per-application list
// and the default mode's description.

export type InsertionMode = "default" | "paste" | "plainText" | "type";
export const PASTE_MODES: readonly (readonly [InsertionMode, string])[] = [
  ["default", "Automatic"],
  ["paste", "Paste"],
  ["plainText", "Plain text"],
  ["type", "Type"],
];
export const VISIBLE_PASTE_ROWS = 5;

export interface RecentTarget {
  id: string;
  name?: string;
  lastUsed?: number;
}

export interface PastePreferences {
  defaultMode?: string;
  modeMap?: Record<string, string>;
  recentTargets?: RecentTarget[];
}

export interface PasteRow {
  id: string;
  name: string;
  mode: string;
  lastUsed: number;
}

export const INITIAL_PASTE_PREFERENCES: PastePreferences = { defaultMode: "type", modeMap: {}, recentTargets: [] };

// The labels of this system's paste keystrokes.
export const computePasteShortcutLabels = (): { paste: string; plain: string } => ({ paste: "Ctrl+V", plain: "Ctrl+Shift+V" });

export function appDisplayName(name: unknown, id: string): string {
  const trimmed = typeof name === "string" ? name.trim() : "";
  if (trimmed) return trimmed;
  return id
    .split("-")
    .map((piece) => (piece ? piece[0].toUpperCase() + piece.slice(1) : piece))
    .join(" ");
}

export function effectivePasteDefault(preferences: PastePreferences | null, stored: PastePreferences | null | undefined): string {
  return preferences?.defaultMode || stored?.defaultMode || "default";
}

export function pasteAppItems(preferences: PastePreferences | null, effectiveDefault: string): PasteRow[] {
  const byId = new Map<string, { id: string; name: unknown; lastUsed: number }>();
  for (const target of Array.isArray(preferences?.recentTargets) ? preferences.recentTargets : []) {
    if (!target || typeof target.id !== "string") continue;
    const lastUsed = typeof target.lastUsed === "number" && Number.isFinite(target.lastUsed) ? target.lastUsed : 0;
    byId.set(target.id, { id: target.id, name: target.name, lastUsed });
  }
  const modeMap = preferences?.modeMap && typeof preferences.modeMap === "object" ? preferences.modeMap : {};
  for (const id of Object.keys(modeMap)) if (!byId.has(id)) byId.set(id, { id, name: undefined, lastUsed: 0 });
  // Array sort is stable: equal times keep their order.
  return [...byId.values()]
    .sort((a, b) => b.lastUsed - a.lastUsed)
    .map((item) => ({
      id: item.id,
      name: appDisplayName(item.name, item.id),
      mode: typeof modeMap[item.id] === "string" && modeMap[item.id] ? modeMap[item.id] : effectiveDefault,
      lastUsed: item.lastUsed,
    }));
}

export const matchesPasteQuery = (row: PasteRow, query: string): boolean => {
  const q = query.trim().toLowerCase();
  return !q || row.name.toLowerCase().includes(q) || row.id.toLowerCase().includes(q);
};

export function pasteDefaultDescription(mode: string, labels: { paste: string; plain: string } = computePasteShortcutLabels()): string {
  const bracket = (label: string) => (label ? ` (${label})` : "");
  switch (mode) {
    case "paste":
      return `Always uses the standard paste shortcut${bracket(labels.paste)}, in every app, even terminals.`;
    case "plainText":
      return `Always pastes without formatting${bracket(labels.plain)}, in every app.`;
    case "type":
      return "Simulates typing instead of pasting. Slower, but works almost everywhere, so it is better set per-app below.";
    default:
      return "Pastes the right way for each app; terminals automatically get their paste shortcut.";
  }
}
