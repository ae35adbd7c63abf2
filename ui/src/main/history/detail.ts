// The right-hand pane of the History page: the chosen take with its header,
// reading tile, tools, recording and take menu; or the welcome panel, or the
// states for no matches and history turned off.
import { el } from "../../dom/el";
import { animateHeight } from "../../motion/animate-height";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";
import { renderKeyCaps } from "../../shared/keycaps";
import { diffText, summarizeChanges, takeViewModel, type TakeViewModel } from "./diff";
import type { HistoryEntry } from "./entry";
import { measureTake, metaParts } from "./facts";
import { buildAudioPlayer, drawRecordingWave } from "./player";
import { takeTitle } from "./search";
import { buildTakeHeader, changeReceipt, icon, renderChanges, renderPlain } from "./view";
import { wavDuration } from "./wav";
import { usNumber } from "../../shared/formats";

export const WELCOME_SAID = "um hey devez running uh ten minutes late start without me";
export const WELCOME_TYPED = "Hey Devez, running 10 minutes late. Start without me.";
const COPIED_MS = 1500;
const MENU_GAP_PX = 6;

type View = "changes" | "final" | "said";
const VIEWS: [View, string][] = [
  ["changes", "Changes"],
  ["final", "Final"],
  ["said", "What you said"],
];

export interface DetailHost {
  selected(): HistoryEntry | null;
  historyDisabled(): boolean;
  hasTakes(): boolean;
  searchText(): string;
  limit(): number;
  device(): string;
  usualWpm(): number | null;
  languageName(code: string): string | null;
  toggleMode(): boolean;
  hotkeyText(): string;
  startEdit(entry: HistoryEntry): void;
  editorOpen(): boolean;
  deleteTake(entry: HistoryEntry): void;
  turnHistoryOn(): void;
  showError(text: string): void;
  showInRecordingsFolder(id: string): void;
  closeSettings(): void;
}

// The recording's bytes, from the asset scheme's native route of saved recordings.
export async function fetchRecording(id: string): Promise<ArrayBuffer | null> {
  try {
    const answer = await fetch(`native/recordings/${encodeURIComponent(id)}`);
    if (!answer.ok) return null;
    const bytes = await answer.arrayBuffer();
    return bytes.byteLength > 0 ? bytes : null;
  } catch {
    return null;
  }
}

function firstView(): View {
  const stored = readStored(STORAGE_KEYS.historyShowChanges);
  if (stored === "final" || stored === "0") return "final";
  if (stored === "said") return "said";
  return "changes";
}

export class HistoryDetail {
  currentAudioObjectUrl: string | null = null;
  // Lets go of the shown recording's wave; the next take shown replaces it.
  private stopWave: (() => void) | null = null;
  private factsWatch: IntersectionObserver | null = null;
  private shown: HistoryEntry | null = null;
  private menuButton: HTMLElement | null = null;
  private copyTimers = new Map<HTMLElement, ReturnType<typeof setTimeout>>();

  constructor(
    private readonly panel: HTMLElement,
    private readonly menu: HTMLElement,
    private readonly host: DetailHost,
  ) {
    this.setupHistoryTakeMenu();
  }

  revokeCurrentAudioUrl(): void {
    if (this.currentAudioObjectUrl) URL.revokeObjectURL(this.currentAudioObjectUrl);
    this.currentAudioObjectUrl = null;
  }

  render(entry: HistoryEntry | null): void {
    if (this.host.editorOpen()) return;
    this.revokeCurrentAudioUrl();
    this.stopWave?.();
    this.stopWave = null;
    this.factsWatch?.disconnect();
    this.factsWatch = null;
    this.closeMenu(false);
    const before = this.shown;
    this.shown = entry;
    if (!entry) {
      this.panel.replaceChildren(this.emptyState());
      return;
    }
    const model = takeViewModel(entry);
    const detail = el("div", { class: `history-detail${before && before !== entry ? " is-swapping" : ""}` });
    const { header, actions, fillMeta } = buildTakeHeader(entry, model, takeTitle(entry.ts));
    this.fillActions(actions, entry, model);
    const meta = (audioSeconds: number | null) => fillMeta(this.metaOf(entry, audioSeconds));
    meta(null);
    if (typeof IntersectionObserver === "function") {
      this.factsWatch = new IntersectionObserver((seen) => {
        if (seen.some((item) => item.isIntersecting)) meta(null);
      });
      this.factsWatch.observe(header);
    }
    detail.append(header, this.readingTile(entry, model));
    if (entry.audioFile) this.addRecording(header, entry, meta);
    const replace = () => this.panel.replaceChildren(detail);
    if (before) animateHeight(this.panel, replace);
    else replace();
  }

