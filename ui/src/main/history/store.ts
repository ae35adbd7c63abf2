// The page's history list and its file: loading (with the one-time move out of
// the old stored key), adding and merging takes, trimming to the limit, and
// writing the whole list through one chain. It reaches the native side only
// through the functions it is given, so its rules run without a page.
import { removeStored, readStored, STORAGE_KEYS, type KeyValueStore } from "../../shared/storage";
import {
  applyTakeUpdate,
  HistoryParseError,
  makeHistoryEntry,
  mergeTakeUpdate,
  parseHistoryJson,
  recordingIds,
  splitAtLimit,
  takeFromPayload,
  type HistoryEntry,
} from "./entry";

export interface HistoryNative {
  readHistory(): Promise<string | null>;
  writeHistory(json: string): Promise<unknown>;
  clearHistory(): Promise<unknown>;
  // Moves a damaged history.json aside; the name it now has, or null when there was no file.
  setAsideHistory(): Promise<string | null>;
  reconcileRecordings(ids: string[]): Promise<unknown>;
  deleteRecording(id: string): Promise<unknown>;
  clearRecordings(): Promise<unknown>;
}

export interface HistoryHooks {
  storage: () => KeyValueStore | null;
  // "Disable history" is checked (or, before the switch exists, the setting says so).
  disabled: () => boolean;
  limit: () => number;
  legacyImportFailed: () => boolean;
  // The entry the take editor is open on, or null.
  editing: () => HistoryEntry | null;
  setAside: (name: string) => void;
  now: () => number;
}

export type TakeOutcome =
  | { kind: "none" }
  | { kind: "merged"; entry: HistoryEntry }
  | { kind: "added"; entry: HistoryEntry; evicted: HistoryEntry[] };

export const LOAD_FAILED = "Could not load the transcription history";
export const SAVE_FAILED = "Could not save the transcription history";
export const CLEAR_FAILED = "Could not clear the transcription history";
const STOPS_KEPT = 8;

// Commands whose answer the page does not need: sent, not awaited, failures left to the native log.
const fireAndForget = (promise: () => Promise<unknown>): void => {
  try {
    void promise().catch(() => undefined);
  } catch {
    // No bridge: nothing to tell.
  }
};

export class HistoryStore {
  list: HistoryEntry[] = [];
  writable: Promise<boolean> = Promise.resolve(false);
  private writes: Promise<void> = Promise.resolve();
  private stops: number[] = [];

  constructor(
    private readonly native: HistoryNative,
    private readonly hooks: HistoryHooks,
  ) {}

  // Started once; its promise is what every write and addition waits for.
  load(): Promise<boolean> {
    this.writable = this.loadOnce();
    return this.writable;
  }

  private async loadOnce(): Promise<boolean> {
    let loaded: HistoryEntry[];
    let keepRecordings = false;
    try {
      const text = await this.native.readHistory();
      if (typeof text === "string") {
        try {
          loaded = parseHistoryJson(text, this.hooks.now());
        } catch (error) {
          if (!(error instanceof HistoryParseError)) throw error;
          // Never written over: the damaged file is kept aside and a new history begins.
          const name = await this.native.setAsideHistory();
          if (name === null) throw error;
          this.hooks.setAside(name);
          loaded = [];
          // Its takes may still name recordings; they stay until the user clears them.
          keepRecordings = true;
        }
      } else {
        loaded = await this.migrateStoredKey();
      }
    } catch (error) {
      console.warn(LOAD_FAILED, error);
      return false;
    }
    if (!this.hooks.disabled()) this.list = loaded;
    if (!keepRecordings && !this.hooks.legacyImportFailed())
      fireAndForget(() => this.native.reconcileRecordings(recordingIds(this.list)));
    return true;
  }

  private async migrateStoredKey(): Promise<HistoryEntry[]> {
    const stored = readStored(STORAGE_KEYS.transcriptionHistory, null, this.hooks.storage());
    if (stored === null) return [];
    const list = parseHistoryJson(stored, this.hooks.now());
    await this.native.writeHistory(JSON.stringify(list));
    removeStored(STORAGE_KEYS.transcriptionHistory, this.hooks.storage());
    return list;
  }

  noteAudioStop(time: number = this.hooks.now()): void {
    this.stops.push(time);
    if (this.stops.length > STOPS_KEPT) this.stops.splice(0, this.stops.length - STOPS_KEPT);
  }

  // A `transcription-final` or `transcription-complete` payload.
  async addTake(payload: unknown): Promise<TakeOutcome> {
    const { text, meta } = takeFromPayload(payload, this.stops);
    if (text.trim() === "") return { kind: "none" };
    await this.writable;
    if (this.hooks.disabled()) return { kind: "none" };
    const incoming = makeHistoryEntry(text, meta, this.hooks.now());
    if (!incoming) return { kind: "none" };
    const existing = incoming.takeId === undefined ? undefined : this.list.find((e) => e.takeId === incoming.takeId);
    if (existing) {
      applyTakeUpdate(existing, mergeTakeUpdate(existing, incoming, { editing: this.hooks.editing() === existing }));
      void this.save();
      return { kind: "merged", entry: existing };
    }
    const { kept, evicted } = splitAtLimit([incoming, ...this.list], this.hooks.limit());
    this.list = kept;
    this.deleteRecordingsOf(evicted);
    void this.save();
    return { kind: "added", entry: incoming, evicted };
  }

  // Writes the list as it is now, after every write asked for before.
  save(): Promise<void> {
    if (this.hooks.disabled()) return this.writes;
    const json = JSON.stringify(this.list);
    this.writes = this.writes.then(async () => {
      if (!(await this.writable)) return;
      try {
        await this.native.writeHistory(json);
      } catch (error) {
        console.warn(SAVE_FAILED, error);
      }
    });
    return this.writes;
  }

  remove(entry: HistoryEntry): void {
    const index = this.list.indexOf(entry);
    if (index < 0) return;
    if (entry.audioFile) fireAndForget(() => this.native.deleteRecording(entry.audioFile as string));
    this.list.splice(index, 1);
    void this.save();
  }

  clear(): void {
    this.list = [];
    void this.save();
    fireAndForget(() => this.native.clearRecordings());
  }

  // Cuts the list to a lower limit the user confirmed; the entries cut off.
  trimTo(limit: number): HistoryEntry[] {
    const { kept, evicted } = splitAtLimit(this.list, limit);
    this.list = kept;
    this.deleteRecordingsOf(evicted);
    void this.save();
    return evicted;
  }

  // History turned off: nothing kept here, and the file goes.
  async disable(): Promise<void> {
    this.list = [];
    removeStored(STORAGE_KEYS.transcriptionHistory, this.hooks.storage());
    try {
      await this.native.clearHistory();
    } catch (error) {
      console.warn(CLEAR_FAILED, error);
    }
  }

  // Saved recordings turned off: every entry forgets its recording. True when one had any.
  forgetRecordings(): boolean {
    let changed = false;
    for (const entry of this.list) {
      if (entry.audioFile === undefined && entry.audioLowVolume === undefined && entry.audioClipping === undefined) continue;
      delete entry.audioFile;
      delete entry.audioLowVolume;
      delete entry.audioClipping;
      changed = true;
    }
    if (changed) void this.save();
    return changed;
  }

  private deleteRecordingsOf(entries: readonly HistoryEntry[]): void {
    for (const entry of entries)
      if (entry.audioFile) fireAndForget(() => this.native.deleteRecording(entry.audioFile as string));
  }
}
