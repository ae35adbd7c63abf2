// The popover under the History list: how many takes are kept, whether
// recordings are saved, whether history is kept at all, and clearing it all.
// Each destructive change asks first.
import { el } from "../../dom/el";
import { prefersReducedMotion } from "../../motion/reduced-motion";
import { bindModalDismiss } from "../../shared/modal";
import { splitAtLimit, type HistoryEntry } from "./entry";
import { doomedTakesText, factCount, grouped, limitInputValue } from "./facts";

const HINT_MS = 2000;
const BAND_MARGIN_PX = 8;

export interface SettingsHost {
  list(): HistoryEntry[];
  limit(): number;
  device(): string;
  setting(key: string): unknown;
  // True once saved and read back; false when refused; rejects when a command failed.
  saveSetting(key: string, value: unknown): Promise<boolean>;
  historyDisabledSetting(): boolean;
  lowerLimit(limit: number): void;
  clearAll(): void;
  disableHistory(): Promise<void>;
  forgetRecordings(): Promise<void>;
  redraw(): void;
  closeTakeMenu(): void;
  showError(text: string): void;
  welcomeShown(): boolean;
  redrawWelcome(): void;
}

const byId = <T extends HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

export class HistorySettings {
  pendingHistoryLimit: number | null = null;
  private historyLimitHintTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly button = byId<HTMLButtonElement>("historySettingsBtn");
  private readonly popover = byId("historySettings");
  private readonly field = byId<HTMLInputElement>("historyLimitInput");
  private readonly hint = byId("historyLimitHint");
  private readonly confirm = byId("historyLimitConfirm");
  private readonly recordings = byId<HTMLInputElement>("saveRecordingsLocallyToggle");
  private readonly disable = byId<HTMLInputElement>("disableLocalHistoryToggle");
  private readonly clear = byId("clearHistoryBtn");
  private readonly disableModal = byId("disableHistoryModal");
  private readonly clearModal = byId("clearHistoryModal");
  private readonly recordingsModal = byId("deleteRecordingsModal");

  constructor(private readonly host: SettingsHost) {
    this.setupHistorySettings();
    this.setupHistoryLimitControl();
    this.setupSwitches();
  }

  // --- Foot and popover ------------------------------------------------------

  renderHistoryFoot(): void {
    const text = byId("historyFootText");
    if (!text || !this.button) return;
    if (this.disable?.checked) {
      text.textContent = "History is off";
      this.button.setAttribute("aria-label", "History settings. History is off");
    } else {
      const shown = `Last ${grouped(this.host.limit())} takes`;
      const place = ` kept on this ${this.host.device()}`;
      text.replaceChildren(shown, el("span", { class: "history-foot-place" }, [place]));
      this.button.setAttribute("aria-label", `History settings. ${shown}${place}`);
    }
    this.clear?.classList.toggle("hidden", this.host.list().length === 0);
  }

  isOpen(): boolean {
    return !!this.popover && !this.popover.classList.contains("hidden");
  }