  private metaOf(entry: HistoryEntry, audioSeconds: number | null): string[] {
    const measured = measureTake({ ...entry, seconds: entry.seconds ?? audioSeconds ?? undefined }, this.host.usualWpm(), (code) => this.host.languageName(code));
    return metaParts(entry, measured);
  }

  // The take's header for the editor: its meta line, no actions and no player.
  editorHeader(entry: HistoryEntry): HTMLElement {
    const { header, fillMeta } = buildTakeHeader(entry, takeViewModel(entry), takeTitle(entry.ts));
    fillMeta(this.metaOf(entry, null));
    return header;
  }

  private emptyState(): HTMLElement {
    if (this.host.historyDisabled()) {
      const button = el("button", { class: "btn btn-secondary history-turn-on", type: "button" }, ["Turn on history"]);
      button.addEventListener("click", () => this.host.turnHistoryOn());
      return this.emptyBox("off", "history", "History is off", `New takes aren't kept on this ${this.host.device()}. Your text still lands where you dictate.`, button);
    }
    const query = this.host.searchText().trim();
    if (this.host.hasTakes() && query !== "")
      return this.emptyBox("search", "search", "No matches", `Nothing matches “${query}”.`);
    return this.welcome();
  }

  private emptyBox(kind: string, iconName: string, title: string, text: string, action?: HTMLElement): HTMLElement {
    return el("div", { class: `history-detail-empty is-${kind}` }, [
      icon(iconName, 22),
      el("h2", { class: "history-detail-empty-title" }, [title]),
      el("p", { class: "history-detail-empty-text" }, [text]),
      action ?? null,
    ]);
  }

  private welcome(): HTMLElement {
    const hotkey = this.host.hotkeyText();
    const keys = el("span", { class: "history-welcome-keys" });
    if (hotkey) renderKeyCaps(keys, hotkey);
    else keys.textContent = "your hotkey";
    const segments = diffText(WELCOME_SAID, WELCOME_TYPED);
    const reading = el("div", { class: "history-reading" });
    renderChanges(reading, { finalText: WELCOME_TYPED, copyOriginalText: WELCOME_SAID, layout: "diff", segments, spokenCommand: null });
    return el("div", { class: "history-detail history-welcome" }, [
      el("header", { class: "history-head" }, [
        el("h2", { class: "history-head-title" }, [this.host.toggleMode() ? "Press " : "Hold ", keys, " in any app and talk"]),
        el("p", { class: "history-head-meta" }, [
          `Your last ${usNumber(this.host.limit())} takes, their edits and audio, stay on this ${this.host.device()}, ready to copy again.`,
        ]),
      ]),
      el("section", { class: "history-welcome-example", "aria-label": "An example" }, [
        el("p", { class: "history-welcome-label" }, ["An example"]),
        changeReceipt(summarizeChanges(segments)),
        el("div", { class: "history-detail-main history-tile", "aria-hidden": "true" }, [reading]),
      ]),
    ]);
  }

  private fillActions(actions: HTMLElement, entry: HistoryEntry, model: TakeViewModel): void {
    if (model.finalText !== "") {
      const copy = this.copyButton("history-copy-button", "Copy");
      copy.addEventListener("click", () => void this.copy(copy, model.finalText));
      actions.append(copy);
    }
    const more = el("button", {
      class: "btn btn-icon btn-plain history-take-more",
      type: "button",
      "aria-label": "More for this take",
      title: "More for this take",
      "aria-haspopup": "menu",
      "aria-expanded": "false",
    }, [el("span", { class: "history-copy-idle" }, ["⋯"]), el("span", { class: "history-copy-done" }, [icon("check", 14)])]);
    more.addEventListener("click", (event) =>
      this.openHistoryTakeMenu(more, entry, { edit: model.finalText !== "", copyOriginal: model.copyOriginalText }, event.detail === 0),
    );
    actions.append(more);
  }

