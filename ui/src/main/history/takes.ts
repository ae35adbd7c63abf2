// The takes the History page shows, kept from boot: the store on its native
// commands, fed by the take events while the page's view has not loaded yet,
// so the last-take tile, the Help page and the view when it loads all read one
// list.
import { callCommand } from "../../bridge/client";
import type { AppConfig } from "../../bridge/commands";
import { pageStorage } from "../../shared/storage";
import { legacyImport } from "../legacy-import";
import { effectiveHistoryLimit, type HistoryEntry } from "./entry";
import { HistoryStore, type HistoryNative, type TakeOutcome } from "./store";

export const setAsideWarning = (name: string): string =>
  `Your saved history could not be read. It was kept aside as ${name} and a new history was started.`;

export interface TakesHost {
  config: AppConfig | null;
  showWarning(text: string): void;
  // The list changed while no view was there to draw it.
  onHistoryChanged(): void;
}

// What the loaded view adds to the rules: its own switch and editor, and its redraw.
export interface TakesView {
  switchedOff(): boolean;
  editing(): HistoryEntry | null;
  redraw(): void;
}

export const nativeHistory = (): HistoryNative => ({
  readHistory: () => callCommand("read_history"),
  writeHistory: (json) => callCommand("write_history", { json }),
  clearHistory: () => callCommand("clear_history"),
  setAsideHistory: () => callCommand("set_aside_history"),
  reconcileRecordings: (ids) => callCommand("reconcile_recordings", { ids }),
  deleteRecording: (id) => callCommand("delete_recording", { id }),
  clearRecordings: () => callCommand("clear_recordings"),
});

export class HistoryTakes {
  readonly store: HistoryStore;
  private view: TakesView | null = null;

  constructor(
    private readonly host: TakesHost,
    native: HistoryNative = nativeHistory(),
    private readonly now: () => number = () => Date.now(),
  ) {
    this.store = new HistoryStore(native, {
      storage: pageStorage,
      disabled: () => this.disabled(),
      limit: () => this.limit(),
      legacyImportFailed: () => legacyImport.failed,
      editing: () => this.view?.editing() ?? null,
      setAside: (name) => this.host.showWarning(setAsideWarning(name)),
      now: () => this.now(),
    });
  }

  get list(): HistoryEntry[] {
    return this.store.list;
  }

  // Started once at boot; the view draws again once it has answered.
  load(): Promise<boolean> {
    const loading = this.store.load();
    void loading.then(() => this.changed());
    return loading;
  }

  attach(view: TakesView): void {
    this.view = view;
  }

  private user(): Record<string, unknown> | null {
    return this.host.config?.user ?? null;
  }

  limit(): number {
    return effectiveHistoryLimit(this.user()?.transcriptionHistoryLimit);
  }

  disabledSetting(): boolean {
    return this.user()?.disableLocalTranscriptionHistory === true;
  }

  disabled(): boolean {
    return this.view?.switchedOff() === true || this.disabledSetting();
  }

  noteAudioStop(): void {
    this.store.noteAudioStop(this.now());
  }

  // A take event heard without the view; the view adds its own to draw the landing.
  async addTake(payload: unknown): Promise<TakeOutcome> {
    const outcome = await this.store.addTake(payload);
    if (outcome.kind !== "none") this.changed();
    return outcome;
  }

  clear(): void {
    this.store.clear();
    this.changed();
  }

  // The settings were read again while no view was there: history set off goes, as the view's switch would.
  applySettings(): void {
    if (!this.disabledSetting()) return;
    void this.store.disable().then(() => this.changed());
  }

  private changed(): void {
    if (this.view) this.view.redraw();
    else this.host.onHistoryChanged();
  }
}
