// The History page: the list of takes grouped by day with its search and
// keyboard, the column handle, and the wiring of the kept takes, the detail
// panel and the settings popover to the main page's controller. It loads when
// the page is first opened and draws what the takes hold by then.
import { callCommand } from "../../bridge/client";
import type { AppConfig } from "../../bridge/commands";
import { el } from "../../dom/el";
import { prefersReducedMotion } from "../../motion/reduced-motion";
import { markScrollEdges } from "../../motion/scroll-edges";
import { rollText } from "../../motion/roll-text";
import { detectPlatform } from "../../shared/platform";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";
import { takeEditCount } from "./diff";
import { HistoryDetail } from "./detail";
import { HistoryEditor } from "./editor";
import type { KnownEntry } from "./editor-rules";
import type { HistoryEntry } from "./entry";
import { deviceWord, editsText, takesText } from "./facts";
import { dayHeading, searchHistory, type HistoryMatch } from "./search";
import { HistorySettings } from "./settings";
import type { HistoryStore, TakeOutcome } from "./store";
import type { HistoryTakes } from "./takes";

// What the History page needs of the main page's controller.
export interface HistoryHost {
  config: AppConfig | null;
  showError(text: string): void;
  // The list was drawn again; the last-take tile follows it.
  onHistoryRedrawn(): void;
  // The Dictionary page's entries, and a dictionary the native side answered for it to show.
  dictionaryEntries(): KnownEntry[];
  acceptDictionary(dictionary: unknown): void;
  // The statistics the Activity page showed last: the detail says how fast the user usually speaks.
  activity: { _lastUsageStats: { avgWordsPerMinute?: unknown } | null };
}

// The style sheet's --room-open, and the pause after it before the room goes.
const ROOM_OPEN_MS = 500;
const ROOM_SETTLE_MS = 200;
// The glide starts 60 ms after the room opened; the detail follows at 5/7 of the style sheet's --select-glide (0.42 s).
const GLIDE_START_MS = 60;
const GLIDE_DETAIL_MS = 300;
const SIDEBAR_DEFAULT = 318;
const SIDEBAR_MIN = 250;
const SIDEBAR_MAX = 640;
const DETAIL_MIN = 530;
const SIDEBAR_STEP = 16;
const SIDEBAR_STEP_SHIFT = 48;

const byId = <T extends HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

export class HistoryPage {
  readonly store: HistoryStore;
  selectedHistoryIndex: number | null = null;
  private readonly detail: HistoryDetail | null;
  readonly editor: HistoryEditor | null;
  private readonly settings: HistorySettings;
  private readonly list = byId("historyList");
  private readonly search = byId<HTMLInputElement>("historySearchInput");
  private readonly highlight = el("span", { class: "history-select", "aria-hidden": "true" });
  private readonly nodes = new Map<string | HistoryEntry, { node: HTMLElement; key: string }>();
  private readonly platform = detectPlatform();

