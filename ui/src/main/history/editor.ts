// The take editor: it takes the detail panel's place, lets the user fix the
// take's text, proposes the fixed words for the dictionary, and on finishing
// copies the text, saves it into the take and sends the ticked entries.
import { callCommand } from "../../bridge/client";
import { el } from "../../dom/el";
import { icon } from "./view";
import {
  applyEditToEntry,
  editorPanelModel,
  finishNote,
  isTicked,
  replaceRemaining,
  suggestDictionaryWords,
  type KnownEntry,
  type SuggestionResult,
} from "./editor-rules";
import type { HistoryEntry } from "./entry";

export interface EditorHost {
  panel: HTMLElement;
  // The take's header with its meta line filled, as the detail panel draws it.
  buildHeader(entry: HistoryEntry): HTMLElement;
  dictionaryEntries(): KnownEntry[];
  acceptDictionary(dictionary: unknown): void;
  // The edited take was changed in place; the list is saved and drawn again.
  saveList(): void;
  // The editor closed: the list and the detail panel are drawn again.
  redraw(): void;
  selected(): HistoryEntry | null;
}

interface EditState {
  item: HistoryEntry;
  base: string;
  draft: string;
  tickOverrides: Map<string, boolean>;
}

const REDRAW_MS = 200;
const SIZING_PASSES = 3;

export class HistoryEditor {
  historyEdit: EditState | null = null;
  private field: HTMLTextAreaElement | null = null;
  private primary: HTMLButtonElement | null = null;
  private body: HTMLElement | null = null;
  private sub: HTMLElement | null = null;
  private footnote: HTMLElement | null = null;
  private main: HTMLElement | null = null;
  private redrawTimer: ReturnType<typeof setTimeout> | null = null;
  private widthWatch: ResizeObserver | null = null;
  private suggestions: SuggestionResult = { suggestions: [], otherEditCount: 0 };

  constructor(private readonly host: EditorHost) {}

  isOpen(): boolean {
    return this.historyEdit !== null;
  }

  editing(): HistoryEntry | null {
    return this.historyEdit?.item ?? null;
  }

  hasUnsavedChanges(): boolean {
    return !!this.historyEdit && this.historyEdit.draft !== this.historyEdit.base;
  }

  startHistoryEdit(entry: HistoryEntry): void {
    if (this.historyEdit) return;
    this.historyEdit = { item: entry, base: entry.text, draft: entry.text, tickOverrides: new Map() };
    this.renderHistoryEditor();
  }

