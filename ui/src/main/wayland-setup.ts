// The Wayland setup dialog: progress while the native setup runs, then its
// result. The Settings page's Wayland rows drive it (their clicks are the
// caller's, which loads this dialog on the first one); any progress event opens it.
import { callCommand } from "../bridge/client";
import type { WaylandSetupProgress } from "../bridge/commands";
import { iconNode } from "../icons/icons";
import { bindModalDismiss } from "../shared/modal";

const FINAL_STEPS = new Set(["complete", "error"]);

type Lookup = (id: string) => HTMLElement | null;

const icon = (doc: Document, name: string, size: number): Node[] => {
  const node = iconNode(doc, name, { size });
  return node ? [node] : [];
};

const spinner = (doc: Document): HTMLElement => {
  const holder = doc.createElement("span");
  holder.className = "spinner spinner-small";
  holder.append(...icon(doc, "loader-circle", 14));
  return holder;
};

// A button's content while it works, and back afterwards.
function busy(button: HTMLElement, label: string): () => void {
  const before = [...button.childNodes];
  button.setAttribute("disabled", "");
  button.replaceChildren(spinner(button.ownerDocument), ` ${label}`);
  return () => {
    button.replaceChildren(...before);
    button.removeAttribute("disabled");
  };
}

export class WaylandSetupDialog {
  private readonly overlay: HTMLElement | null;
  private readonly progress: HTMLElement | null;
  private readonly status: HTMLElement | null;
  private readonly result: HTMLElement | null;
  private readonly resultIcon: HTMLElement | null;
  private readonly resultMessage: HTMLElement | null;
  private readonly runButton: HTMLElement | null;

  constructor(lookup: Lookup) {
    this.overlay = lookup("waylandSetupModal");
    this.progress = lookup("waylandSetupProgress");
    this.status = lookup("waylandSetupStatus");
    this.result = lookup("waylandSetupResult");
    this.resultIcon = lookup("waylandResultIcon");
    this.resultMessage = lookup("waylandResultMessage");
    this.runButton = lookup("runWaylandSetupBtn");
    if (this.overlay) {
      // The backdrop closes the dialog only once the result is shown.
      bindModalDismiss(this.overlay, () => this.showingResult && this.close(), []);
      lookup("waylandSetupCloseBtn")?.addEventListener("click", () => this.close());
    }
  }

  get isOpen(): boolean {
    return !!this.overlay && !this.overlay.classList.contains("hidden");
  }

  get showingResult(): boolean {
    return !!this.result && !this.result.classList.contains("hidden");
  }

  async run(): Promise<void> {
    if (!this.runButton || this.runButton.hasAttribute("disabled")) return;
    this.runButton.setAttribute("disabled", "");
    this.runButton.replaceChildren(spinner(this.runButton.ownerDocument), " Running…");
    this.showProgress("Preparing setup…");
    try {
      await callCommand("run_wayland_setup");
    } catch (error) {
      console.error("Wayland setup failed", error);
      this.showResult(false, "Setup failed unexpectedly. Please try again.");
    }
  }

  onProgress(payload: WaylandSetupProgress | null): void {
    const step = typeof payload?.step === "string" ? payload.step : "";
    const message = typeof payload?.message === "string" ? payload.message : "";
    if (FINAL_STEPS.has(step)) this.showResult(step === "complete", message);
    else this.showProgress(message);
  }

  close(): void {
    if (!this.overlay) return;
    this.overlay.classList.add("hidden");
    if (this.runButton) {
      this.runButton.replaceChildren(...icon(this.runButton.ownerDocument, "shield", 14), " Run setup");
      this.runButton.removeAttribute("disabled");
    }
  }

  private open(): void {
    this.overlay?.classList.remove("hidden");
    this.runButton?.setAttribute("disabled", "");
  }

  private showProgress(message: string): void {
    this.open();
    this.progress?.classList.remove("hidden");
    this.result?.classList.add("hidden");
    if (this.status) this.status.textContent = message;
  }

  private showResult(success: boolean, message: string): void {
    this.open();
    this.progress?.classList.add("hidden");
    this.result?.classList.remove("hidden");
    if (this.resultIcon) {
      this.resultIcon.className = `wayland-result-icon ${success ? "success" : "error"}`;
      this.resultIcon.replaceChildren(...icon(this.resultIcon.ownerDocument, success ? "check" : "alert-circle", 28));
    }
    if (this.resultMessage) this.resultMessage.textContent = message;
  }

  async undo(button: HTMLElement): Promise<void> {
    const restore = busy(button, "Removing…");
    try {
      await callCommand("run_wayland_undo");
    } catch (error) {
      console.warn("Wayland setup could not be undone", error);
    }
    restore();
    button.textContent = "Undo setup";
  }

  async testPaste(button: HTMLElement): Promise<void> {
    const restore = busy(button, "Testing…");
    try {
      const reply = await callCommand("test_wayland_paste");
      if (!reply || reply.success !== true) console.warn("Wayland test paste failed", reply?.error);
    } catch (error) {
      console.warn("Wayland test paste failed", error);
    }
    restore();
  }
}
