// The Dictionary page: the list of corrections with its search, the editor
// dialog, and removal after a confirmation. The page only shows the native
// side's dictionary: every change goes through a command and the list is
// redrawn from the dictionary the reply or the announcement carries. It loads
// when the page is first opened and draws the dictionary kept until then.
import { callCommand } from "../../bridge/client";
import { el } from "../../dom/el";
import { renderIcons } from "../../icons/icons";
import { bindModalDismiss } from "../../shared/modal";
import {
  GROUPING_THRESHOLD,
  MATCH_CAPTIONS,
  countLine,
  filterDictionaryEntries,
  groupByInitial,
  highlightRanges,
  localEntryId,
  matchLabel,
  normalizeMatchMode,
  readDictionaryForm,
  replacementPieces,
  type DictionaryEntry,
} from "./entries";
import type { KeptDictionary } from "./kept";

export interface DictionaryHost {
  showError(text: string): void;
  showWarning(text: string): void;
}

const INERT_WARNING = "This phrase won't be replaced as written. Check for a conflicting entry.";
const LINE_ESCAPE = "\\n";
const PARAGRAPH_ESCAPE = "\\n\\n";

const EXAMPLES: Pick<DictionaryEntry, "incorrect" | "correction">[] = [
  { incorrect: "devez vozov", correction: "Devez Vozov" },
  { incorrect: "super base", correction: "Supabase" },
  { incorrect: "new paragraph", correction: PARAGRAPH_ESCAPE },
];

const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

const iconSpan = (name: string, size = 14): HTMLElement => {
  const holder = el("span", { "data-icon": name, "data-size": size, "aria-hidden": "true" });
  renderIcons(holder);
  return holder;
};