  constructor(
    private readonly host: HistoryHost,
    private readonly takes: HistoryTakes,
  ) {
    this.store = takes.store;
    this.settings = new HistorySettings({
      list: () => this.store.list,
      limit: () => this.historyLimit(),
      device: () => this.device(),
      setting: (key) => this.user()?.[key],
      saveSetting: (key, value) => this.saveSetting(key, value),
      historyDisabledSetting: () => this.takes.disabledSetting(),
      lowerLimit: (limit) => this.store.trimTo(limit),
      clearAll: () => this.clearTranscriptionHistory(),
      disableHistory: () => this.disableHistory(),
      forgetRecordings: () => this.forgetRecordings(),
      redraw: () => this.renderTranscriptionHistory(this.search?.value ?? ""),
      closeTakeMenu: () => this.detail?.closeMenu(false),
      showError: (text) => this.host.showError(text),
      welcomeShown: () => this.store.list.length === 0,
      redrawWelcome: () => this.detail?.render(null),
    });
    const panel = byId("historyDetailPanel");
    const menu = byId("historyTakeMenu");
    this.detail = panel && menu ? new HistoryDetail(panel, menu, this.detailHost()) : null;
    const detail = this.detail;
    this.editor =
      panel && detail
        ? new HistoryEditor({
            panel,
            buildHeader: (entry) => detail.editorHeader(entry),
            dictionaryEntries: () => this.host.dictionaryEntries(),
            acceptDictionary: (dictionary) => this.host.acceptDictionary(dictionary),
            saveList: () => void this.store.save(),
            redraw: () => this.renderTranscriptionHistory(this.search?.value ?? ""),
            selected: () => this.selectedEntry(),
          })
        : null;
    this.setupResizeHandle();
    // The settings were applied to the takes before the view loaded; its switches follow them.
    this.settings.syncSwitches();
    this.initializeTranscriptionArea();
    takes.attach({
      switchedOff: () => this.settings.switchedOff(),
      editing: () => this.editor?.editing() ?? null,
      redraw: () => this.renderTranscriptionHistory(this.search?.value ?? ""),
    });
  }

  private user(): Record<string, unknown> | null {
    return this.host.config?.user ?? null;
  }

  historyLimit(): number {
    return this.takes.limit();
  }

  private historyDisabled(): boolean {
    return this.takes.disabled();
  }

  private device(): string {
    return deviceWord(this.platform);
  }

  private initializeTranscriptionArea(): void {
    this.list?.prepend(this.highlight);
    this.renderTranscriptionHistory("");
    const scroll = this.list?.closest<HTMLElement>(".history-scroll");
    if (scroll) markScrollEdges(scroll);
    const pane = document.querySelector<HTMLElement>(".history-detail-pane");
    if (pane) markScrollEdges(pane);
    if (typeof ResizeObserver === "function" && this.list) new ResizeObserver(() => this.placeHighlight()).observe(this.list);
    this.search?.addEventListener("input", () => this.renderTranscriptionHistory(this.search?.value ?? ""));
    this.list?.addEventListener("click", (event) => this.handleHistoryAction(event));
    this.list?.addEventListener("keydown", (event) => this.handleHistoryListKey(event));
    // The welcome panel names the hotkey and the recording mode.
    const redrawWelcome = () => {
      if (this.store.list.length === 0) this.detail?.render(null);
    };
    const hotkey = byId("hotkeyDisplay");
    if (hotkey && typeof MutationObserver === "function")
      new MutationObserver(redrawWelcome).observe(hotkey, { childList: true, characterData: true, subtree: true });
    document.addEventListener("change", (event) => {
      if ((event.target as HTMLInputElement | null)?.name === "recording-mode") redrawWelcome();
    });
  }

  // --- Events of the controller --------------------------------------------------

  // Called whenever the page's settings copy was read again.
  applySettings(): void {
    this.settings.applySettings();
    this.renderTranscriptionHistory(this.search?.value ?? "");
  }

  async addTakeToHistory(payload: unknown): Promise<TakeOutcome> {
    const held = this.selectedEntry();
    const outcome = await this.store.addTake(payload);
    if (outcome.kind === "added") this.renderTranscriptionHistory(this.search?.value ?? "", { landed: outcome.entry, held });
    else if (outcome.kind === "merged") this.renderTranscriptionHistory(this.search?.value ?? "");
    return outcome;
  }

  private selectedEntry(): HistoryEntry | null {
    return this.selectedHistoryIndex === null ? null : this.store.list[this.selectedHistoryIndex] ?? null;
  }

  // --- Drawing the list -------------------------------------------------------------

