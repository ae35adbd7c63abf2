// The typing test dialog: a passage typed exactly, timed from the first
// character, or a speed typed by hand; the speed is stored as `typingWpm`
// and pushed to the account's preferences.
import { callCommand } from "../../bridge/client";
import type { AppConfig } from "../../bridge/commands";
import { el } from "../../dom/el";
import { manualTypingWpm, measuredWpm, normalizeTypingWpm, passageFor, typingProgress } from "./typing";

export interface TypingTestHost {
  config: AppConfig | null;
  showError(text: string): void;
  // The Activity page's sentence of what time saved is measured against.
  refreshTypingBasis(): void;
  // The speed is stored: the first-run flow hears of it and the statistics cache is stale.
  typingWpmStored(wpm: number | null): void;
  // The dialog closed after a save: the Activity page loads its period again.
  typingWpmSaved(): void;
}

const SAVE_FAILED = "Failed to save your typing speed";
const SWALLOW_MS = 600;
const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

interface TestState {
  attempt: number;
  passage: string;
  startedAt: number | null;
  measuredWpm: number | null;
  resultShownAt: number | null;
  saving: boolean;
}

export class TypingTest {
  _typingTestState: TestState | undefined;
  private opener: HTMLElement | null = null;

  constructor(private readonly host: TypingTestHost) {}

