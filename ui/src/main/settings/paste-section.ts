// The Paste section: the default insertion mode, the per-application modes
// and the dialog that lists every application with a search.
import { callCommand } from "../../bridge/client";
import type { PastePreferencesRecord, PastePreferencesReply } from "../../bridge/commands";
import { el } from "../../dom/el";
import { iconNode } from "../../icons/icons";
import { debounceTimer } from "../../shared/debounce";
import { bindModalDismiss } from "../../shared/modal";
import { type SettingsHost, lookup, userOf, userSection } from "./host";
import {
  INITIAL_PASTE_PREFERENCES,
  PASTE_MODES,
  type PastePreferences,
  type PasteRow,
  VISIBLE_PASTE_ROWS,
  computePasteShortcutLabels,
  effectivePasteDefault,
  matchesPasteQuery,
  pasteAppItems,
  pasteDefaultDescription,
} from "./paste-rules";

export class PasteSection {
  pastePreferences: PastePreferences = { ...INITIAL_PASTE_PREFERENCES };
  private loadedOnce = false;
  private dialogWired = false;
  private readonly searchDebounce = debounceTimer(150);
  private readonly labels = computePasteShortcutLabels();

  constructor(private readonly host: SettingsHost) {}

  async refreshPastePreferences(silent = true): Promise<void> {
    let record;
    try {
      record = await callCommand("paste_preferences_get");
    } catch (error) {
      if (silent) console.warn("Failed to sync paste preferences", error);
      else this.host.showError("Failed to sync paste preferences");
      return;
    }
    if (record) this.accept(record);
  }

  // Draws a record of the preferences, read by this section or kept from boot.
  accept(record: PastePreferencesRecord): void {
    if (!this.loadedOnce) {
      this.loadedOnce = true;
      lookup("pasteManageAllBtn")?.addEventListener("click", () => this.openManagePasteModal());
    }
    this.applyPasteResult(record);
    this.wireDialog();
  }

  private wireDialog(): void {
    const modal = lookup("pasteManageModal");
    if (this.dialogWired || !modal) return;
    this.dialogWired = true;
    bindModalDismiss(modal, () => this.closeManagePasteModal(), [lookup("pasteManageModalClose"), lookup("pasteManageDoneBtn")]);
    const search = lookup<HTMLInputElement>("pasteManageSearchInput");
    search?.addEventListener("input", () => this.searchDebounce.schedule(() => this.renderManagePasteList(search.value)));
  }

  applyPasteResult(record: PastePreferences): void {
    this.pastePreferences = record;
    const insertion = userSection(this.host, "textInsertion");
    if (insertion) insertion.paste = record;
    this.renderPastePreferences();
    if (this.dialogOpen()) this.renderManagePasteList(lookup<HTMLInputElement>("pasteManageSearchInput")?.value ?? "");
  }

  handlePastePreferencesUpdated(): void {
    if (this.host.currentPage === "settings") void this.refreshPastePreferences(true);
  }

  getEffectivePasteDefault(): string {
    const stored = (userOf(this.host)?.textInsertion as Record<string, unknown> | undefined)?.paste as PastePreferences | undefined;
    return effectivePasteDefault(this.pastePreferences, stored);
  }

  getCombinedPasteItems(): PasteRow[] {
    return pasteAppItems(this.pastePreferences, this.getEffectivePasteDefault());
  }

  renderPasteDefaultMode(): void {
    const mode = this.getEffectivePasteDefault();
    const description = lookup("pasteDefaultModeDescription");
    if (description) description.textContent = pasteDefaultDescription(mode, this.labels);
    const control = lookup("pasteDefaultModeControl");
    if (!control) return;
    const hadFocus = control.contains(document.activeElement);
    control.replaceChildren(
      ...PASTE_MODES.map(([value, label]) => {
        const radio = el("input", { type: "radio", name: "paste-default-mode", id: `paste-default-${value}`, value });
        radio.checked = value === mode;
        radio.addEventListener("change", () => void this.setPasteDefaultMode(value));
        radio.addEventListener("keydown", (event) => {
          if (event.key !== "Enter") return;
          event.preventDefault();
          void this.setPasteDefaultMode(value);
        });
        return el("label", { class: "segmented-control-option" }, [radio, label]);
      }),
    );
    if (hadFocus) control.querySelector<HTMLInputElement>("input:checked")?.focus();
  }