  renderHistoryEditor(): void {
    const state = this.historyEdit;
    if (!state) return;
    const field = el("textarea", {
      class: "history-edit-field",
      spellcheck: "true",
      "aria-labelledby": "historyEditChip",
      "aria-describedby": "historyEditHint",
    });
    field.value = state.draft;
    const cancel = el("button", { class: "btn btn-plain", type: "button" }, ["Cancel"]);
    const primary = el("button", { class: "btn btn-primary history-edit-finish", type: "button" });
    cancel.addEventListener("click", () => this.cancelHistoryEdit());
    primary.addEventListener("click", () => void this.finishHistoryEdit());
    const main = el("div", { class: "history-detail-main" }, [
      el("div", { class: "history-edit-head" }, [
        el("span", { class: "history-edit-chip", id: "historyEditChip" }, ["Editing"]),
        el("span", { class: "history-edit-hint", id: "historyEditHint" }, [
          "Fix anything it misheard.",
          " ",
          el("span", { class: "history-edit-esc" }, ["Esc to cancel."]),
        ]),
        el("div", { class: "history-edit-actions" }, [cancel, primary]),
      ]),
      field,
    ]);
    const sub = el("p", { class: "history-edit-sub" }, ["Untick any that were just edits."]);
    const body = el("div", { class: "history-edit-body" });
    const footnote = el("p", { class: "history-edit-footnote" });
    const side = el("section", { class: "history-edit-side", "aria-label": "Add to Dictionary" }, [
      el("p", { class: "history-edit-kicker" }, ["Add to Dictionary"]),
      sub,
      body,
      footnote,
    ]);
    const detail = el("div", { class: "history-detail is-editing" }, [this.host.buildHeader(state.item), main, side]);
    detail.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || event.isComposing) return;
      event.stopPropagation();
      this.cancelHistoryEdit();
    });
    field.addEventListener("input", () => this.onInput());
    body.addEventListener("change", (event) => this.onTick(event));
    body.addEventListener("click", (event) => this.onFixMore(event));
    Object.assign(this, { field, primary, body, sub, footnote, main });
    this.host.panel.replaceChildren(detail);
    this.sizeField();
    this.watchWidth();
    this.drawSuggestions();
    field.focus({ preventScroll: true });
  }

  private onInput(): void {
    const state = this.historyEdit;
    if (!state || !this.field) return;
    state.draft = this.field.value;
    this.sizeField();
    this.refreshPrimary();
    if (this.redrawTimer !== null) clearTimeout(this.redrawTimer);
    this.redrawTimer = setTimeout(() => {
      this.redrawTimer = null;
      this.drawSuggestions();
    }, REDRAW_MS);
  }

  private onTick(event: Event): void {
    const box = event.target as HTMLInputElement;
    const row = box.closest<HTMLElement>(".history-edit-row");
    const key = row?.dataset.key;
    if (!this.historyEdit || !row || key === undefined) return;
    this.historyEdit.tickOverrides.set(key, box.checked);
    row.classList.toggle("is-off", !box.checked);
    this.refreshPrimary();
  }

  private onFixMore(event: Event): void {
    const link = (event.target as Element).closest<HTMLElement>(".history-edit-fix-more");
    const key = link?.closest<HTMLElement>(".history-edit-row")?.dataset.key;
    const state = this.historyEdit;
    const suggestion = this.suggestions.suggestions.find((s) => s.key === key);
    if (!state || !suggestion || !this.field) return;
    state.draft = replaceRemaining(state.draft, suggestion.from, suggestion.to);
    this.field.value = state.draft;
    this.sizeField();
    if (this.redrawTimer !== null) clearTimeout(this.redrawTimer);
    this.redrawTimer = null;
    this.drawSuggestions();
  }

  private refreshPrimary(): void {
    const state = this.historyEdit;
    if (!state || !this.primary) return;
    const model = editorPanelModel(this.suggestions, state.tickOverrides, state.draft);
    this.primary.replaceChildren(icon("copy", 14), model.primaryLabel);
    this.primary.disabled = !model.canFinish;
  }

  private drawSuggestions(): void {
    const state = this.historyEdit;
    if (!state || !this.body) return;
    const focusedKey = (document.activeElement as HTMLElement | null)?.closest?.<HTMLElement>(".history-edit-row")?.dataset.key;
    const tickHadFocus = (document.activeElement as HTMLElement | null)?.classList?.contains("history-edit-tick") === true;
    this.suggestions = suggestDictionaryWords(state.base, state.draft, this.host.dictionaryEntries());
    const model = editorPanelModel(this.suggestions, state.tickOverrides, state.draft);
    this.sub?.classList.toggle("hidden", model.rows.length === 0);
    if (model.emptyText !== null) this.body.replaceChildren(el("p", { class: "history-edit-empty" }, [model.emptyText]));
    else
      this.body.replaceChildren(
        el(
          "ul",
          { class: "history-edit-list" },
          model.rows.map((row, index) => {
            const id = `historyEditTick${index}`;
            const box = el("input", { class: "history-edit-tick", type: "checkbox", id, "aria-label": row.tickLabel });
            box.checked = row.ticked;
            let note: HTMLElement | null = null;
            if (row.note?.kind === "everyday") note = el("p", { class: "history-edit-row-note" }, [row.note.text]);
            else if (row.note?.kind === "more")
              note = el("p", { class: "history-edit-row-note" }, [
                el("button", { class: "btn-link history-edit-fix-more", type: "button" }, [`Fix ${row.note.remaining} more`]),
                " in this take",
              ]);
            return el("li", { class: `history-edit-row${row.ticked ? "" : " is-off"}`, "data-key": row.suggestion.key }, [
              box,
              el("label", { class: "history-edit-pair", for: id }, [
                el("span", { class: "history-edit-from" }, [row.suggestion.from]),
                el("span", { class: "history-edit-arrow" }, ["→"]),
                el("span", { class: "history-edit-to" }, [row.suggestion.to]),
                row.times ? el("span", { class: "history-edit-times" }, [row.times]) : null,
              ]),
              note,
            ]);
          }),
        ),
      );
    if (this.footnote) {
      this.footnote.textContent = model.footnote;
      this.footnote.classList.toggle("hidden", model.footnote === "");
    }
    this.refreshPrimary();
    if (tickHadFocus) {
      const again = [...this.body.querySelectorAll<HTMLElement>(".history-edit-row")].find((r) => r.dataset.key === focusedKey);
      (again?.querySelector<HTMLElement>(".history-edit-tick") ?? this.field)?.focus({ preventScroll: true });
    }
  }

  // A scroll bar that comes or goes changes the width, so the height is measured again until it holds.
  private sizeField(): void {
    const field = this.field;
    const main = this.main;
    if (!field || !main) return;
    for (let pass = 0; pass < SIZING_PASSES; pass++) {
      const width = field.clientWidth;
      main.style.minHeight = `${main.offsetHeight}px`;
      field.style.height = "auto";
      field.style.height = `${field.scrollHeight}px`;
      if (field.clientWidth === width) break;
    }
    main.style.minHeight = "";
  }

  private watchWidth(): void {
    this.widthWatch?.disconnect();
    if (typeof ResizeObserver !== "function" || !this.field) return;
    let width = this.field.clientWidth;
    this.widthWatch = new ResizeObserver(() => {
      if (!this.field || this.field.clientWidth === width) return;
      width = this.field.clientWidth;
      this.sizeField();
    });
    this.widthWatch.observe(this.field);
  }

  private close(): HistoryEntry | null {
    const item = this.historyEdit?.item ?? null;
    this.historyEdit = null;
    if (this.redrawTimer !== null) clearTimeout(this.redrawTimer);
    this.redrawTimer = null;
    this.widthWatch?.disconnect();
    this.widthWatch = null;
    this.field = this.primary = null;
    this.body = this.sub = this.footnote = this.main = null;
    return item;
  }

  // Dropped without a word: the take left the list or the list was cleared.
  drop(): void {
    this.close();
  }

  cancelHistoryEdit(): void {
    if (!this.historyEdit) return;
    this.close();
    this.host.redraw();
    this.focusTakeTools();
  }

  private focusTakeTools(): void {
    const edit = this.host.panel.querySelector<HTMLElement>(".history-edit-button");
    const target = edit && edit.offsetParent !== null ? edit : this.host.panel.querySelector<HTMLElement>(".history-take-more");
    target?.focus({ preventScroll: true });
  }

  async finishHistoryEdit(): Promise<void> {
    const state = this.historyEdit;
    if (!state) return;
    const text = state.draft.trim();
    if (text === "") return;
    const copying = navigator.clipboard?.writeText(text).then(
      () => true,
      () => false,
    ) ?? Promise.resolve(false);
    const adding = suggestDictionaryWords(state.base, text, this.host.dictionaryEntries())
      .suggestions.filter((s) => isTicked(s, state.tickOverrides))
      .map((s) => ({ incorrect: s.from, correction: s.to, matchMode: "word", caseSensitive: false }));
    const saved = text !== state.base;
    if (saved) {
      const next = applyEditToEntry(state.item, state.base, text);
      delete state.item.editedFrom;
      Object.assign(state.item, next);
      this.host.saveList();
    }
    const item = this.close();
    this.host.redraw();
    this.focusTakeTools();
    const copied = await copying;
    let added = 0;
    let failed = 0;
    let dictionary: unknown = null;
    for (const entry of adding) {
      try {
        const reply = await callCommand("dictionary_upsert", { entry });
        if (reply?.success === true) {
          added++;
          dictionary = reply.dictionary;
        } else failed++;
      } catch (error) {
        console.warn("Could not add a word from a History edit to the Dictionary", error);
        failed++;
      }
    }
    if (dictionary) this.host.acceptDictionary(dictionary);
    if (!this.historyEdit && item && this.host.selected() === item) this.showHistoryEditNote(finishNote(saved, copied, added, failed));
  }

  showHistoryEditNote(text: string): void {
    const take = this.host.panel.querySelector(".history-take");
    if (!take) return;
    take.querySelector(".history-edit-note")?.remove();
    take.append(el("p", { class: "history-edit-note", role: "status" }, [icon("check", 14), text]));
  }
}