  renderTranscriptionHistory(query = "", moment: { landed?: HistoryEntry; held?: HistoryEntry | null } = {}): void {
    const list = this.store.list;
    const editing = this.editor?.editing();
    if (editing && !list.includes(editing)) this.editor?.drop();
    const matches = searchHistory(list, query, this.selectedHistoryIndex);
    const among = (entry: HistoryEntry | null | undefined) => (entry ? matches.find((m) => m.entry === entry) : undefined);
    let chosen =
      (moment.landed ? among(moment.landed) ?? among(moment.held) : among(this.selectedEntry())) ?? matches[0] ?? null;
    // A take that lands while another is shown: the highlight stays, then glides to it once the room is open.
    const heldMatch = among(moment.held);
    const glide = !!moment.landed && chosen?.entry === moment.landed && !!heldMatch && heldMatch.entry !== moment.landed;
    if (glide && this.list?.offsetParent !== null && !prefersReducedMotion()) {
      chosen = heldMatch;
      this.startGlide(moment.landed as HistoryEntry);
    }
    this.selectedHistoryIndex = chosen ? chosen.index : null;
    const empty = byId("historyEmpty");
    empty?.classList.toggle("hidden", !(list.length === 0 && !this.historyDisabled()));
    this.list?.classList.toggle("hidden", matches.length === 0);
    this.drawRows(matches, chosen, moment.landed);
    this.settings.renderHistoryFoot();
    this.settings.renderHistoryLimitConfirm();
    this.detail?.render(chosen?.entry ?? null);
    this.host.onHistoryRedrawn();
  }

  private rowKey(match: HistoryMatch, edits: number): string {
    return [match.time, match.modeMark ?? "", match.edited ? "1" : "", String(edits), match.entry.text].join("\n");
  }

  private drawRows(matches: HistoryMatch[], chosen: HistoryMatch | null, landed?: HistoryEntry): void {
    if (!this.list) return;
    this.removeRoom();
    const hadNodes = this.nodes.size > 0;
    const made = new Set<HTMLElement>();
    const order: HTMLElement[] = [];
    const seen = new Set<string | HistoryEntry>();
    const groups = new Map<string, HistoryMatch[]>();
    for (const match of matches) groups.set(match.group, [...(groups.get(match.group) ?? []), match]);
    for (const [group, members] of groups) {
      const dayKey = `day:${group}`;
      seen.add(dayKey);
      let day = this.nodes.get(dayKey)?.node;
      if (!day) {
        day = el("div", { class: "history-day" }, [el("span", { class: "history-day-name" }), el("span", { class: "history-day-count" })]);
        this.nodes.set(dayKey, { node: day, key: "" });
        made.add(day);
      }
      (day.firstChild as HTMLElement).textContent = dayHeading(members[0].entry.ts);
      rollText(day.lastChild as HTMLElement, takesText(members.length), "end");
      order.push(day);
      for (const match of members) {
        seen.add(match.entry);
        const edits = takeEditCount(match.entry);
        const key = this.rowKey(match, edits);
        let known = this.nodes.get(match.entry);
        if (!known || known.key !== key) {
          const row = known?.node ?? el("div", { class: "history-item", role: "listitem" });
          if (!known) made.add(row);
          row.replaceChildren(
            el("div", { class: "history-item-meta" }, [
              el("span", { class: "history-item-facts" }, [
                el("span", { class: "history-item-time" }, [match.time]),
                match.modeMark ? el("span", { class: "history-item-mode" }, [match.modeMark]) : null,
                match.edited ? el("span", { class: "history-item-mode" }, ["Edited"]) : null,
              ]),
              edits > 0 ? el("span", { class: "history-item-edits" }, [editsText(edits)]) : null,
            ]),
            el("div", { class: "history-snippet" }, [match.entry.text]),
          );
          known = { node: row, key };
          this.nodes.set(match.entry, known);
        }
        const row = known.node;
        row.dataset.index = String(match.index);
        const selected = match === chosen;
        row.classList.toggle("is-selected", selected);
        row.tabIndex = selected ? 0 : -1;
        order.push(row);
      }
    }
    for (const [key, { node }] of this.nodes)
      if (!seen.has(key)) {
        node.remove();
        this.nodes.delete(key);
      }
    let after: Element = this.highlight;
    for (const node of order) {
      if (after.nextElementSibling !== node) after.after(node);
      after = node;
    }
    const landedRow = landed ? this.nodes.get(landed)?.node : undefined;
    if (landedRow && made.has(landedRow) && hadNodes && this.list.offsetParent !== null && !prefersReducedMotion())
      this.openRoom(order, made, landedRow);
    this.placeHighlight();
  }

