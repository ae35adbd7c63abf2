// Carries the earlier generation's stored keys over, once per profile.
import { LEGACY_IMPORT_MARKER, STORAGE_KEYS, pageStorage, readStored, writeStored, type KeyValueStore } from "../shared/storage";

export type LegacyReader = (keys: string[]) => Promise<Record<string, string> | null>;

// Read by the History page: its old list may still be waiting in the earlier store.
export const legacyImport = { failed: false };

export async function importLegacyStorage(read: LegacyReader, storage: KeyValueStore | null = pageStorage()): Promise<void> {
  if (readStored(LEGACY_IMPORT_MARKER, null, storage) !== null) return;
  let found: Record<string, string> | null;
  try {
    found = await read(Object.values(STORAGE_KEYS));
  } catch (error) {
    console.warn("Could not import the Electron app history", error);
    legacyImport.failed = true;
    return;
  }
  // No earlier store on this machine (yet): look again at the next load.
  if (found === null || typeof found !== "object") return;
  for (const key of Object.values(STORAGE_KEYS)) {
    const value = found[key];
    if (typeof value === "string" && readStored(key, null, storage) === null) writeStored(key, value, storage);
  }
  writeStored(LEGACY_IMPORT_MARKER, "1", storage);
}
