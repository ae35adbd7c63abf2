// Who is signed in, as the main page shows it: the page's copy of the sign-in
// state, the toolbar's account chip and menu, the sign-in overlays with the
// inline form, the dialog, sign-out, account deletion and the account pane.
import { callCommand } from "../../bridge/client";
import type { AuthState, VerifyReply } from "../../bridge/commands";
import { el } from "../../dom/el";
import { renderIcons } from "../../icons/icons";
import { bindModalDismiss } from "../../shared/modal";
import type { MainPageController } from "../controller";
import { AuthGatePanel } from "./auth-gate";
import { signInHero, wakeSignInWaves } from "./hero";
import { OtpLoginModal } from "./otp-modal";

const OVERLAYS = {
  usage: "usageAuthOverlay",
  dictionary: "dictionaryAuthOverlay",
  settings: "settingsAuthOverlay",
  transcription: "transcriptionAuthOverlay",
} as const;
const SUCCESS_PAUSE_MS = 900;
const DELETE_FAILED = "Failed to delete account. Please try again.";

const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;
const avatarLetter = (email: string | undefined): string => (email?.trim().charAt(0) || "?").toUpperCase();
const setLabel = (button: HTMLElement | null, text: string) => {
  const label = button?.querySelector(".dropdown-label") ?? button;
  if (label) label.textContent = text;
};

export class AccountUi {
  otpModal: OtpLoginModal | null = null;
  private authGatePanel: AuthGatePanel | null = null;
  private authGateFormNode: HTMLElement | null = null;
  private authGateFormHome: HTMLElement | null = null;
  private authGateActiveOverlay: HTMLElement | null = null;
  private authGateSigningIn = false;

  constructor(private readonly page: MainPageController) {}

  setup(): void {
    try {
      this.otpModal = new OtpLoginModal((reply) => this.handleOtpModalSuccess(reply));
    } catch (error) {
      console.error("The sign-in dialog could not be set up", error);
    }
    this.setupAuthGate();
    this.setupUserMenu();
    this.setupDeleteAccount();
    this.setupCompanionAccountPane();
    wakeSignInWaves();
  }

  // --- Sign-in state ---------------------------------------------------------

  async checkAuthState(): Promise<void> {
    const generation = this.page.authStateGeneration;
    let user = null;
    try {
      user = await callCommand("auth_get_current_user");
    } catch (error) {
      console.warn("The sign-in state could not be read", error);
    }
    if (generation !== this.page.authStateGeneration) return;
    if (user && typeof user === "object") {
      this.page.authStateResolved = true;
      this.page.currentUser = user;
      this.page.isAuthenticated = true;
      this.updateAuthUI();
      this.page.hooks.firstRunSignedIn();
    } else {
      this.clearSignedInState();
    }
  }

  onAuthStateChanged(payload: AuthState | null): void {
    const previous = this.page.currentUser?.id ?? null;
    this.page.authStateGeneration += 1;
    this.page.authStateResolved = true;
    this.page.isAuthenticated = payload?.authenticated === true;
    this.page.currentUser = this.page.isAuthenticated ? (payload?.user ?? null) : null;
    if ((this.page.currentUser?.id ?? null) !== previous) this.page.hooks.dropActivityStats();
    this.updateAuthUI();
    if (this.page.isAuthenticated) this.page.hooks.firstRunSignedIn();
  }

  clearSignedInState(): void {
    this.page.hooks.dropActivityStats();
    this.page.authStateResolved = true;
    this.page.currentUser = null;
    this.page.isAuthenticated = false;
    this.updateAuthUI();
  }

  updateAuthUI(): void {
    const user = this.page.isAuthenticated ? this.page.currentUser : null;
    byId("headerAuthUnauthenticated")?.classList.toggle("hidden", !!user);
    byId("headerAuthAuthenticated")?.classList.toggle("hidden", !user);
    if (user) {
      if (this.otpModal?.shown) this.otpModal.hide();
      const email = byId("headerUserEmail");
      if (email) email.textContent = user.email ?? "";
      const avatar = byId("headerUserAvatar");
      if (avatar) avatar.textContent = avatarLetter(user.email);
      if (this.page.currentPage === "usage") this.page.hooks.loadActivityStats();
    }
    this.closeUserDropdown();
    this.updateAuthOverlays();
    this.syncCompanionAccountPane();
    this.page.updateCompanionStrip();
  }

  private signedOut(): boolean {
    return this.page.authStateResolved && !(this.page.isAuthenticated && this.page.currentUser);
  }

  // --- Overlays and the inline form ------------------------------------------

  private setupAuthGate(): void {
    this.authGateFormNode = byId("authGateForm");
    this.authGateFormHome = byId("authGateFormHome");
    try {
      this.authGatePanel = new AuthGatePanel(
        (reply, email) => this.handleAuthGateSuccess(reply, email),
        () => this.updateAuthOverlays(),
      );
    } catch (error) {
      console.error("The inline sign-in form could not be set up", error);
    }
    for (const id of Object.values(OVERLAYS)) {
      const overlay = byId(id);
      if (!overlay || overlay.querySelector(".overlay-card")) continue;
      overlay.append(el("div", { class: "overlay-card signin-surface" }, [signInHero()]));
    }
  }

