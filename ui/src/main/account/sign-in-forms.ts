// The sign-in forms: the dialog, and the inline form that the sign-in overlays
// and the first-run stage borrow. They load the first time a sign-in is asked
// for or an overlay is to show one.
import type { VerifyReply } from "../../bridge/commands";
import { AuthGatePanel } from "./auth-gate";
import { wakeSignInWaves } from "./hero";
import { OtpLoginModal } from "./otp-modal";

const SUCCESS_PAUSE_MS = 900;

const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

export interface SignInFormsHost {
  // A form's code was accepted.
  signedIn(reply: VerifyReply): void;
  // The overlays are drawn again: the inline form's check ended or its success step has shown.
  redrawOverlays(): void;
}

export class SignInForms {
  readonly otpModal: OtpLoginModal | null = null;
  private readonly panel: AuthGatePanel | null = null;
  private readonly formNode = byId("authGateForm");
  private readonly formHome = byId("authGateFormHome");
  // The overlay or first-run host the inline form is in.
  activeOverlay: HTMLElement | null = null;
  private signingIn = false;

  constructor(private readonly host: SignInFormsHost) {
    try {
      this.otpModal = new OtpLoginModal((reply) => this.host.signedIn(reply));
    } catch (error) {
      console.error("The sign-in dialog could not be set up", error);
    }
    try {
      this.panel = new AuthGatePanel(
        (reply) => this.handleInlineSuccess(reply),
        () => this.host.redrawOverlays(),
      );
    } catch (error) {
      console.error("The inline sign-in form could not be set up", error);
    }
    wakeSignInWaves();
  }

  // The sign-in event may come before the code's own reply: the form and its overlay
  // stay while the check runs, so the success step still shows in place.
  holding(): boolean {
    return this.signingIn || this.panel?.verifying === true;
  }

  openInOverlay(overlay: HTMLElement): void {
    const card = overlay.querySelector<HTMLElement>(".overlay-card");
    const form = this.formNode;
    if (!card || !form) return;
    if (this.activeOverlay && this.activeOverlay !== overlay) this.close();
    card.classList.add("overlay-auth--form");
    card.append(form);
    form.classList.remove("hidden");
    this.activeOverlay = overlay;
    this.panel?.reset();
    if (!document.activeElement || document.activeElement === document.body) this.panel?.focusEmail();
  }

  // The first-run stage borrows the inline form for its sign-in step.
  openIn(host: HTMLElement): void {
    const form = this.formNode;
    if (!form) return;
    if (this.activeOverlay && this.activeOverlay !== host) this.close();
    host.append(form);
    form.classList.remove("hidden");
    this.activeOverlay = host;
    this.panel?.reset();
    // A dialog open over the stage keeps the focus.
    if (!document.querySelector(".modal-overlay:not(.hidden)")) this.panel?.focusEmail();
  }

  isIn(host: HTMLElement): boolean {
    return !!this.formNode && host.contains(this.formNode);
  }

  focusEmail(): void {
    this.panel?.focusEmail();
  }

  close(): void {
    const form = this.formNode;
    this.activeOverlay?.querySelector(".overlay-card")?.classList.remove("overlay-auth--form");
    if (form) {
      form.classList.add("hidden");
      this.formHome?.append(form);
    }
    this.panel?.reset();
    this.activeOverlay = null;
  }

  // A shown overlay takes the request for a sign-in; otherwise the dialog opens.
  showDialog(): void {
    if (this.activeOverlay && !this.activeOverlay.classList.contains("hidden")) {
      this.panel?.focusEmail();
      return;
    }
    this.otpModal?.show();
  }

  private handleInlineSuccess(reply: VerifyReply): void {
    this.signingIn = true;
    setTimeout(() => {
      this.signingIn = false;
      this.close();
      this.host.signedIn(reply);
      this.host.redrawOverlays();
    }, SUCCESS_PAUSE_MS);
  }
}