  // The open button's clicks are the caller's: it loads this dialog on the first one.
  setupTypingTest(): void {
    const modal = byId("typingTestModal");
    const open = byId("typingTestOpenButton");
    if (!modal || !open) return;
    byId("typingTestCloseBtn")?.addEventListener("click", () => this.closeTypingTestModal());
    byId("typingTestBackdrop")?.addEventListener("click", () => this.closeTypingTestModal());
    const input = byId<HTMLTextAreaElement>("typingTestInput");
    input?.addEventListener("input", () => this.handleTypingTestInput());
    for (const kind of ["paste", "drop"]) input?.addEventListener(kind, (event) => event.preventDefault());
    input?.addEventListener("beforeinput", (event) => {
      if (event.inputType === "insertFromPaste" || event.inputType === "insertFromDrop") event.preventDefault();
    });
    modal.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        this.closeTypingTestModal();
        return;
      }
      const shown = this._typingTestState?.resultShownAt;
      if ((event.key === " " || event.key === "Enter") && shown != null && performance.now() - shown < SWALLOW_MS) event.preventDefault();
    });
    byId("typingTestRetryBtn")?.addEventListener("click", () => this.retryTypingTest());
    byId("typingTestUseBtn")?.addEventListener("click", () => void this.applyTypingWpm(this._typingTestState?.measuredWpm ?? null));
    byId("typingTestResetBtn")?.addEventListener("click", () => void this.applyTypingWpm(null));
    const manual = byId<HTMLInputElement>("typingTestManualInput");
    const saveManual = () => this.saveManualTypingWpm();
    byId("typingTestManualSaveBtn")?.addEventListener("click", saveManual);
    manual?.addEventListener("keydown", (event) => {
      if (event.key === "Enter") saveManual();
    });
  }

  openTypingTestModal(opener: HTMLElement | null = null): void {
    this.opener = opener ?? byId("typingTestOpenButton");
    this._typingTestState = { attempt: 0, passage: "", startedAt: null, measuredWpm: null, resultShownAt: null, saving: false };
    const manual = byId<HTMLInputElement>("typingTestManualInput");
    if (manual) manual.value = "";
    byId("typingTestResetBtn")?.classList.toggle("hidden", normalizeTypingWpm(this.host.config?.user?.typingWpm) === null);
    this.host.refreshTypingBasis();
    byId("typingTestModal")?.classList.add("open");
    this.beginTypingTestAttempt();
  }

  beginTypingTestAttempt(): void {
    const state = this._typingTestState;
    if (!state) return;
    state.passage = passageFor(state.attempt);
    state.startedAt = state.measuredWpm = state.resultShownAt = null;
    const input = byId<HTMLTextAreaElement>("typingTestInput");
    if (input) {
      input.value = "";
      input.readOnly = false;
      input.classList.remove("has-error");
    }
    const status = byId("typingTestStatus");
    if (status) status.textContent = "";
    byId("typingTestResult")?.classList.add("hidden");
    byId("typingTestResult")?.classList.remove("is-unmeasured");
    this.drawPassage("");
    input?.focus({ preventScroll: true });
  }

  retryTypingTest(): void {
    const state = this._typingTestState;
    if (!state || state.saving) return;
    state.attempt++;
    this.beginTypingTestAttempt();
  }

  private drawPassage(typed: string): void {
    const state = this._typingTestState;
    const passage = byId("typingTestPassage");
    if (!state || !passage) return;
    const progress = typingProgress(state.passage, typed);
    const parts: (Node | string)[] = [el("span", { class: "typed" }, [state.passage.slice(0, progress.matched)])];
    if (progress.errorEnd > progress.matched) parts.push(el("span", { class: "error" }, [state.passage.slice(progress.matched, progress.errorEnd)]));
    parts.push(state.passage.slice(Math.max(progress.matched, progress.errorEnd)));
    passage.replaceChildren(...parts);
  }

  handleTypingTestInput(): void {
    const state = this._typingTestState;
    const input = byId<HTMLTextAreaElement>("typingTestInput");
    if (!state || !input || state.measuredWpm !== null) return;
    const typed = input.value;
    if (typed !== "" && state.startedAt === null) state.startedAt = performance.now();
    const progress = typingProgress(state.passage, typed);
    this.drawPassage(typed);
    input.classList.toggle("has-error", !progress.isPrefix);
    const status = byId("typingTestStatus");
    if (status) status.textContent = progress.status;
    if (!progress.done || state.startedAt === null) return;
    const wpm = measuredWpm(state.passage, performance.now() - state.startedAt);
    if (wpm === null) this.offerRetryOnly();
    else this.showTypingTestResult(wpm);
  }

  // A passage finished too fast to measure still ends: only "Try again" is offered.
  private offerRetryOnly(): void {
    const state = this._typingTestState;
    if (state) state.resultShownAt = performance.now();
    const input = byId<HTMLTextAreaElement>("typingTestInput");
    if (input) input.readOnly = true;
    const result = byId("typingTestResult");
    result?.classList.add("is-unmeasured");
    result?.classList.remove("hidden");
    byId<HTMLButtonElement>("typingTestRetryBtn")?.focus({ preventScroll: true });
  }

  showTypingTestResult(wpm: number | null): void {
    const state = this._typingTestState;
    if (!state || wpm === null) return;
    state.measuredWpm = wpm;
    state.resultShownAt = performance.now();
    const input = byId<HTMLTextAreaElement>("typingTestInput");
    if (input) input.readOnly = true;
    const value = byId("typingTestWpmValue");
    if (value) value.textContent = String(wpm);
    const use = byId<HTMLButtonElement>("typingTestUseBtn");
    if (use) use.textContent = `Use ${wpm} WPM`;
    byId("typingTestResult")?.classList.remove("hidden");
    use?.focus({ preventScroll: true });
  }

  saveManualTypingWpm(): void {
    const wpm = manualTypingWpm(byId<HTMLInputElement>("typingTestManualInput")?.value ?? "");
    if (wpm !== null) void this.applyTypingWpm(wpm);
  }

  private setButtons(disabled: boolean): void {
    for (const id of ["typingTestUseBtn", "typingTestRetryBtn", "typingTestResetBtn", "typingTestManualSaveBtn"]) {
      const button = byId<HTMLButtonElement>(id);
      if (button) button.disabled = disabled;
    }
  }

  async applyTypingWpm(wpm: number | null): Promise<void> {
    const state = this._typingTestState;
    if (!state || state.saving) return;
    state.saving = true;
    this.setButtons(true);
    const saved = await this.persistTypingWpm(wpm);
    state.saving = false;
    this.setButtons(false);
    if (!saved) return;
    this.host.refreshTypingBasis();
    this.closeTypingTestModal();
    this.host.typingWpmSaved();
  }

  async persistTypingWpm(wpm: number | null): Promise<boolean> {
    try {
      if ((await callCommand("update_config", { partial: { user: { typingWpm: wpm } } })) !== true) {
        this.host.showError(SAVE_FAILED);
        return false;
      }
      this.host.config = await callCommand("get_config");
    } catch (error) {
      console.warn("The typing speed could not be saved", error);
      this.host.showError(SAVE_FAILED);
      return false;
    }
    // The first-run flow shows the stored speed at once, not after the push to the web service.
    this.host.typingWpmStored(wpm);
    try {
      await callCommand("sync_preferences_now");
    } catch (error) {
      console.warn("Typing speed saved locally; the preferences push failed and will retry", error);
    }
    return true;
  }

  closeTypingTestModal(): void {
    if (!this._typingTestState || this._typingTestState.saving) return;
    byId("typingTestModal")?.classList.remove("open");
    this._typingTestState = undefined;
    this.opener?.focus({ preventScroll: true });
  }
}