  // A landed take's new nodes open room for themselves instead of pushing the list down at once.
  private room: { wrapper: HTMLElement; timer: ReturnType<typeof setTimeout> } | null = null;

  private openRoom(order: HTMLElement[], made: Set<HTMLElement>, landed: HTMLElement): void {
    let first = order.indexOf(landed);
    let last = first;
    while (first > 0 && made.has(order[first - 1])) first--;
    while (last < order.length - 1 && made.has(order[last + 1])) last++;
    if (last === order.length - 1) return;
    const inner = el("div", { class: "history-room-in" });
    const wrapper = el("div", { class: "history-room" }, [inner]);
    order[last + 1].before(wrapper);
    inner.append(...order.slice(first, last + 1));
    void wrapper.offsetHeight;
    wrapper.classList.add("is-open");
    this.room = { wrapper, timer: setTimeout(() => this.removeRoom(), ROOM_OPEN_MS + ROOM_SETTLE_MS) };
  }

  private removeRoom(): void {
    if (!this.room) return;
    const { wrapper, timer } = this.room;
    this.room = null;
    clearTimeout(timer);
    const focused = document.activeElement as HTMLElement | null;
    const inner = wrapper.firstElementChild;
    wrapper.replaceWith(...(inner ? [...inner.children] : []));
    if (focused && focused !== document.activeElement && focused.isConnected) focused.focus({ preventScroll: true });
    this.placeHighlight();
  }

  private selectedRow(): HTMLElement | null {
    return this.list?.querySelector<HTMLElement>(".history-item.is-selected") ?? null;
  }

  private placeHighlight(): void {
    const row = this.selectedRow();
    this.highlight.classList.toggle("is-shown", !!row);
    if (!row) return;
    this.highlight.style.setProperty("--select-top", `${row.offsetTop}px`);
    this.highlight.style.setProperty("--select-height", `${row.offsetHeight}px`);
  }

  // --- Choosing and deleting ------------------------------------------------------

  handleHistoryAction(event: MouseEvent): void {
    const row = (event.target as Element | null)?.closest<HTMLElement>(".history-item");
    const entry = row ? this.store.list[Number(row.dataset.index)] : undefined;
    if (entry) this.chooseHistoryTake(entry, { viaKeyboard: false });
  }

  private glideTimers: ReturnType<typeof setTimeout>[] = [];

  private cancelGlide(): void {
    this.glideTimers.forEach(clearTimeout);
    this.glideTimers = [];
    this.highlight.classList.remove("is-gliding");
  }

  private startGlide(target: HistoryEntry): void {
    this.cancelGlide();
    this.glideTimers.push(
      setTimeout(() => {
        const index = this.store.list.indexOf(target);
        const row = this.nodes.get(target)?.node;
        if (index < 0 || !row?.isConnected) return;
        this.selectedHistoryIndex = index;
        this.markSelected(row);
        this.highlight.classList.add("is-gliding");
        this.placeHighlight();
        this.glideTimers.push(
          setTimeout(() => {
            this.highlight.classList.remove("is-gliding");
            this.detail?.render(target);
          }, GLIDE_DETAIL_MS),
        );
      }, ROOM_OPEN_MS + GLIDE_START_MS),
    );
  }

  private markSelected(row: HTMLElement): void {
    for (const other of this.list?.querySelectorAll<HTMLElement>(".history-item.is-selected") ?? []) {
      other.classList.remove("is-selected");
      other.tabIndex = -1;
    }
    row.classList.add("is-selected");
    row.tabIndex = 0;
  }

