// The sign-in dialog: the code form in a modal with a focus trap, opened from
// the toolbar and when the native side asks for a sign-in.
import { callCommand } from "../../bridge/client";
import type { VerifyReply } from "../../bridge/commands";
import { CodeForm } from "./code-form";

const SUCCESS_HIDE_MS = 2000;
const FOCUSABLE =
  'a[href], button:not([disabled]), textarea, input, select, [tabindex]:not([tabindex="-1"])';

export class OtpLoginModal extends CodeForm {
  readonly overlay: HTMLElement;
  private trapping = false;
  private hideTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly onSuccess: (reply: VerifyReply) => void) {
    super(document.getElementById("otpLoginModalBody") as HTMLElement, { prefix: "otp", inputs: "otpInputs", welcome: "Welcome back!" }, "keypress");
    this.overlay = document.getElementById("otpLoginModal") as HTMLElement;
    document.getElementById("otpLoginModalClose")?.addEventListener("click", () => this.hide());
    this.overlay.addEventListener("click", (event) => {
      if (event.target === this.overlay) this.hide();
    });
    this.overlay.addEventListener("keydown", (event) => this.trapFocus(event));
  }

  get shown(): boolean {
    return !this.overlay.classList.contains("hidden");
  }

  show(): void {
    this.overlay.classList.remove("hidden");
    this.showEmailStep(true);
    this.email.focus();
    this.trapping = true;
  }

  hide(): void {
    if (this.hideTimer !== null) clearTimeout(this.hideTimer);
    this.hideTimer = null;
    this.overlay.classList.add("hidden");
    this.clearFields();
    this.showEmailStep(false);
    this.trapping = false;
  }

  showEmailStep(prefill = true): void {
    this.showStep("email", false);
    if (prefill) void this.prefillEmail();
  }

  showVerifyStep(): void {
    this.showStep("verify", true);
  }

  showSuccessStep(): void {
    this.stopCountdown();
    this.showStep("success", false);
  }

  async prefillEmail(): Promise<void> {
    if (await this.prefill(true)) this.sendButton.focus();
  }

  protected focusVerifyStep(): void {
    this.boxes[0].focus();
  }

  protected async onSignedIn(reply: VerifyReply, email: string): Promise<void> {
    this.showSuccessStep();
    this.hideTimer = setTimeout(() => this.hide(), SUCCESS_HIDE_MS);
    try {
      await callCommand("update_config", { partial: { user: { lastSignInEmail: email } } });
    } catch {
      // Only the next prefill is missing.
    }
    this.onSuccess(reply);
  }

  // Tab and Shift+Tab stay among the dialog's rendered controls.
  private trapFocus(event: KeyboardEvent): void {
    if (!this.trapping || event.key !== "Tab") return;
    const focusable = [...this.overlay.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
      (element) => element.getClientRects().length > 0,
    );
    if (focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }
}