  renderPastePreferences(): void {
    this.renderPasteDefaultMode();
    const rows = this.getCombinedPasteItems();
    const list = lookup("pastePreferenceList");
    if (list) this.populatePastePreferenceList(list, rows.slice(0, VISIBLE_PASTE_ROWS), lookup("pastePreferencesEmpty"));
    lookup("pasteManageAllBtn")?.classList.toggle("hidden", rows.length <= VISIBLE_PASTE_ROWS);
  }

  populatePastePreferenceList(list: HTMLElement, rows: PasteRow[], empty: HTMLElement | null): void {
    list.replaceChildren();
    if (!rows.length) {
      empty?.classList.remove("hidden");
      return;
    }
    empty?.classList.add("hidden");
    const fallback = this.getEffectivePasteDefault();
    for (const row of rows) {
      const usingDefault = row.mode === fallback;
      const select = el(
        "select",
        { class: "form-select paste-mode-select", "aria-label": `Paste mode for ${row.name}` },
        PASTE_MODES.map(([value, label]) => el("option", { value }, [label])),
      );
      select.value = row.mode;
      select.addEventListener("change", () => void this.setPastePreference(row.id, select.value));
      const remove = el("button", { class: "paste-app-delete", type: "button", title: "Remove from list", "aria-label": `Remove ${row.name} from list` }, [
        iconNode(document, "trash-2", { size: 14 }),
      ]);
      remove.addEventListener("click", () => void this.removePastePreference(row.id));
      list.append(
        el("div", { class: usingDefault ? "paste-app-row paste-app-row-using-default" : "paste-app-row", "data-app-id": row.id }, [
          el("span", { class: "paste-app-mark", "aria-hidden": "true" }, [row.name.trim().charAt(0).toUpperCase()]),
          el("span", { class: "paste-app-name", title: row.id }, [row.name]),
          usingDefault ? el("span", { class: "paste-app-default-tag" }, ["default"]) : null,
          select,
          remove,
        ]),
      );
    }
  }

  private dialogOpen(): boolean {
    const modal = lookup("pasteManageModal");
    return !!modal && !modal.classList.contains("hidden");
  }

  openManagePasteModal(): void {
    const modal = lookup("pasteManageModal");
    if (!modal) return;
    this.wireDialog();
    modal.classList.remove("hidden");
    const search = lookup<HTMLInputElement>("pasteManageSearchInput");
    if (search) {
      search.value = "";
      search.focus();
    }
    this.renderManagePasteList("");
  }

  closeManagePasteModal(): void {
    this.searchDebounce.cancel();
    lookup("pasteManageModal")?.classList.add("hidden");
  }

  renderManagePasteList(query: string): void {
    const list = lookup("pasteManageList");
    if (!list) return;
    const rows = this.getCombinedPasteItems().filter((row) => matchesPasteQuery(row, query));
    this.populatePastePreferenceList(list, rows, lookup("pasteManageEmpty"));
  }

  private async change(send: () => Promise<PastePreferencesReply>, failure: string): Promise<void> {
    try {
      const reply = await send();
      if (reply?.success === true && reply.preferences) {
        this.applyPasteResult(reply.preferences);
        return;
      }
    } catch (error) {
      console.warn(failure, error);
    }
    this.host.showError(failure);
    // The refused choice goes back to what is stored.
    this.renderPastePreferences();
    if (this.dialogOpen()) this.renderManagePasteList(lookup<HTMLInputElement>("pasteManageSearchInput")?.value ?? "");
  }

  setPastePreference(appId: string, mode: string): Promise<void> {
    return this.change(() => callCommand("paste_preferences_set", { appId, mode }), "Failed to update paste preference");
  }

  setPasteDefaultMode(mode: string): Promise<void> {
    return this.change(() => callCommand("paste_preferences_default_set", { mode }), "Failed to update default paste preference");
  }

  removePastePreference(appId: string): Promise<void> {
    return this.change(() => callCommand("paste_preferences_remove", { appId }), "Failed to remove paste preference");
  }
}