  chooseHistoryTake(entry: HistoryEntry, how: { viaKeyboard: boolean }): void {
    const editing = this.editor?.editing();
    if (!editing || editing === entry) return this.showHistoryTake(entry, how);
    if (!this.editor?.hasUnsavedChanges()) {
      this.editor?.drop();
      return this.showHistoryTake(entry, how);
    }
    void callCommand("confirm_dialog", { message: "Discard your changes to this take?" }).then(
      (discard) => {
        if (discard !== true || this.editor?.editing() !== editing) return;
        this.editor?.drop();
        this.showHistoryTake(entry, how);
      },
      (error) => console.warn("The question could not be shown", error),
    );
  }

  private showHistoryTake(entry: HistoryEntry, { viaKeyboard }: { viaKeyboard: boolean }): void {
    const index = this.store.list.indexOf(entry);
    if (index < 0) return;
    this.cancelGlide();
    this.selectedHistoryIndex = index;
    const row = this.nodes.get(entry)?.node;
    if (row?.isConnected) {
      this.markSelected(row);
      this.placeHighlight();
      this.detail?.render(entry);
    } else this.renderTranscriptionHistory(this.search?.value ?? "");
    if (viaKeyboard) {
      const shown = this.selectedRow();
      shown?.focus({ preventScroll: true });
      shown?.scrollIntoView({ block: "nearest" });
    }
  }