  private overlayPage(overlay: HTMLElement): string | undefined {
    return overlay.dataset.forPage;
  }

  // The sign-in event may come before the code's own reply: the form and its overlay
  // stay while the check runs, so the success step still shows in place.
  private holdingForm(): boolean {
    return this.authGateSigningIn || this.authGatePanel?.verifying === true;
  }

  updateAuthOverlays(): void {
    const stage = byId("firstRunStage");
    if (stage && !stage.classList.contains("hidden")) return;
    const signedOut = this.signedOut();
    const active = this.authGateActiveOverlay;
    if (active && !this.holdingForm() && !(signedOut && this.overlayPage(active) === this.page.currentPage))
      this.closeAuthGateForm();
    for (const id of Object.values(OVERLAYS)) {
      const overlay = byId(id);
      if (!overlay) continue;
      if (signedOut && this.overlayPage(overlay) === this.page.currentPage) {
        overlay.classList.remove("hidden");
        overlay.setAttribute("aria-hidden", "false");
        if (this.authGateActiveOverlay !== overlay) this.openAuthGateForm(overlay);
      } else if (!(this.holdingForm() && overlay === this.authGateActiveOverlay)) {
        overlay.classList.add("hidden");
        overlay.setAttribute("aria-hidden", "true");
      }
    }
  }

  openAuthGateForm(overlay: HTMLElement): void {
    const card = overlay.querySelector<HTMLElement>(".overlay-card");
    const form = this.authGateFormNode;
    if (!card || !form) return;
    if (this.authGateActiveOverlay && this.authGateActiveOverlay !== overlay) this.closeAuthGateForm();
    card.classList.add("overlay-auth--form");
    card.append(form);
    form.classList.remove("hidden");
    this.authGateActiveOverlay = overlay;
    this.authGatePanel?.reset();
    if (!document.activeElement || document.activeElement === document.body) this.authGatePanel?.focusEmail();
  }

  // The first-run stage borrows the inline form for its sign-in step.
  openInlineFormIn(host: HTMLElement): void {
    const form = this.authGateFormNode;
    if (!form) return;
    if (this.authGateActiveOverlay && this.authGateActiveOverlay !== host) this.closeAuthGateForm();
    host.append(form);
    form.classList.remove("hidden");
    this.authGateActiveOverlay = host;
    this.authGatePanel?.reset();
    // A dialog open over the stage keeps the focus.
    if (!document.querySelector(".modal-overlay:not(.hidden)")) this.authGatePanel?.focusEmail();
  }

  inlineFormIn(host: HTMLElement): boolean {
    return !!this.authGateFormNode && host.contains(this.authGateFormNode);
  }

  focusInlineEmail(): void {
    this.authGatePanel?.focusEmail();
  }

  closeAuthGateForm(): void {
    const form = this.authGateFormNode;
    this.authGateActiveOverlay?.querySelector(".overlay-card")?.classList.remove("overlay-auth--form");
    if (form) {
      form.classList.add("hidden");
      this.authGateFormHome?.append(form);
    }
    this.authGatePanel?.reset();
    this.authGateActiveOverlay = null;
  }

  private handleAuthGateSuccess(reply: VerifyReply, _email: string): void {
    this.authGateSigningIn = true;
    setTimeout(() => {
      this.authGateSigningIn = false;
      this.closeAuthGateForm();
      this.handleOtpModalSuccess(reply);
      this.updateAuthOverlays();
    }, SUCCESS_PAUSE_MS);
  }

  handleOtpModalSuccess(reply: VerifyReply): void {
    const user = reply?.data?.user;
    if (user) this.onAuthStateChanged({ authenticated: true, user });
    else void this.checkAuthState();
  }

  showOtpLoginModal(): void {
    if (this.page.hooks.firstRunWantsSignIn()) return;
    if (this.authGateActiveOverlay && !this.authGateActiveOverlay.classList.contains("hidden")) {
      this.authGatePanel?.focusEmail();
      return;
    }
    this.otpModal?.show();
  }

  // --- Account chip and menu ---------------------------------------------------

  private setupUserMenu(): void {
    byId("toolbarSignInBtn")?.addEventListener("click", () => this.otpModal?.show());
    byId("headerUserMenu")?.addEventListener("click", () => this.toggleUserDropdown());
    byId("headerSignOutBtn")?.addEventListener("click", () => void this.signOut());
    byId("headerQuitBtn")?.addEventListener("click", () => void callCommand("quit_app").catch(() => undefined));
    document.addEventListener("click", (event) => {
      const block = byId("headerAuthAuthenticated");
      if (block && !block.contains(event.target as Node)) this.closeUserDropdown();
    });
  }

  toggleUserDropdown(): void {
    const menu = byId("headerUserDropdown");
    if (!menu) return;
    const open = menu.classList.contains("hidden");
    menu.classList.toggle("hidden", !open);
    byId("headerUserMenu")?.classList.toggle("open", open);
    byId("headerUserMenu")?.setAttribute("aria-expanded", String(open));
  }

