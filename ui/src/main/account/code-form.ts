// What the sign-in dialog and the inline sign-in form share: the e-mail,
// verify and success steps, sending and checking the code, the resend
// countdown. Each form names its elements by its own id prefix.
import { callCommand } from "../../bridge/client";
import type { VerifyReply } from "../../bridge/commands";
import { CODE_LENGTH, codeOf, isCodeComplete, wireCodeInputs } from "./code-inputs";
import { validateEmail } from "./email";
import { EmailTypoHint } from "./email-hint";
import { codeFormSteps, type FormMarkup } from "./form-markup";
import { renderIcons } from "../../icons/icons";
import { startResendCountdown, type Countdown } from "./resend";

export type CodeStep = "email" | "verify" | "success";

const SEND_FAILED = "Failed to send code. Please try again.";
const CALL_FAILED = "An error occurred. Please try again.";
const RESEND_FAILED = "Failed to resend code";

const need = <T extends HTMLElement>(id: string): T => {
  const found = document.getElementById(id);
  if (!found) throw new Error(`The sign-in form lacks #${id}`);
  return found as T;
};


export abstract class CodeForm {
  currentEmail = "";
  resendCountdown: Countdown | null = null;
  sending = false;
  verifying = false;

  readonly emailStep: HTMLElement;
  readonly verifyStep: HTMLElement;
  readonly successStep: HTMLElement;
  readonly email: HTMLInputElement;
  readonly emailError: HTMLElement;
  readonly sendButton: HTMLButtonElement;
  readonly emailDisplay: HTMLElement;
  readonly boxes: HTMLInputElement[];
  readonly verifyError: HTMLElement;
  readonly resendButton: HTMLButtonElement;
  readonly resendTimer: HTMLElement;
  readonly verifyButton: HTMLButtonElement;
  readonly statusLive: HTMLElement;
  readonly hint: EmailTypoHint;

  // The steps are built into `container`; every id is the form's prefix and its part.
  protected constructor(container: HTMLElement, ids: FormMarkup, enterEvent: "keydown" | "keypress") {
    container.append(...codeFormSteps(ids));
    renderIcons(container);
    const id = <T extends HTMLElement>(part: string) => need<T>(ids.prefix + part);
    this.emailStep = id("EmailStep");
    this.verifyStep = id("VerifyStep");
    this.successStep = id("SuccessStep");
    this.email = id("Email");
    this.emailError = id("EmailError");
    this.sendButton = id("SendCodeBtn");
    this.emailDisplay = id("EmailDisplay");
    const group = need(ids.inputs);
    this.boxes = [...group.querySelectorAll<HTMLInputElement>(".otp-code-input")];
    if (this.boxes.length !== CODE_LENGTH) throw new Error(`#${ids.inputs} must hold ${CODE_LENGTH} boxes`);
    this.verifyError = id("VerifyError");
    this.resendButton = id("ResendBtn");
    this.resendTimer = id("ResendTimer");
    this.verifyButton = id("VerifyBtn");
    this.statusLive = id("StatusLive");
    this.hint = new EmailTypoHint(this.email, id("EmailHint"), id("EmailHintBtn"));

    this.sendButton.addEventListener("click", () => void this.handleSendCode());
    this.email.addEventListener(enterEvent, (event) => {
      if ((event as KeyboardEvent).key !== "Enter") return;
      event.preventDefault();
      void this.handleSendCode();
    });
    this.verifyButton.addEventListener("click", () => void this.handleVerifyCode());
    this.resendButton.addEventListener("click", () => void this.handleResendCode());
    id("ChangeEmailBtn").addEventListener("click", () => this.showStep("email", true));
    wireCodeInputs(this.boxes, group, () => this.updateVerifyButton(), () => void this.handleVerifyCode());
  }

  protected abstract onSignedIn(reply: VerifyReply, email: string): void | Promise<void>;
  // A check that ended without a sign-in.
  protected onNotSignedIn(): void {}
  protected abstract focusVerifyStep(): void;

  get code(): string {
    return codeOf(this.boxes);
  }

  updateVerifyButton(): void {
    if (!this.verifying) this.verifyButton.disabled = !isCodeComplete(this.boxes);
  }

  showStep(step: CodeStep, focus: boolean): void {
    this.emailStep.classList.toggle("hidden", step !== "email");
    this.verifyStep.classList.toggle("hidden", step !== "verify");
    this.successStep.classList.toggle("hidden", step !== "success");
    if (step === "email") {
      this.hideError(this.emailError);
      this.hideError(this.verifyError);
      if (focus && !this.email.disabled) this.email.focus();
    } else if (step === "verify") {
      this.emailDisplay.textContent = this.currentEmail;
      this.restartCountdown();
      this.updateVerifyButton();
      if (focus) this.focusVerifyStep();
    }
  }

