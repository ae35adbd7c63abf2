// The inline sign-in form that the sign-in overlays borrow.
import { callCommand } from "../../bridge/client";
import type { VerifyReply } from "../../bridge/commands";
import { CodeForm } from "./code-form";

export class AuthGatePanel extends CodeForm {
  constructor(
    private readonly onSuccess: (reply: VerifyReply, email: string) => void,
    private readonly onFailure: () => void,
  ) {
    super(
      document.getElementById("authGateForm") as HTMLElement,
      { prefix: "authGate", inputs: "authGateOtpInputs", welcome: "Unlocking your workspace…" },
      "keydown",
    );
  }

  reset(): void {
    this.clearFields();
    this.updateVerifyButton();
    this.showStep("email", false);
    void this.prefillEmail();
  }

  focusEmail(): void {
    if (!this.email.disabled) this.email.focus();
  }

  async prefillEmail(): Promise<void> {
    await this.prefill(false);
  }

  protected focusVerifyStep(): void {
    (this.boxes.find((box) => box.value === "") ?? this.boxes[0]).focus();
  }

  protected override onNotSignedIn(): void {
    this.onFailure();
  }

  protected onSignedIn(reply: VerifyReply, email: string): void {
    this.stopCountdown();
    this.showStep("success", false);
    void callCommand("update_config", { partial: { user: { lastSignInEmail: email } } }).catch(() => undefined);
    this.onSuccess(reply, email);
  }
}
