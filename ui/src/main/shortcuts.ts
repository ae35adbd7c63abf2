// The window's own shortcuts and the sheet that lists them.
import { renderKeyCaps } from "../shared/keycaps";

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}

export type ShortcutAction = "open-sheet" | "close-sheet" | "open-settings" | null;

const inTextField = (target: EventTarget | null): boolean => {
  const tag = (target as { tagName?: unknown } | null)?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA";
};

// What a key press means to the window; nothing while a hotkey is recorded or a text field has the focus.
export function globalShortcut(event: KeyLike, state: { capturingHotkey: boolean; sheetOpen: boolean }): ShortcutAction {
  if (state.capturingHotkey || inTextField(event.target)) return null;
  if (event.key === "?" && !event.ctrlKey && !event.metaKey && !event.altKey) return "open-sheet";
  if (event.key === "Escape" && state.sheetOpen) return "close-sheet";
  if (event.key === "," && (event.ctrlKey || event.metaKey) && !event.shiftKey) return "open-settings";
  return null;
}

// Ctrl+K or Meta+K, in text fields too.
export const isSearchChord = (event: KeyLike): boolean =>
  (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k";

export interface ShortcutRow {
  label: string;
  chords: string[];
}

// "Mod+" is the platform's command key.
export const modChord = (chord: string, mac: boolean): string => chord.replace(/^Mod\+/, mac ? "Cmd+" : "Ctrl+");

export const WINDOW_SHORTCUTS: ShortcutRow[] = [
  { label: "Show keyboard shortcuts", chords: ["?"] },
  { label: "Search settings", chords: ["Mod+K"] },
  { label: "Open settings", chords: ["Mod+,"] },
  { label: "Close a dialog", chords: ["Esc"] },
];

function group(doc: Document, title: string, rows: ShortcutRow[], mac: boolean): HTMLElement {
  const section = doc.createElement("section");
  section.className = "shortcuts-group";
  const heading = doc.createElement("h3");
  heading.className = "shortcuts-group-title";
  heading.textContent = title;
  section.append(heading);
  for (const row of rows) {
    const line = doc.createElement("div");
    line.className = "shortcuts-row";
    const label = doc.createElement("span");
    label.className = "shortcuts-label";
    label.textContent = row.label;
    const keys = doc.createElement("span");
    keys.className = "shortcuts-keys";
    row.chords.forEach((chord, index) => {
      if (index > 0) {
        const or = doc.createElement("span");
        or.className = "shortcuts-or";
        or.textContent = "or";
        keys.append(or);
      }
      const caps = doc.createElement("span");
      caps.className = "shortcuts-chord";
      renderKeyCaps(caps, modChord(chord, mac), mac);
      keys.append(caps);
    });
    line.append(label, keys);
    section.append(line);
  }
  return section;
}

export function fillShortcutsSheet(body: HTMLElement, appRows: ShortcutRow[], mac: boolean): void {
  const doc = body.ownerDocument;
  const parts: HTMLElement[] = [];
  if (appRows.length > 0) parts.push(group(doc, "In any app", appRows, mac));
  parts.push(group(doc, "In this window", WINDOW_SHORTCUTS, mac));
  body.replaceChildren(...parts);
}