  private setupHistorySettings(): void {
    this.button?.addEventListener("click", (event) => {
      if (this.isOpen()) this.closeHistorySettings(false);
      else this.openHistorySettings(event.detail === 0);
    });
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && !event.defaultPrevented && this.isOpen()) this.closeHistorySettings(true);
    });
    document.addEventListener(
      "pointerdown",
      (event) => {
        const target = event.target as Node | null;
        if (!this.isOpen() || this.popover?.contains(target) || this.button?.contains(target)) return;
        this.closeHistorySettings(false);
      },
      true,
    );
    this.popover?.addEventListener("focusout", (event) => {
      const next = event.relatedTarget as Node | null;
      if (next && !this.popover?.contains(next) && next !== this.button) this.closeHistorySettings(false);
    });
    window.addEventListener("blur", () => this.closeHistorySettings(false));
  }

  openHistorySettings(viaKeyboard: boolean): void {
    if (!this.popover) return;
    this.host.closeTakeMenu();
    this.syncHistoryLimitInput();
    this.popover.classList.remove("hidden");
    this.button?.setAttribute("aria-expanded", "true");
    if (viaKeyboard) this.popover.querySelector<HTMLElement>("input:not(:disabled), button:not(:disabled)")?.focus();
  }

  closeHistorySettings(refocus: boolean): void {
    if (!this.isOpen()) return;
    this.cancelHistoryLimitConfirm(false);
    this.popover?.classList.add("hidden");
    this.button?.setAttribute("aria-expanded", "false");
    if (refocus) this.button?.focus();
  }

  // --- The limit -------------------------------------------------------------

  syncHistoryLimitInput(): void {
    this.renderHistoryFoot();
    if (this.host.welcomeShown()) this.host.redrawWelcome();
    if (!this.field) return;
    this.field.disabled = this.disable?.checked === true;
    if (this.pendingHistoryLimit === null && document.activeElement !== this.field) this.field.value = String(this.host.limit());
  }

  private setupHistoryLimitControl(): void {
    const field = this.field;
    if (!field) return;
    field.addEventListener("beforeinput", (event) => {
      if (event.inputType.startsWith("insert") && event.data !== null && !/^\d*$/.test(event.data)) {
        event.preventDefault();
        this.showHistoryLimitHint("Numbers only");
      }
    });
    field.addEventListener("input", () => {
      const digits = field.value.replace(/\D/g, "");
      if (digits !== field.value) field.value = digits;
    });
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        this.commitHistoryLimitInput(true);
      } else if (event.key === "Escape" && (this.pendingHistoryLimit !== null || field.value !== String(this.host.limit()))) {
        event.preventDefault();
        event.stopPropagation();
        this.cancelHistoryLimitConfirm(false);
        field.select();
      }
    });
    field.addEventListener("blur", () => this.commitHistoryLimitInput(false));
    byId("historyLimitCancelBtn")?.addEventListener("click", () => this.cancelHistoryLimitConfirm(true));
    byId("historyLimitConfirmBtn")?.addEventListener("click", () => void this.confirmHistoryLimit());
    this.confirm?.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        this.cancelHistoryLimitConfirm(true);
      }
    });
  }

  showHistoryLimitHint(text: string): void {
    if (!this.hint) return;
    if (this.historyLimitHintTimer) clearTimeout(this.historyLimitHintTimer);
    this.historyLimitHintTimer = null;
    this.hint.textContent = text;
    this.hint.classList.toggle("is-visible", text !== "");
    if (text !== "") this.historyLimitHintTimer = setTimeout(() => this.showHistoryLimitHint(""), HINT_MS);
  }

  commitHistoryLimitInput(viaEnter: boolean): void {
    const field = this.field;
    if (!field) return;
    const value = limitInputValue(field.value);
    if (!value) {
      field.value = String(this.pendingHistoryLimit ?? this.host.limit());
      return;
    }
    if (value.hint) this.showHistoryLimitHint(value.hint);
    else if (value.limit !== this.pendingHistoryLimit) this.showHistoryLimitHint("");
    field.value = String(value.limit);
    if (value.limit === this.pendingHistoryLimit) {
      if (viaEnter) byId("historyLimitCancelBtn")?.focus();
      return;
    }
    if (splitAtLimit(this.host.list(), value.limit).evicted.length > 0) {
      const wasPending = this.pendingHistoryLimit !== null;
      this.pendingHistoryLimit = value.limit;
      this.renderHistoryLimitConfirm();
      if (wasPending) this.revealDoomedHistoryRows();
      else
        this.confirm?.addEventListener(
          "transitionend",
          (event) => {
            if ((event as TransitionEvent).propertyName === "grid-template-rows") this.revealDoomedHistoryRows();
          },
          { once: true },
        );
      if (viaEnter) byId("historyLimitCancelBtn")?.focus();
      return;
    }
    this.closeHistoryLimitConfirm();
    if (value.limit !== this.host.limit()) void this.saveHistoryLimitConfig(value.limit);
  }

  renderHistoryLimitConfirm(): void {
    const pending = this.pendingHistoryLimit;
    if (pending !== null && this.disable?.checked) return this.cancelHistoryLimitConfirm(false);
    const evicted = pending === null ? [] : splitAtLimit(this.host.list(), pending).evicted;
    if (pending !== null && evicted.length === 0) {
      this.closeHistoryLimitConfirm();
      void this.saveHistoryLimitConfig(pending);
      return;
    }
    const open = pending !== null;
    if (open) {
      const count = byId("historyLimitConfirmCount");
      if (count) count.textContent = doomedTakesText(evicted.length, evicted.some((entry) => entry.audioFile !== undefined));
    }
    this.confirm?.classList.toggle("is-open", open);
    this.confirm?.toggleAttribute("inert", !open);
    this.field?.classList.toggle("is-pending", open);
    for (const row of document.querySelectorAll<HTMLElement>("#historyList .history-item"))
      row.classList.toggle("is-doomed", open && Number(row.dataset.index) >= (pending as number));
  }

  // Scrolls the rows a pending limit would delete into the part of the list the popover leaves visible.
  revealDoomedHistoryRows(): void {
    const rows = [...document.querySelectorAll<HTMLElement>("#historyList .history-item.is-doomed")];
    const scroll = document.querySelector<HTMLElement>(".history-scroll");
    if (rows.length === 0 || !scroll) return;
    const box = scroll.getBoundingClientRect();
    const top = box.top + (parseFloat(getComputedStyle(scroll).scrollPaddingTop) || 0);
    let bottom = box.bottom - BAND_MARGIN_PX;
    if (this.isOpen() && this.popover) bottom = Math.min(bottom, this.popover.getBoundingClientRect().top - BAND_MARGIN_PX);
    const first = rows[0].getBoundingClientRect();
    const last = rows[rows.length - 1].getBoundingClientRect();
    let by = 0;
    if (first.top < top) by = first.top - top;
    else if (last.bottom > bottom) by = Math.min(last.bottom - bottom, first.top - top);
    if (by !== 0) scroll.scrollBy({ top: by, behavior: prefersReducedMotion() ? "instant" : "smooth" });
  }

  closeHistoryLimitConfirm(): void {
    this.pendingHistoryLimit = null;
    this.renderHistoryLimitConfirm();
  }

  cancelHistoryLimitConfirm(refocus: boolean): void {
    this.showHistoryLimitHint("");
    this.closeHistoryLimitConfirm();
    if (this.field) this.field.value = String(this.host.limit());
    if (refocus) this.field?.focus();
  }

  async confirmHistoryLimit(): Promise<void> {
    const limit = this.pendingHistoryLimit;
    if (limit === null) return;
    this.closeHistoryLimitConfirm();
    this.host.lowerLimit(limit);
    if (this.field) this.field.value = String(limit);
    await this.saveHistoryLimitConfig(limit);
    this.host.redraw();
    this.field?.focus();
  }

  async saveHistoryLimitConfig(limit: number): Promise<void> {
    const saved = await this.host.saveSetting("transcriptionHistoryLimit", limit).catch(() => false);
    if (!saved) this.host.showError("Failed to save history limit");
    this.syncHistoryLimitInput();
  }

  // --- Switches and dialogs ----------------------------------------------------

  private setupSwitches(): void {
    this.disable?.addEventListener("change", () => this.handleDisableLocalHistoryToggle());
    this.recordings?.addEventListener("change", () => this.handleSaveRecordingsLocallyToggle());
    this.clear?.addEventListener("click", () => this.showClearHistoryModal());
    const dismiss = (modal: HTMLElement | null, close: () => void, ids: string[]) => {
      if (modal) bindModalDismiss(modal, close, ids.map((id) => byId(id)));
    };
    dismiss(this.disableModal, () => this.hideDisableHistoryModal(true), ["disableHistoryModalClose", "disableHistoryCancelBtn"]);
    dismiss(this.clearModal, () => this.hideModal(this.clearModal), ["clearHistoryModalClose", "clearHistoryCancelBtn"]);
    dismiss(this.recordingsModal, () => this.hideDeleteRecordingsModal(true), ["deleteRecordingsModalClose", "deleteRecordingsCancelBtn"]);
    byId("disableHistoryConfirmBtn")?.addEventListener("click", () => void this.confirmDisableLocalHistory());
    byId("clearHistoryConfirmBtn")?.addEventListener("click", () => this.confirmClearHistory());
    byId("deleteRecordingsConfirmBtn")?.addEventListener("click", () => void this.confirmDeleteRecordings());
  }

  // The switches follow the settings whenever they are applied to the page; history set off goes.
  applySettings(): void {
    this.syncSwitches();
    if (this.host.historyDisabledSetting()) void this.host.disableHistory();
  }

  // The switches and the limit as the settings have them.
  syncSwitches(): void {
    const disabled = this.host.historyDisabledSetting();
    if (this.disable && !this.modalOpen(this.disableModal)) this.disable.checked = disabled;
    if (this.recordings && !this.modalOpen(this.recordingsModal)) {
      this.recordings.checked = !disabled && this.host.setting("saveRecordingsLocally") === true;
      this.recordings.disabled = disabled;
    }
    this.syncHistoryLimitInput();
  }

  switchedOff(): boolean {
    return this.disable?.checked === true;
  }

  private modalOpen(modal: HTMLElement | null): boolean {
    return !!modal && !modal.classList.contains("hidden");
  }

  private showModal(modal: HTMLElement | null, focus: string): void {
    this.closeHistorySettings(false);
    modal?.classList.remove("hidden");
    byId(focus)?.focus();
  }

  private hideModal(modal: HTMLElement | null): void {
    modal?.classList.add("hidden");
    this.button?.focus({ preventScroll: true });
  }

  private fillFacts(modal: HTMLElement | null): void {
    const list = this.host.list();
    const facts = modal?.querySelector(".history-confirm-facts");
    const fact = (term: string, count: number) =>
      el("div", { class: "history-confirm-fact" }, [el("dt", {}, [term]), el("dd", {}, [factCount(count)])]);
    facts?.replaceChildren(
      fact("Takes cleared", list.length),
      fact("Recordings deleted", list.filter((entry) => entry.audioFile !== undefined).length),
    );
  }

  handleDisableLocalHistoryToggle(): void {
    if (this.disable?.checked) {
      this.fillFacts(this.disableModal);
      this.showModal(this.disableModal, "disableHistoryCancelBtn");
    } else void this.saveDisableLocalHistoryConfig();
  }

  hideDisableHistoryModal(cancelled: boolean): void {
    this.hideModal(this.disableModal);
    if (cancelled && this.disable) this.disable.checked = false;
  }

  async confirmDisableLocalHistory(): Promise<void> {
    this.hideDisableHistoryModal(false);
    await this.saveDisableLocalHistoryConfig();
  }

  // Turns history on or off as the switch now says.
  async saveDisableLocalHistoryConfig(): Promise<void> {
    const on = this.disable?.checked === true;
    const saved = await this.host.saveSetting("disableLocalTranscriptionHistory", on).catch(() => false);
    if (!saved) {
      this.host.showError("Failed to update local history setting");
      if (this.disable) this.disable.checked = !on;
      return;
    }
    if (on) await this.host.disableHistory();
    if (this.recordings) {
      this.recordings.disabled = on;
      if (on) this.recordings.checked = false;
    }
    this.syncHistoryLimitInput();
    this.host.redraw();
  }

  handleSaveRecordingsLocallyToggle(): void {
    if (!this.recordings?.checked && this.host.list().some((entry) => entry.audioFile !== undefined))
      this.showModal(this.recordingsModal, "deleteRecordingsCancelBtn");
    else void this.saveRecordingsLocallyConfig();
  }

  hideDeleteRecordingsModal(cancelled: boolean): void {
    this.hideModal(this.recordingsModal);
    if (cancelled && this.recordings) this.recordings.checked = true;
  }

  async confirmDeleteRecordings(): Promise<void> {
    this.hideDeleteRecordingsModal(false);
    await this.saveRecordingsLocallyConfig();
  }

  async saveRecordingsLocallyConfig(): Promise<void> {
    const on = this.recordings?.checked === true;
    try {
      if (!(await this.host.saveSetting("saveRecordingsLocally", on))) {
        this.host.showError("Failed to save recording setting");
        if (this.recordings) this.recordings.checked = !on;
        return;
      }
      if (!on) await this.host.forgetRecordings();
    } catch {
      this.host.showError("Failed to save recording setting");
    }
  }

  showClearHistoryModal(): void {
    if (this.host.list().length === 0) return;
    this.fillFacts(this.clearModal);
    this.showModal(this.clearModal, "clearHistoryCancelBtn");
  }

  confirmClearHistory(): void {
    this.hideModal(this.clearModal);
    this.host.clearAll();
  }

  // Turning history on from the detail panel's "History is off" state.
  turnOn(): void {
    if (!this.disable) return;
    this.disable.checked = false;
    this.handleDisableLocalHistoryToggle();
  }
}