  private copyButton(kind: string, label: string): HTMLButtonElement {
    return el("button", { class: `btn btn-secondary btn-small ${kind}`, type: "button" }, [
      el("span", { class: "history-copy-idle" }, [icon("copy", 14), label]),
      el("span", { class: "history-copy-done" }, [icon("check", 14), "Copied"]),
    ]);
  }

  private async copy(button: HTMLElement, text: string): Promise<void> {
    const label = button.getAttribute("aria-label");
    const end = () => {
      clearTimeout(this.copyTimers.get(button));
      this.copyTimers.delete(button);
      button.classList.remove("is-copied");
      if (label !== null) button.setAttribute("aria-label", label);
    };
    clearTimeout(this.copyTimers.get(button));
    button.classList.add("is-copied");
    if (label !== null) button.setAttribute("aria-label", "Copied");
    this.copyTimers.set(button, setTimeout(end, COPIED_MS));
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      end();
      this.host.showError("Failed to copy to clipboard");
    }
  }

  private readingTile(entry: HistoryEntry, model: TakeViewModel): HTMLElement {
    const reading = el("div", { class: "history-reading" });
    const tile = el("div", { class: "history-detail-main history-tile" }, [reading]);
    const tools = el("div", { class: "history-tools" });
    const draw = (view: View) => {
      if (model.layout !== "diff") return renderPlain(reading, model.finalText);
      if (view === "changes") renderChanges(reading, model);
      else if (view === "said") renderPlain(reading, entry.originalTranscription.trim() || model.finalText);
      else renderPlain(reading, model.finalText);
    };
    if (model.layout === "diff") {
      let current = firstView();
      const group = el("div", { class: "history-views", role: "group", "aria-label": "Show" });
      const buttons = VIEWS.map(([view, label]) => {
        const button = el("button", { class: "history-view-button", type: "button", "data-view": view }, [label]);
        button.addEventListener("click", () => {
          if (view === current) return;
          current = view;
          writeStored(STORAGE_KEYS.historyShowChanges, view);
          mark();
          animateHeight(tile, () => draw(view));
          reading.classList.remove("is-swapping");
          void reading.offsetWidth;
          reading.classList.add("is-swapping");
        });
        return button;
      });
      const mark = () =>
        buttons.forEach((button) => {
          const on = button.dataset.view === current;
          button.classList.toggle("active", on);
          button.setAttribute("aria-pressed", on ? "true" : "false");
        });
      group.append(...buttons);
      mark();
      draw(current);
      tools.append(group);
    } else draw("final");
    tools.append(el("span", { class: "history-tools-grow" }));
    if (model.finalText !== "") {
      const edit = el("button", { class: "btn btn-secondary btn-small history-edit-button", type: "button" }, [icon("pencil", 14), "Edit"]);
      edit.addEventListener("click", () => this.host.startEdit(entry));
      tools.append(edit);
    }
    if (model.copyOriginalText !== null) {
      const original = this.copyButton("history-copy-original", "Copy original");
      original.addEventListener("click", () => void this.copy(original, model.copyOriginalText as string));
      tools.append(original);
    }
    const remove = el("button", { class: "btn btn-secondary btn-small btn-danger history-delete-button", type: "button" }, ["Delete"]);
    remove.addEventListener("click", () => this.host.deleteTake(entry));
    tools.append(remove);
    return el("div", { class: "history-take" }, [tile, tools]);
  }

  private addRecording(header: HTMLElement, entry: HistoryEntry, meta: (seconds: number | null) => void): void {
    const audio = el("audio", { preload: "metadata" });
    const player = buildAudioPlayer(audio);
    header.append(player);
    let badge: HTMLElement | null = null;
    if (entry.audioClipping || entry.audioLowVolume) {
      badge = entry.audioClipping
        ? el("p", { class: "history-quality-badge is-clipping" }, [icon("triangle-alert", 13), "Possible clipping, the signal may be distorted"])
        : el("p", { class: "history-quality-badge is-low" }, [icon("triangle-alert", 13), "Very low signal, check your microphone"]);
      header.append(badge);
    }
    const id = entry.audioFile as string;
    void fetchRecording(id).then((bytes) => {
      // The user may have moved on while the bytes loaded.
      if (this.host.selected()?.audioFile !== id || !player.isConnected) return;
      if (!bytes) {
        player.remove();
        badge?.remove();
        return;
      }
      this.revokeCurrentAudioUrl();
      this.currentAudioObjectUrl = URL.createObjectURL(new Blob([bytes], { type: "audio/wav" }));
      audio.src = this.currentAudioObjectUrl;
      this.stopWave?.();
      this.stopWave = drawRecordingWave(player, bytes);
      const seconds = wavDuration(bytes);
      if (entry.seconds === undefined && seconds !== null) meta(seconds);
    });
  }

  // --- The take menu ---------------------------------------------------------

  private setupHistoryTakeMenu(): void {
    this.menu.addEventListener("keydown", (event) => {
      const items = [...this.menu.querySelectorAll<HTMLElement>(".dropdown-item")];
      const at = items.indexOf(document.activeElement as HTMLElement);
      const focus = (index: number) => items[Math.max(0, Math.min(items.length - 1, index))]?.focus();
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        this.closeMenu(true);
      } else if (event.key === "Tab") this.closeMenu(false);
      else if (event.key === "ArrowDown") (event.preventDefault(), focus(at < 0 ? 0 : at + 1));
      else if (event.key === "ArrowUp") (event.preventDefault(), focus(at < 0 ? items.length - 1 : at - 1));
      else if (event.key === "Home") (event.preventDefault(), focus(0));
      else if (event.key === "End") (event.preventDefault(), focus(items.length - 1));
    });
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && !event.defaultPrevented && this.menuOpen()) this.closeMenu(true);
    });
    document.addEventListener(
      "pointerdown",
      (event) => {
        const target = event.target as Element | null;
        if (!this.menuOpen() || this.menu.contains(target) || target?.closest?.(".history-take-more")) return;
        this.closeMenu(false);
      },
      true,
    );
    this.panel.closest(".history-detail-pane")?.addEventListener("scroll", () => this.closeMenu(false), { passive: true });
    window.addEventListener("blur", () => this.closeMenu(false));
    window.addEventListener("resize", () => this.closeMenu(false));
  }

  menuOpen(): boolean {
    return !this.menu.classList.contains("hidden");
  }

  closeMenu(refocus: boolean): void {
    if (!this.menuOpen()) return;
    this.menu.classList.add("hidden");
    this.menuButton?.setAttribute("aria-expanded", "false");
    if (refocus) this.menuButton?.focus();
  }

  openHistoryTakeMenu(button: HTMLElement, entry: HistoryEntry, can: { edit: boolean; copyOriginal: string | null }, viaKeyboard: boolean): void {
    if (this.menuOpen()) {
      this.closeMenu(true);
      return;
    }
    this.host.closeSettings();
    this.menuButton = button;
    const item = (action: string, label: string, run: () => void, danger = false) => {
      const node = el("button", { class: `dropdown-item${danger ? " is-danger" : ""}`, type: "button", role: "menuitem" }, [label]);
      node.dataset.takeAction = action;
      node.addEventListener("click", () => {
        this.closeMenu(action !== "delete");
        run();
      });
      return node;
    };
    const items: HTMLElement[] = [];
    if (can.edit) items.push(item("edit", "Edit", () => this.host.startEdit(entry)));
    if (can.copyOriginal !== null) items.push(item("copy-original", "Copy original", () => void this.copy(button, can.copyOriginal as string)));
    if (entry.audioFile) items.push(item("show-recording", "Show recording in folder", () => this.host.showInRecordingsFolder(entry.audioFile as string)));
    items.push(el("div", { class: "dropdown-divider", role: "separator" }));
    items.push(item("delete", "Delete", () => this.host.deleteTake(entry), true));
    this.menu.replaceChildren(...items);
    const box = button.getBoundingClientRect();
    this.menu.style.top = `${Math.round(box.bottom + MENU_GAP_PX)}px`;
    this.menu.style.right = `${Math.round(window.innerWidth - box.right)}px`;
    this.menu.classList.remove("hidden");
    button.setAttribute("aria-expanded", "true");
    if (viaKeyboard) this.menu.querySelector<HTMLElement>(".dropdown-item")?.focus();
  }
}