  closeUserDropdown(): void {
    byId("headerUserDropdown")?.classList.add("hidden");
    byId("headerUserMenu")?.classList.remove("open");
    byId("headerUserMenu")?.setAttribute("aria-expanded", "false");
  }

  // The page is signed out whatever the native side answers.
  async signOut(): Promise<void> {
    this.page.authStateGeneration += 1;
    const item = byId<HTMLButtonElement>("headerSignOutBtn");
    if (item) item.disabled = true;
    setLabel(item, "Signing out…");
    try {
      const reply = await callCommand("auth_sign_out");
      if (reply?.success !== true) console.warn("Sign out had issues but local state cleared:", reply?.error);
    } catch (error) {
      console.warn("Sign out had issues but local state cleared:", error);
      this.page.authStateGeneration += 1;
    }
    this.clearSignedInState();
    if (item) item.disabled = false;
    setLabel(item, "Sign out");
  }

  // --- Account deletion ----------------------------------------------------------

  private setupDeleteAccount(): void {
    const modal = byId("deleteAccountModal");
    if (modal)
      bindModalDismiss(modal, () => this.hideDeleteAccountModal(), [byId("deleteAccountModalClose"), byId("deleteAccountCancelBtn")]);
    byId("deleteAccountConfirmBtn")?.addEventListener("click", () => void this.confirmDeleteAccount());
  }

  showDeleteAccountModal(): void {
    byId("deleteAccountModal")?.classList.remove("hidden");
  }

  hideDeleteAccountModal(): void {
    byId("deleteAccountModal")?.classList.add("hidden");
  }

  async confirmDeleteAccount(): Promise<void> {
    const button = byId<HTMLButtonElement>("deleteAccountConfirmBtn");
    if (button) {
      button.disabled = true;
      button.textContent = "Deleting…";
    }
    let reply: { success: boolean; error?: string } = { success: false };
    try {
      reply = (await callCommand("auth_delete_account")) ?? reply;
    } catch (error) {
      console.warn("The account could not be deleted", error);
    }
    if (button) {
      button.disabled = false;
      button.textContent = "Delete account";
    }
    this.hideDeleteAccountModal();
    if (reply.success !== true) {
      this.page.showError(reply.error || DELETE_FAILED);
      return;
    }
    await this.page.hooks.clearLocalHistory();
    void this.page.onConfigSynced(null);
  }

  // --- The Settings page's account pane ----------------------------------------------

  setupCompanionAccountPane(): void {
    // The Settings page's account group, or a section of its own in a pane without one.
    if (!byId("accountPaneEmail")) {
      const rows = [
        el("div", { class: "account-pane-row" }, [
          el("span", { id: "accountPaneAvatar", class: "account-avatar account-pane-avatar" }, ["·"]),
          el("div", { class: "account-pane-who" }, [
            el("span", { id: "accountPaneEmail", class: "account-pane-email" }, ["Not signed in"]),
            el("span", { id: "accountPaneStatus", class: "account-pane-status" }, ["Sign in to sync your words and dictionary"]),
          ]),
          el("button", { id: "accountSignOutBtn", class: "btn hidden", type: "button" }, ["Sign out"]),
        ]),
        el("div", { id: "accountDeleteRow", class: "account-pane-row account-delete-row hidden" }, [
          el("div", { class: "account-pane-who" }, [
            el("span", { class: "account-pane-label" }, ["Delete account"]),
            el("span", { class: "account-pane-status" }, ["Permanently delete your account and everything synced to it"]),
          ]),
          el("button", { id: "accountDeleteBtn", class: "btn btn-danger", type: "button" }, ["Delete account…"]),
        ]),
      ];
      const group = byId("settingsAccountSection");
      const pane = byId("settingsPane");
      if (group) group.append(...rows);
      else if (pane)
        pane.append(
          el("section", { id: "settingsAccountSection", class: "settings-section account-pane", "data-section": "account" }, [
            el("h2", { class: "settings-section-title" }, ["Account"]),
            ...rows,
          ]),
        );
      else return;
      renderIcons(group ?? pane ?? document);
    }
    byId("accountSignOutBtn")?.addEventListener("click", () => void this.signOut());
    byId("accountDeleteBtn")?.addEventListener("click", () => this.showDeleteAccountModal());
  }

  syncCompanionAccountPane(): void {
    const user = this.page.isAuthenticated ? this.page.currentUser : null;
    const set = (id: string, text: string) => {
      const element = byId(id);
      if (element) element.textContent = text;
    };
    set("accountPaneAvatar", user ? avatarLetter(user.email) : "·");
    set("accountPaneEmail", user ? user.email : "Not signed in");
    set("accountPaneStatus", user ? "Your words and dictionary sync to this account" : "Sign in to sync your words and dictionary");
    byId("accountSignOutBtn")?.classList.toggle("hidden", !user);
    byId("accountDeleteRow")?.classList.toggle("hidden", !user);
  }
}