// The text with the filter's matches marked.
function highlighted(text: string, filter: string): (Node | string)[] {
  const out: (Node | string)[] = [];
  let at = 0;
  for (const [start, end] of highlightRanges(text, filter)) {
    if (start > at) out.push(text.slice(at, start));
    out.push(el("mark", { class: "dictionary-hit" }, [text.slice(start, end)]));
    at = end;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

function replacementChildren(correction: string, filter: string): (Node | string)[] {
  const pieces = replacementPieces(correction);
  if (pieces.length === 0) return ["(empty)"];
  const onlyBreaks = pieces.every((piece) => piece.kind !== "text");
  return pieces.map((piece, index) => {
    if (piece.kind === "text") return el("span", {}, highlighted(piece.text, filter));
    const words = piece.kind === "line" ? "New line" : "Paragraph break";
    const mark = el("span", { class: `dictionary-break${index === 0 ? " is-leading" : ""}`, title: words }, [
      iconSpan(piece.kind === "line" ? "corner-down-left" : "pilcrow", 13),
      el("span", { class: onlyBreaks ? "dictionary-break-words" : "sr-only" }, [words]),
    ]);
    return mark;
  });
}

export class DictionaryPage {
  dictionaryFilter = "";
  activeDictionaryEditor: { id: string; isNew: boolean; entry: DictionaryEntry } | null = null;
  private saving = false;

  constructor(
    private readonly host: DictionaryHost,
    private readonly kept: KeptDictionary,
  ) {}

  private get list() {
    return byId("dictionaryList");
  }
  private get search() {
    return byId<HTMLInputElement>("dictionarySearchInput");
  }
  private get modal() {
    return byId("dictionaryEntryModal");
  }
  private get incorrectInput() {
    return byId<HTMLInputElement>("dictionaryIncorrectInput");
  }
  private get correctionInput() {
    return byId<HTMLInputElement>("dictionaryCorrectionInput");
  }

  setup(): void {
    byId("dictionaryAddBtn")?.addEventListener("click", () => this.openDictionaryEditor());
    this.search?.addEventListener("input", () => this.renderDictionaryList(this.search?.value ?? ""));
    this.list?.addEventListener("click", (event) => void this.handleDictionaryListClick(event));
    this.list?.addEventListener("keydown", (event) => {
      const row = event.target as HTMLElement;
      if (!row.classList?.contains("dictionary-row") || (event.key !== "Enter" && event.key !== " ")) return;
      event.preventDefault();
      this.openDictionaryEditor(row.dataset.id);
    });
    this.setupDictionarySheet();
    this.renderDictionaryList("");
    this.kept.attach(() => this.accepted());
  }

  // --- Accepting the native side's dictionary -----------------------------------

  applyDictionaryConfig(raw: unknown): void {
    if (this.kept.take(raw)) this.accepted();
  }

  private accepted(): void {
    this.closeActiveDictionaryEditor();
    this.renderDictionaryList(this.search?.value ?? this.dictionaryFilter);
  }

  // --- The list -------------------------------------------------------------------

  renderDictionaryList(filter = ""): void {
    this.dictionaryFilter = filter;
    const search = this.search;
    if (search && search.value !== filter) search.value = filter;
    const all = this.kept.entries();
    const shown = filterDictionaryEntries(all, filter);
    const count = byId("dictionaryCount");
    if (count) count.textContent = countLine(all.length, shown.length, filter !== "");
    const list = this.list;
    if (!list) return;
    list.replaceChildren();
    byId("dictionaryEmptyState")?.classList.add("hidden");
    const none = all.length === 0;
    byId("dictionaryTable")?.classList.toggle("hidden", none);
    search?.closest(".rail-search")?.classList.toggle("hidden", none);
    if (shown.length === 0) {
      this.renderDictionaryEmptyState(none);
      return;
    }
    if (filter !== "" || shown.length < GROUPING_THRESHOLD) {
      list.append(...shown.map((entry) => this.createDictionaryRow(entry, filter)));
      return;
    }
    for (const group of groupByInitial(shown))
      list.append(
        el("div", { class: "dictionary-section", role: "group", "aria-label": group.initial }, [
          el("div", { class: "dictionary-letter", "aria-hidden": "true" }, [group.initial]),
          ...group.entries.map((entry) => this.createDictionaryRow(entry, "")),
        ]),
      );
  }

  renderDictionaryEmptyState(noEntries: boolean): void {
    if (noEntries) {
      const state = byId("dictionaryEmptyState");
      if (!state) return;
      state.replaceChildren(
        el("h2", { class: "dictionary-empty-title" }, ["Teach Orvane your words."]),
        el("p", { class: "dictionary-empty-body" }, [
          "Add names, jargon, or spellings the transcriber gets wrong, and they'll be fixed automatically.",
        ]),
        el(
          "div",
          { class: "dictionary-examples", "aria-hidden": "true" },
          EXAMPLES.map((example) =>
            el("div", { class: "dictionary-row dictionary-example" }, [
              el("span", { class: "dictionary-phrase dictionary-phrase-from" }, [example.incorrect]),
              el("span", { class: "dictionary-arrow" }, [iconSpan("arrow-right")]),
              el("span", { class: "dictionary-phrase dictionary-phrase-to" }, replacementChildren(example.correction, "")),
            ]),
          ),
        ),
      );
      state.classList.remove("hidden");
      return;
    }
    const term = this.dictionaryFilter.trim();
    const block = el("div", { class: "dictionary-no-match" }, [el("p", {}, ["No corrections match your search."])]);
    if (term !== "") {
      const add = el("button", { class: "btn btn-secondary btn-small dictionary-add-term", type: "button" }, [
        iconSpan("plus"),
        el("span", { class: "dictionary-empty-term" }, [`Add “${term}”`]),
      ]);
      add.addEventListener("click", () => this.openDictionaryEditor(undefined, term));
      block.append(add);
    }
    this.list?.append(block);
  }

  revealDictionaryEntry(id: string): void {
    const row = [...(this.list?.querySelectorAll<HTMLElement>(".dictionary-row") ?? [])].find((r) => r.dataset.id === id);
    if (!row) return;
    row.scrollIntoView?.({ block: "nearest" });
    row.classList.add("is-fresh");
    row.addEventListener("animationend", () => row.classList.remove("is-fresh"), { once: true });
  }

  createDictionaryRow(entry: DictionaryEntry, filter: string): HTMLElement {
    const selected = this.activeDictionaryEditor?.id === entry.id;
    const label = matchLabel(entry);
    const remove = el(
      "button",
      {
        class: "btn btn-icon btn-small btn-danger dictionary-delete-btn",
        type: "button",
        "data-dictionary-action": "delete",
        "aria-label": "Delete dictionary correction",
        title: "Delete correction",
      },
      [iconSpan("trash")],
    );
    return el("div", { class: `dictionary-row${selected ? " is-selected" : ""}`, role: "listitem", "data-id": entry.id, tabindex: 0 }, [
      el("span", { class: "dictionary-phrase dictionary-phrase-from" }, entry.incorrect === "" ? ["(empty)"] : highlighted(entry.incorrect, filter)),
      el("span", { class: "dictionary-arrow", "aria-hidden": "true" }, [iconSpan("arrow-right")]),
      el("span", { class: "dictionary-phrase dictionary-phrase-to" }, replacementChildren(entry.correction, filter)),
      el("span", { class: "dictionary-match", title: label.title }, [label.text]),
      remove,
    ]);
  }

  async handleDictionaryListClick(event: Event): Promise<void> {
    const target = event.target as Element | null;
    const row = target?.closest<HTMLElement>(".dictionary-row");
    const id = row?.dataset.id;
    if (!row || !id) return;
    if (target?.closest("[data-dictionary-action='delete']")) await this.removeDictionaryEntry(id);
    else this.openDictionaryEditor(id);
  }

  // --- The editor -------------------------------------------------------------------

  setupDictionarySheet(): void {
    const modal = this.modal;
    if (!modal) return;
    bindModalDismiss(modal, () => this.hideDictionarySheet(), [byId("dictionaryEntryModalClose"), byId("dictionaryCancelBtn")]);
    byId("dictionarySaveBtn")?.addEventListener("click", () => void this.saveDictionaryEntry());
    byId("dictionaryDeleteBtn")?.addEventListener("click", () => {
      const open = this.activeDictionaryEditor;
      if (open && !open.isNew) void this.removeDictionaryEntry(open.id);
    });
    for (const [id, text] of [
      ["dictionaryNewlineChip", LINE_ESCAPE],
      ["dictionaryParagraphChip", PARAGRAPH_ESCAPE],
    ] as const)
      byId(id)?.addEventListener("click", () => this.insertAtCaret(text));
    this.correctionInput?.addEventListener("input", () => this.updateDictionaryQuickActions());
    for (const radio of this.modeRadios()) radio.addEventListener("change", () => this.updateDictionaryMatchCaption());
  }

  private modeRadios(): HTMLInputElement[] {
    return [...document.querySelectorAll<HTMLInputElement>('input[name="dictionary-match-mode"]')];
  }

  private insertAtCaret(text: string): void {
    const field = this.correctionInput;
    if (!field) return;
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    field.value = field.value.slice(0, start) + text + field.value.slice(end);
    field.focus();
    field.setSelectionRange(start + text.length, start + text.length);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }

  isEditorOpen(): boolean {
    return this.activeDictionaryEditor !== null;
  }

  openDictionaryEditor(id?: string, prefill = ""): void {
    let entry: DictionaryEntry | undefined;
    let isNew = false;
    if (id === undefined) {
      entry = { id: localEntryId("__new"), incorrect: prefill, correction: "", matchMode: "smart", caseSensitive: false };
      isNew = true;
      this.dictionaryFilter = "";
    } else {
      entry = this.kept.entries().find((e) => e.id === id);
      if (!entry) return;
    }
    this.activeDictionaryEditor = { id: entry.id, isNew, entry };
    this.renderDictionaryList(this.dictionaryFilter);
    this.populateDictionarySheet(entry, isNew);
    this.modal?.classList.remove("hidden");
    const field = this.incorrectInput;
    if (field) {
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
    }
  }

  populateDictionarySheet(entry: DictionaryEntry, isNew: boolean): void {
    const title = byId("dictionaryEntryModalTitle");
    if (title) title.textContent = isNew ? "New correction" : "Edit correction";
    if (this.incorrectInput) this.incorrectInput.value = entry.incorrect;
    if (this.correctionInput) this.correctionInput.value = entry.correction;
    const mode = normalizeMatchMode(entry.matchMode);
    for (const radio of this.modeRadios()) radio.checked = radio.value === mode;
    byId("dictionaryDeleteBtn")?.classList.toggle("hidden", isNew);
    this.setFooterBusy(false);
    this.updateDictionaryQuickActions();
    this.updateDictionaryMatchCaption();
  }

  updateDictionaryQuickActions(): void {
    const value = this.correctionInput?.value ?? "";
    byId("dictionaryNewlineChip")?.classList.toggle("active", value === LINE_ESCAPE);
    byId("dictionaryParagraphChip")?.classList.toggle("active", value === PARAGRAPH_ESCAPE);
  }

  updateDictionaryMatchCaption(): void {
    const caption = byId("dictionaryMatchCaption");
    if (caption) caption.textContent = MATCH_CAPTIONS[normalizeMatchMode(this.checkedMode())];
  }

  private checkedMode(): string | undefined {
    return this.modeRadios().find((radio) => radio.checked)?.value;
  }

  private setFooterBusy(busy: boolean): void {
    for (const id of ["dictionarySaveBtn", "dictionaryCancelBtn"]) {
      const button = byId<HTMLButtonElement>(id);
      if (button) button.disabled = busy;
    }
  }

  hideDictionarySheet(): void {
    if (this.saving) return;
    this.closeActiveDictionaryEditor();
    this.renderDictionaryList(this.dictionaryFilter);
  }

  closeActiveDictionaryEditor(): void {
    this.activeDictionaryEditor = null;
    this.modal?.classList.add("hidden");
  }

  collectDictionaryForm(): { incorrect: string; correction: string; matchMode: string; caseSensitive: false; id?: string } | null {
    const read = readDictionaryForm(this.incorrectInput?.value ?? "", this.correctionInput?.value ?? "", this.checkedMode());
    if (!read.ok) {
      this.host.showError(read.error);
      (read.field === "incorrect" ? this.incorrectInput : this.correctionInput)?.focus();
      return null;
    }
    const open = this.activeDictionaryEditor;
    return open && !open.isNew ? { ...read.entry, id: open.id } : read.entry;
  }

  async saveDictionaryEntry(): Promise<void> {
    if (this.saving || !this.activeDictionaryEditor) return;
    const entry = this.collectDictionaryForm();
    if (!entry) return;
    this.saving = true;
    this.setFooterBusy(true);
    let saved: { success: boolean; entryId: string | null };
    try {
      saved = await this.persistDictionaryEntry(entry);
    } finally {
      this.saving = false;
      this.setFooterBusy(false);
    }
    if (!saved.success) return;
    this.closeActiveDictionaryEditor();
    this.renderDictionaryList(this.dictionaryFilter);
    if (saved.entryId) this.revealDictionaryEntry(saved.entryId);
    await this.warnIfDictionaryEntryInert({ ...entry, id: saved.entryId ?? entry.id });
  }

  async persistDictionaryEntry(entry: Record<string, unknown>): Promise<{ success: boolean; entryId: string | null }> {
    const sent = { ...entry };
    if (typeof sent.id !== "string" || sent.id.trim() === "") delete sent.id;
    try {
      const reply = await callCommand("dictionary_upsert", { entry: sent });
      if (reply?.success === true) {
        this.applyDictionaryConfig(reply.dictionary);
        const id = typeof reply.entry?.id === "string" ? reply.entry.id : typeof sent.id === "string" ? sent.id : null;
        return { success: true, entryId: id };
      }
      this.host.showError(reply?.error || "Failed to save entry");
      // A refused save leaves the stored dictionary as it was; show that one, not what the editor holds.
      if (reply?.dictionary) this.redrawStored(reply.dictionary);
    } catch (error) {
      console.error("Failed to save dictionary entry", error);
      this.host.showError("Failed to save entry");
      await this.reloadStored();
    }
    return { success: false, entryId: null };
  }

  private async reloadStored(): Promise<void> {
    try {
      this.redrawStored(await callCommand("dictionary_get"));
    } catch (error) {
      console.warn("Failed to load dictionary config", error);
    }
  }

  // The stored list again, with the editor left open.
  private redrawStored(raw: unknown): void {
    if (this.kept.take(raw)) this.renderDictionaryList(this.dictionaryFilter);
  }

  async warnIfDictionaryEntryInert(entry: Record<string, unknown>): Promise<void> {
    try {
      const reply = await callCommand("dictionary_test", { entry });
      if (reply?.willTrigger === false) this.host.showWarning(INERT_WARNING);
    } catch (error) {
      console.warn("Failed to test dictionary entry", error);
    }
  }

  async removeDictionaryEntry(id: string): Promise<void> {
    if (!id) return;
    let confirmed = false;
    try {
      confirmed = (await callCommand("confirm_dialog", { message: "Remove this dictionary entry?" })) === true;
    } catch (error) {
      console.warn("The confirmation could not be shown", error);
    }
    if (!confirmed) return;
    try {
      const reply = await callCommand("dictionary_remove", { entryId: id });
      if (reply?.success === true) {
        const wasOpen = this.activeDictionaryEditor?.id === id;
        this.applyDictionaryConfig(reply.dictionary);
        if (wasOpen) this.closeActiveDictionaryEditor();
        return;
      }
      this.host.showError(reply?.error || "Failed to remove entry");
    } catch (error) {
      console.error("Failed to remove dictionary entry", error);
      this.host.showError("Failed to remove entry");
    }
  }
}