  handleHistoryListKey(event: KeyboardEvent): void {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const rows = [...(this.list?.querySelectorAll<HTMLElement>(".history-item") ?? [])];
    const at = rows.indexOf((event.target as Element | null)?.closest?.(".history-item") as HTMLElement);
    if (at < 0) return;
    const targets: Record<string, number> = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: rows.length - 1 };
    if (!(event.key in targets)) return;
    event.preventDefault();
    const next = Math.max(0, Math.min(rows.length - 1, targets[event.key]));
    const entry = this.store.list[Number(rows[next].dataset.index)];
    if (next !== at && entry) this.chooseHistoryTake(entry, { viaKeyboard: true });
  }

  deleteHistoryItem(entry: HistoryEntry): void {
    if (this.selectedEntry() === entry) this.selectedHistoryIndex = null;
    const selected = this.selectedEntry();
    this.store.remove(entry);
    this.selectedHistoryIndex = selected ? this.store.list.indexOf(selected) : null;
    this.renderTranscriptionHistory(this.search?.value ?? "");
  }

  // The newest take, shown with the search cleared.
  selectNewestTake(): void {
    if (this.search) this.search.value = "";
    this.selectedHistoryIndex = this.store.list.length > 0 ? 0 : null;
    this.renderTranscriptionHistory("");
  }

  clearTranscriptionHistory(): void {
    this.editor?.drop();
    this.store.clear();
    this.selectedHistoryIndex = null;
    if (this.search) this.search.value = "";
    this.renderTranscriptionHistory("");
  }

  private async disableHistory(): Promise<void> {
    this.selectedHistoryIndex = null;
    await this.store.disable();
    if (this.search) this.search.value = "";
    this.renderTranscriptionHistory("");
  }

  private async forgetRecordings(): Promise<void> {
    await callCommand("clear_recordings");
    if (this.store.forgetRecordings()) this.detail?.render(this.selectedEntry());
  }

  private async saveSetting(key: string, value: unknown): Promise<boolean> {
    const saved = await callCommand("update_config", { partial: { user: { [key]: value } } });
    if (saved !== true) return false;
    this.host.config = await callCommand("get_config");
    return true;
  }

  // --- The detail panel's view of the page ------------------------------------------

  private detailHost() {
    return {
      selected: () => this.selectedEntry(),
      historyDisabled: () => this.historyDisabled(),
      hasTakes: () => this.store.list.length > 0,
      searchText: () => this.search?.value ?? "",
      limit: () => this.historyLimit(),
      device: () => this.device(),
      usualWpm: () => usualWpm(this.host),
      languageName: (code: string) => languageName(code),
      toggleMode: () => {
        const checked = document.querySelector<HTMLInputElement>('input[name="recording-mode"]:checked');
        return checked ? checked.value !== "hold" : this.user()?.toggleRecordingHotkey !== false;
      },
      hotkeyText: () => {
        const display = byId("hotkeyDisplay");
        if (!display || display.classList.contains("is-capturing")) return "";
        return display.textContent?.trim() ?? "";
      },
      startEdit: (entry: HistoryEntry) => {
        if (!this.store.list.includes(entry)) return;
        this.cancelGlide();
        this.detail?.revokeCurrentAudioUrl();
        this.editor?.startHistoryEdit(entry);
      },
      editorOpen: () => this.editor?.isOpen() === true,
      deleteTake: (entry: HistoryEntry) => this.deleteHistoryItem(entry),
      turnHistoryOn: () => this.settings.turnOn(),
      showError: (text: string) => this.host.showError(text),
      showInRecordingsFolder: (id: string) => void callCommand("show_recording_in_folder", { id }).catch(() => undefined),
      closeSettings: () => this.settings.closeHistorySettings(false),
    };
  }

  // --- The column handle --------------------------------------------------------------

  private setupResizeHandle(): void {
    const handle = byId("historyResizeHandle");
    const split = document.querySelector<HTMLElement>(".history-split");
    if (!handle || !split) return;
    const stored = Number(readStored(STORAGE_KEYS.historySidebarWidth));
    let width = Number.isFinite(stored) && stored > 0 ? stored : SIDEBAR_DEFAULT;
    const maximum = () => Math.max(SIDEBAR_MIN, Math.min(SIDEBAR_MAX, split.clientWidth - DETAIL_MIN));
    const apply = (requested: number, store: boolean) => {
      width = Math.round(Math.min(maximum(), Math.max(SIDEBAR_MIN, requested)));
      split.style.setProperty("--history-list-width", `${width}px`);
      handle.setAttribute("aria-valuenow", String(width));
      handle.setAttribute("aria-valuemax", String(maximum()));
      if (store) writeStored(STORAGE_KEYS.historySidebarWidth, String(width));
    };
    apply(width, false);
    let drag: { x: number; width: number } | null = null;
    handle.addEventListener("pointerdown", (event) => {
      if (event.button !== 0) return;
      handle.setPointerCapture(event.pointerId);
      drag = { x: event.clientX, width };
      split.classList.add("is-resizing");
    });
    handle.addEventListener("pointermove", (event) => {
      if (drag) apply(drag.width + event.clientX - drag.x, false);
    });
    const end = () => {
      if (!drag) return;
      drag = null;
      split.classList.remove("is-resizing");
      apply(width, true);
    };
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
    handle.addEventListener("keydown", (event) => {
      const step = event.shiftKey ? SIDEBAR_STEP_SHIFT : SIDEBAR_STEP;
      const keys: Record<string, number> = { ArrowLeft: width - step, ArrowRight: width + step, Home: SIDEBAR_MIN, End: maximum() };
      if (!(event.key in keys)) return;
      event.preventDefault();
      apply(keys[event.key], true);
    });
    handle.addEventListener("dblclick", () => apply(SIDEBAR_DEFAULT, true));
    if (typeof ResizeObserver === "function") new ResizeObserver(() => apply(width, false)).observe(split);
  }
}

// The average speaking speed of the statistics the Activity page showed last, when it has.
function usualWpm(host: HistoryHost): number | null {
  const wpm = host.activity._lastUsageStats?.avgWordsPerMinute;
  return typeof wpm === "number" && Number.isFinite(wpm) ? wpm : null;
}

// The language's English name; the page's language table may name it better.
// One set of names for the page's life: a new one each time costs the engine a formatter.
let englishNames: Intl.DisplayNames | null = null;
function languageName(code: string): string | null {
  try {
    englishNames ??= new Intl.DisplayNames(["en"], { type: "language" });
    return englishNames.of(code) ?? null;
  } catch {
    return null;
  }
}