  // Back to an empty e-mail step: no address, no digits, no errors, no countdown.
  protected clearFields(): void {
    this.email.value = "";
    this.currentEmail = "";
    this.sending = false;
    this.verifying = false;
    for (const box of this.boxes) box.value = "";
    this.hideError(this.emailError);
    this.hideError(this.verifyError);
    this.hint.reset();
    this.stopCountdown();
    this.setButton(this.sendButton, "Send code", false);
    this.setButton(this.verifyButton, "Verify & sign in", true);
    this.resendButton.disabled = true;
  }

  // An address saved at the last sign-in goes into an empty field only.
  protected async prefill(alsoSignedInUser: boolean): Promise<boolean> {
    let address = "";
    try {
      const config = await callCommand("get_config");
      const saved = config?.user?.lastSignInEmail;
      if (typeof saved === "string") address = saved.trim();
    } catch {
      // Only the prefill is missing.
    }
    if (!address && alsoSignedInUser) {
      try {
        address = (await callCommand("auth_get_current_user"))?.email ?? "";
      } catch {
        // Only the prefill is missing.
      }
    }
    if (!address || this.email.value !== "") return false;
    this.email.value = address;
    return true;
  }

  async handleSendCode(): Promise<void> {
    if (this.sending) return;
    const address = this.email.value.trim();
    const check = validateEmail(address);
    if (!check.valid) {
      this.showError(this.emailError, check.message);
      return;
    }
    this.hideError(this.emailError);
    if (this.hint.takesSend(address)) return;
    this.sending = true;
    this.setButton(this.sendButton, "Sending…", true);
    try {
      const reply = await callCommand("request_otp", { email: address });
      if (reply?.success === true) {
        this.currentEmail = address;
        this.showStep("verify", true);
        this.announce(`Code sent to ${address}.`);
      } else {
        this.showError(this.emailError, reply?.error || SEND_FAILED);
      }
    } catch (error) {
      console.warn("Sending the sign-in code failed", error);
      this.showError(this.emailError, CALL_FAILED);
    } finally {
      this.sending = false;
      this.setButton(this.sendButton, "Send code", false);
    }
  }

  async handleVerifyCode(): Promise<void> {
    if (this.verifying) return;
    const code = this.code;
    if (!/^[0-9]{6}$/.test(code)) {
      this.showError(this.verifyError, "Please enter the 6-digit code");
      return;
    }
    this.hideError(this.verifyError);
    this.verifying = true;
    this.setButton(this.verifyButton, "Signing in…", true);
    let signedIn: VerifyReply | null = null;
    try {
      const reply = await callCommand("verify_otp", { email: this.currentEmail, token: code });
      if (reply?.success === true) signedIn = reply;
      else {
        const text = reply?.error || "Invalid code. Please try again.";
        this.showError(this.verifyError, text);
        this.announce(text);
      }
    } catch (error) {
      console.warn("Checking the sign-in code failed", error);
      this.showError(this.verifyError, CALL_FAILED);
      this.announce("Verification failed. Please try again.");
    } finally {
      this.verifying = false;
      this.setButton(this.verifyButton, "Verify & sign in", false);
    }
    if (signedIn) await this.onSignedIn(signedIn, this.currentEmail);
    else this.onNotSignedIn();
  }

  async handleResendCode(): Promise<void> {
    if (this.resendButton.disabled) return;
    this.hideError(this.verifyError);
    this.resendButton.disabled = true;
    try {
      const reply = await callCommand("request_otp", { email: this.currentEmail });
      if (reply?.success === true) {
        this.restartCountdown();
        return;
      }
      this.showError(this.verifyError, reply?.error || RESEND_FAILED);
    } catch (error) {
      console.warn("Sending the sign-in code again failed", error);
      this.showError(this.verifyError, RESEND_FAILED);
    }
    this.resendButton.disabled = false;
  }

  protected restartCountdown(): void {
    this.resendCountdown = startResendCountdown(this.resendButton, this.resendTimer, this.resendCountdown);
  }

  protected stopCountdown(): void {
    this.resendCountdown?.stop();
    this.resendCountdown = null;
  }

  protected announce(text: string): void {
    this.statusLive.textContent = text;
  }

  protected showError(line: HTMLElement, text: string): void {
    line.textContent = text;
    line.classList.remove("hidden");
  }

  protected hideError(line: HTMLElement): void {
    line.classList.add("hidden");
  }

  private setButton(button: HTMLButtonElement, text: string, disabled: boolean): void {
    button.textContent = text;
    if (button === this.verifyButton && !disabled) this.updateVerifyButton();
    else button.disabled = disabled;
  }
}
