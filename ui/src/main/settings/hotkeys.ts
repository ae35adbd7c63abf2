// The four hotkeys of the Settings page: drawing them, capturing a new one
// through the native service, confirming a modifier-only combination,
// removing and resetting, and the hotkey service's events.
import { callCommand } from "../../bridge/client";
import type { Events } from "../../bridge/commands";
import { el } from "../../dom/el";
import { STORAGE_KEYS, readStored, writeStored } from "../../shared/storage";
import { type SettingsHost, lookup, refetchConfig, userOf } from "./host";
import {
  CANCEL_UNAVAILABLE_HINT,
  CAPTURE_FAILED,
  CAPTURE_TIMED_OUT,
  DEFAULT_RECORDING_LABEL,
  HOLD_HINT,
  HOTKEY_ROLES,
  HOTKEY_ROLE_KEYS,
  type HotkeyRole,
  getConfiguredHotkeyForRole,
  hotkeyClashNoticeText,
  hotkeyClashText,
  hotkeyLabelParts,
  hotkeyOutcomeText,
  modifierOnlyText,
  useOnItsOwnText,
} from "./hotkey-rules";

type MessageKind = "info" | "success" | "error";

interface RoleCapture {
  role: HotkeyRole;
  display: string;
  remove: string | null;
  message: string;
  capturingText: string;
  emptyText: string | null;
  plainClass: string;
  successText: string;
}

const ROLE_CAPTURES: Record<HotkeyRole, RoleCapture> = {
  recording: {
    role: "recording",
    display: "hotkeyDisplay",
    remove: null,
    message: "hotkeyMessage",
    capturingText: "Press a key or mouse button…",
    emptyText: null,
    plainClass: "hotkey-display",
    successText: "Hotkey updated",
  },
  secondary: {
    role: "secondary",
    display: "secondaryHotkeyDisplay",
    remove: "removeSecondaryHotkeyBtn",
    message: "secondaryHotkeyMessage",
    capturingText: "Press your keys…",
    emptyText: "Add second hotkey",
    plainClass: "hotkey-display hotkey-display--secondary",
    successText: "Second hotkey updated",
  },
  cancel: {
    role: "cancel",
    display: "cancelHotkeyDisplay",
    remove: "removeCancelHotkeyBtn",
    message: "cancelHotkeyMessage",
    capturingText: "Press your keys…",
    emptyText: "Add hotkey",
    plainClass: "hotkey-display",
    successText: "Cancel hotkey updated",
  },
  repaste: {
    role: "repaste",
    display: "repasteHotkeyDisplay",
    remove: "removeRepasteHotkeyBtn",
    message: "repasteHotkeyMessage",
    capturingText: "Press your keys…",
    emptyText: "Add hotkey",
    plainClass: "hotkey-display",
    successText: "Repaste hotkey updated",
  },
};

const FAILED_CANCEL_MS = 1500;
const REFUSED_CANCEL_MS = 3000;
const SUCCESS_HIDE_MS = 2000;
const HOLD_HINT_MS = 6000;
const RESET_QUESTION_MS = 2000;

const errorText = (error: unknown): string => (typeof error === "string" ? error : error instanceof Error ? error.message : "");

// The key caps of a display text, with a "+" between two.
export function renderHotkeyLabel(element: HTMLElement, text: string): void {
  const nodes: Node[] = [];
  for (const part of hotkeyLabelParts(text)) {
    if (nodes.length) nodes.push(el("span", { class: "keyplus" }, ["+"]));
    nodes.push(el("kbd", { class: "key", "data-key": part.toLowerCase() }, [part]));
  }
  element.replaceChildren(...nodes);
}

// Something the first-run stage listens for; nothing happens while it is absent.
function tellFirstRun(type: string, detail: Record<string, unknown>): void {
  document.dispatchEvent(new CustomEvent("orvane-first-run", { detail: { type, ...detail } }));
}

