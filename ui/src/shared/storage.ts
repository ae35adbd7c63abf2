// The main page's stored keys. Storage may be switched off or full: every read
// and write is guarded, and a failure gives the default.

export const STORAGE_KEYS = {
  transcriptionHistory: "transcriptionHistory",
  firstRunVersion: "orvaneFirstRunVersion",
  firstRunLeftovers: "orvaneFirstRunLeftovers",
  onboardingWizardVersion: "orvaneOnboardingWizardVersion",
  shownHoldHotkeyHint: "orvaneShownHoldHotkeyHint",
  shownHotkeyClash: "orvaneShownHotkeyClash",
  historySidebarWidth: "orvaneHistorySidebarWidth",
  historyShowChanges: "orvaneHistoryShowChanges",
} as const;

export type StoredKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

// Set once the earlier generation's keys were carried over.
export const LEGACY_IMPORT_MARKER = "orvaneElectronStorageImported";

export type KeyValueStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export function pageStorage(): KeyValueStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStored(key: string, fallback: string | null = null, storage = pageStorage()): string | null {
  try {
    return storage?.getItem(key) ?? fallback;
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: string, storage = pageStorage()): boolean {
  try {
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string, storage = pageStorage()): void {
  try {
    storage?.removeItem(key);
  } catch {
    // A storage that cannot be written keeps the key; nothing else to do.
  }
}