export class HotkeySettings {
  hotkeyUnavailable: string | null = null;
  hotkeyClash: { hotkey?: string; label?: string; clash?: string | null } | null = null;
  cancelHotkeyUnavailable = false;
  hasShownHotkeyHoldHint = readStored(STORAGE_KEYS.shownHoldHotkeyHint) === "1";
  private readonly capturing: Record<HotkeyRole, boolean> = { recording: false, secondary: false, cancel: false, repaste: false };
  private readonly cancelTimers: Partial<Record<HotkeyRole, ReturnType<typeof setTimeout>>> = {};
  private readonly hideTimers: Partial<Record<HotkeyRole, ReturnType<typeof setTimeout>>> = {};
  private holdHintTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly host: SettingsHost) {}

  isCapturing(role: HotkeyRole): boolean {
    return this.capturing[role];
  }

  setup(): void {
    for (const role of HOTKEY_ROLES) {
      const capture = ROLE_CAPTURES[role];
      const display = lookup(capture.display);
      const start = () => {
        if (role === "cancel" && this.cancelHotkeyUnavailable) return;
        void this.startRoleHotkeyCapture(capture);
      };
      display?.addEventListener("click", start);
      display?.addEventListener("keydown", (event) => {
        if (event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        start();
      });
      if (capture.remove) lookup(capture.remove)?.addEventListener("click", () => void this.removeHotkey(role));
    }
  }

  // --- Drawing ---------------------------------------------------------------------

  private async format(accelerator: string): Promise<string | null> {
    try {
      const text = await callCommand("format_hotkey", { hotkey: accelerator });
      return typeof text === "string" ? text : "";
    } catch (error) {
      console.warn("format_hotkey failed", error);
      return null;
    }
  }

  async updateHotkeyDisplay(accelerator: string): Promise<void> {
    const display = lookup(ROLE_CAPTURES.recording.display);
    if (!display) return;
    const text = await this.format(accelerator);
    if (text === null) {
      renderHotkeyLabel(display, accelerator || DEFAULT_RECORDING_LABEL);
      return;
    }
    renderHotkeyLabel(display, text || accelerator || DEFAULT_RECORDING_LABEL);
    display.className = "hotkey-display";
    if (this.hotkeyUnavailable) this.showMessage("recording", this.hotkeyUnavailable, "error");
    else if (this.hotkeyClash?.clash) this.showMessage("recording", hotkeyClashText(this.hotkeyClash.clash, this.hotkeyClash.label ?? ""), "error");
    else this.hideMessage("recording");
    this.clearHotkeySuggestions();
  }

  async updateUnbindableHotkeyDisplay(role: Exclude<HotkeyRole, "recording">, accelerator: string): Promise<void> {
    const capture = ROLE_CAPTURES[role];
    const display = lookup(capture.display);
    const remove = capture.remove ? lookup(capture.remove) : null;
    if (!display) return;
    const trimmed = accelerator.trim();
    if (role === "cancel" && this.cancelHotkeyUnavailable) {
      display.textContent = "Unavailable";
      display.className = "hotkey-display is-empty is-unavailable";
      remove?.classList.add("hidden");
      this.showMessage(role, CANCEL_UNAVAILABLE_HINT, "info");
      return;
    }
    if (trimmed) {
      const text = await this.format(trimmed);
      renderHotkeyLabel(display, text || trimmed);
      display.className = capture.plainClass;
      remove?.classList.remove("hidden");
    } else {
      display.textContent = capture.emptyText ?? "";
      display.className = `${capture.plainClass} is-empty`;
      remove?.classList.add("hidden");
    }
    this.hideMessage(role);
  }

  redraw(role: HotkeyRole, accelerator = getConfiguredHotkeyForRole(userOf(this.host), role)): Promise<void> {
    return role === "recording" ? this.updateHotkeyDisplay(accelerator) : this.updateUnbindableHotkeyDisplay(role, accelerator);
  }

  // --- Messages --------------------------------------------------------------------

  showMessage(role: HotkeyRole, text: string, kind: MessageKind = "info"): void {
    const element = lookup(ROLE_CAPTURES[role].message);
    if (!element) return;
    if (role === "recording") {
      this.clearHotkeySuggestions();
      this.stopHoldHintTimer();
    }
    clearTimeout(this.hideTimers[role]);
    element.textContent = text;
    element.className = `hotkey-message show ${kind}`;
    if (kind === "success") this.hideTimers[role] = setTimeout(() => this.hideMessage(role), SUCCESS_HIDE_MS);
  }

  hideMessage(role: HotkeyRole): void {
    const element = lookup(ROLE_CAPTURES[role].message);
    if (!element) return;
    clearTimeout(this.hideTimers[role]);
    element.className = "hotkey-message";
    element.textContent = "";
    if (role === "recording") {
      this.clearHotkeySuggestions();
      this.stopHoldHintTimer();
    }
  }

  private messageText(role: HotkeyRole): string {
    const element = lookup(ROLE_CAPTURES[role].message);
    return element?.classList.contains("show") ? element.textContent ?? "" : "";
  }

  renderHotkeySuggestions(items: { value: string; label: string }[], action: (value: string) => void): void {
    const box = lookup("hotkeySuggestions");
    if (!box) return;
    box.replaceChildren(
      ...items.map((item) => {
        const button = el("button", { class: "hotkey-suggestion-button", type: "button", "data-accelerator": item.value }, [item.label]);
        button.addEventListener("click", () => {
          this.clearHotkeySuggestions();
          action(item.value);
        });
        return button;
      }),
    );
    box.classList.toggle("show", items.length > 0);
  }

  clearHotkeySuggestions(): void {
    const box = lookup("hotkeySuggestions");
    box?.replaceChildren();
    box?.classList.remove("show");
  }

  private stopHoldHintTimer(): void {
    if (this.holdHintTimer !== null) clearTimeout(this.holdHintTimer);
    this.holdHintTimer = null;
  }

  showHotkeyHoldHint(): void {
    if (this.hasShownHotkeyHoldHint) return;
    this.showMessage("recording", HOLD_HINT, "info");
    this.hasShownHotkeyHoldHint = true;
    writeStored(STORAGE_KEYS.shownHoldHotkeyHint, "1");
    this.holdHintTimer = setTimeout(() => {
      this.holdHintTimer = null;
      if (this.messageText("recording") === HOLD_HINT) this.hideMessage("recording");
    }, HOLD_HINT_MS);
  }

  // --- Capturing -----------------------------------------------------------------

  private syncBusy(): void {
    this.host.isCapturingHotkey = HOTKEY_ROLES.some((role) => this.capturing[role]);
  }

  private finishRoleCapture(capture: RoleCapture): void {
    this.capturing[capture.role] = false;
    clearTimeout(this.cancelTimers[capture.role]);
    const display = lookup(capture.display);
    if (display) display.className = capture.plainClass;
    this.syncBusy();
  }

  private cancelRoleCapture(capture: RoleCapture): void {
    this.finishRoleCapture(capture);
    void this.redraw(capture.role);
  }

  private cancelLater(capture: RoleCapture, ms: number): void {
    clearTimeout(this.cancelTimers[capture.role]);
    this.cancelTimers[capture.role] = setTimeout(() => this.cancelRoleCapture(capture), ms);
  }

  stopHotkeyCapturesExcept(role: HotkeyRole): void {
    for (const other of HOTKEY_ROLES)
      if (other !== role && this.capturing[other]) {
        this.finishRoleCapture(ROLE_CAPTURES[other]);
        void this.redraw(other);
      }
  }

  startHotkeyCapture = () => this.startRoleHotkeyCapture(ROLE_CAPTURES.recording);
  startSecondaryHotkeyCapture = () => this.startRoleHotkeyCapture(ROLE_CAPTURES.secondary);
  startCancelHotkeyCapture = () => this.startRoleHotkeyCapture(ROLE_CAPTURES.cancel);
  startRepasteHotkeyCapture = () => this.startRoleHotkeyCapture(ROLE_CAPTURES.repaste);

  async startRoleHotkeyCapture(capture: RoleCapture): Promise<void> {
    const role = capture.role;
    if (this.capturing[role]) return;
    this.stopHotkeyCapturesExcept(role);
    this.capturing[role] = true;
    this.syncBusy();
    const display = lookup(capture.display);
    if (display) {
      display.textContent = capture.capturingText;
      display.className = "hotkey-display capturing";
    }
    this.hideMessage(role);
    let answer;
    try {
      answer = await callCommand("capture_hotkey", { role });
    } catch (error) {
      if (!this.capturing[role]) return;
      this.showMessage(role, errorText(error) || CAPTURE_FAILED, "error");
      this.cancelLater(capture, FAILED_CANCEL_MS);
      return;
    }
    if (!this.capturing[role]) return;
    switch (answer?.outcome) {
      case "cancelled":
        this.cancelRoleCapture(capture);
        return;
      case "timedOut":
        this.finishRoleCapture(capture);
        await this.redraw(role);
        this.showMessage(role, answer.hint || CAPTURE_TIMED_OUT, "error");
        return;
      case "captured":
        if (answer.needsConfirmation === true) await this.confirmModifierOnlyHotkey(capture, answer.hotkey ?? "");
        else await this.commitRoleHotkey(capture, answer.hotkey ?? "");
        return;
      default:
        this.showMessage(role, answer?.error || CAPTURE_FAILED, "error");
        this.cancelLater(capture, FAILED_CANCEL_MS);
    }
  }

  async confirmModifierOnlyHotkey(capture: RoleCapture, captured: string): Promise<void> {
    this.finishRoleCapture(capture);
    await this.redraw(capture.role);
    const label = (await this.format(captured)) || captured;
    this.showMessage(capture.role, modifierOnlyText(label), "info");
    this.renderHotkeySuggestions([{ value: captured, label: useOnItsOwnText(label) }], (value) => void this.commitRoleHotkey(capture, value));
  }

  async setHotkey(role: HotkeyRole, accelerator: string): Promise<{ outcome: string; error?: string }> {
    const answer = await callCommand("set_hotkey", { role, hotkey: accelerator });
    if (answer?.outcome === "saved") {
      const user = userOf(this.host) ?? (this.host.config ? (this.host.config.user = {}) : null);
      if (user) user[HOTKEY_ROLE_KEYS[role]] = accelerator;
    }
    return answer ?? { outcome: "failed" };
  }

  async commitRoleHotkey(capture: RoleCapture, accelerator: string): Promise<void> {
    const role = capture.role;
    const wasCapturing = this.capturing[role];
    let answer;
    try {
      answer = await this.setHotkey(role, accelerator);
    } catch (error) {
      if (wasCapturing && !this.capturing[role]) return;
      this.showMessage(role, errorText(error) || CAPTURE_FAILED, "error");
      if (this.capturing[role]) this.cancelLater(capture, FAILED_CANCEL_MS);
      return;
    }
    if (answer.outcome !== "saved") {
      this.showMessage(role, hotkeyOutcomeText(answer), "error");
      if (wasCapturing) this.cancelLater(capture, REFUSED_CANCEL_MS);
      return;
    }
    this.finishRoleCapture(capture);
    await this.redraw(role, accelerator);
    this.showMessage(role, capture.successText, "success");
  }

  // --- Removal and reset ------------------------------------------------------------

  async removeHotkey(role: HotkeyRole): Promise<void> {
    if (role === "recording") return;
    const capture = ROLE_CAPTURES[role];
    if (this.capturing[role]) this.finishRoleCapture(capture);
    let answer;
    try {
      answer = await this.setHotkey(role, "");
    } catch (error) {
      if (role === "secondary") console.error("Failed to remove second hotkey", error);
      else this.showMessage(role, errorText(error) || "Unable to remove hotkey. Please try again.", "error");
      return;
    }
    await this.redraw(role);
    if (answer.outcome !== "saved" && role !== "secondary") this.showMessage(role, hotkeyOutcomeText(answer), "error");
  }

  removeSecondaryHotkey = () => this.removeHotkey("secondary");
  removeCancelHotkey = () => this.removeHotkey("cancel");
  removeRepasteHotkey = () => this.removeHotkey("repaste");

  async resetHotkeyToDefault(): Promise<void> {
    let answer;
    try {
      answer = await callCommand("reset_hotkey_to_default");
    } catch (error) {
      console.warn("reset_hotkey_to_default failed", error);
      this.showMessage("recording", "Failed to reset hotkey", "error");
      return;
    }
    if (answer?.outcome !== "saved") {
      this.showMessage("recording", answer?.error || "Failed to reset hotkey", "error");
      return;
    }
    await refetchConfig(this.host);
    await this.redraw("recording");
    this.showMessage("recording", "Hotkey reset to default", "success");
    this.host.showSuccess("Hotkey reset to default");
  }

  // --- Events -------------------------------------------------------------------------

  onHotkeyFallbackUsed(payload: Events["hotkey-fallback-used"]): void {
    const message = payload?.message ?? "";
    this.showMessage("recording", message, "error");
    if (payload?.fallbackHotkey) {
      const user = userOf(this.host);
      if (user) user.hotkey = payload.fallbackHotkey;
      void this.updateHotkeyDisplay(payload.fallbackHotkey).then(() => this.showMessage("recording", message, "error"));
    }
    this.host.showError(`Hotkey changed: ${message}`);
  }

  onHotkeyRegistrationFailed(payload: Events["hotkey-registration-failed"]): void {
    const message = payload?.message ?? "";
    this.showMessage("recording", message, "error");
    this.host.showError(`Hotkey error: ${message}`);
    setTimeout(async () => {
      try {
        const reset = await callCommand("confirm_dialog", {
          message: `Would you like to reset the hotkey to the default (${DEFAULT_RECORDING_LABEL})?`,
        });
        if (reset === true) await this.resetHotkeyToDefault();
      } catch (error) {
        console.warn("The reset question could not be asked", error);
      }
    }, RESET_QUESTION_MS);
  }

  onHotkeyUnavailable(payload: Events["hotkey-unavailable"]): void {
    this.hotkeyUnavailable = typeof payload === "string" ? payload : "";
    this.showMessage("recording", this.hotkeyUnavailable, "error");
    tellFirstRun("hotkey-unavailable", { text: this.hotkeyUnavailable });
  }

  onHotkeyClash(payload: Events["hotkey-clash"]): void {
    const previous = this.hotkeyClash?.clash ? hotkeyClashText(this.hotkeyClash.clash, this.hotkeyClash.label ?? "") : null;
    this.hotkeyClash = payload?.clash ? payload : null;
    tellFirstRun("hotkey-clash", { clash: payload?.clash ?? null });
    if (this.hotkeyClash?.clash) {
      this.showMessage("recording", hotkeyClashText(this.hotkeyClash.clash, this.hotkeyClash.label ?? ""), "error");
      this.showHotkeyClashNotice();
    } else if (previous && this.messageText("recording") === previous) this.hideMessage("recording");
  }

  onCancelHotkeyAvailable(payload: Events["cancel-hotkey-available"]): void {
    this.cancelHotkeyUnavailable = payload !== true;
    void this.redraw("cancel");
  }

  showHotkeyClashNotice(): void {
    const clash = this.hotkeyClash;
    if (!clash?.clash || !this.host.isAuthenticated || !this.host.isPastFirstRun()) return;
    const key = `${clash.hotkey ?? ""}|${clash.clash}`;
    if (readStored(STORAGE_KEYS.shownHotkeyClash) === key) return;
    writeStored(STORAGE_KEYS.shownHotkeyClash, key);
    this.host.showError(hotkeyClashNoticeText(clash.clash, clash.label ?? ""));
  }
}
