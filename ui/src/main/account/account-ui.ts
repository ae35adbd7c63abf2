// Who is signed in, as the main page shows it: the page's copy of the sign-in
// state, the toolbar's account chip and menu, the sign-in overlays, sign-out,
// account deletion and the account pane. The forms inside the overlays and the
// dialog load the first time one is needed.
import { callCommand } from "../../bridge/client";
import type { AuthState, VerifyReply } from "../../bridge/commands";
import { el } from "../../dom/el";
import { renderIcons } from "../../icons/icons";
import { bindModalDismiss } from "../../shared/modal";
import type { MainPageController } from "../controller";
import { LazyPart } from "../lazy-part";
import { signInHero, wakeSignInWaves } from "./hero";
import type { SignInForms } from "./sign-in-forms";

const OVERLAYS = {
  usage: "usageAuthOverlay",
  dictionary: "dictionaryAuthOverlay",
  settings: "settingsAuthOverlay",
  transcription: "transcriptionAuthOverlay",
} as const;
const DELETE_FAILED = "Failed to delete account. Please try again.";
const FORMS_FAILED = "The sign-in form could not be loaded. Try again.";

const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;
const avatarLetter = (email: string | undefined): string => (email?.trim().charAt(0) || "?").toUpperCase();
const setLabel = (button: HTMLElement | null, text: string) => {
  const label = button?.querySelector(".dropdown-label") ?? button;
  if (label) label.textContent = text;
};

export class AccountUi {
  private readonly forms = new LazyPart<SignInForms>(async () => {
    const { SignInForms } = await import("./sign-in-forms");
    return new SignInForms({
      signedIn: (reply) => this.handleOtpModalSuccess(reply),
      redrawOverlays: () => this.updateAuthOverlays(),
    });
  });
  // The first-run host the inline form was asked into while the forms load.
  private inlineWanted: HTMLElement | null = null;

  constructor(private readonly page: MainPageController) {}

  private withForms(use: (forms: SignInForms) => void): void {
    void this.forms.with(use, () => this.page.showError(FORMS_FAILED));
  }

  setup(): void {
    this.setupOverlays();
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
      const dialog = this.forms.current?.otpModal;
      if (dialog?.shown) dialog.hide();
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

  private setupOverlays(): void {
    for (const id of Object.values(OVERLAYS)) {
      const overlay = byId(id);
      if (!overlay || overlay.querySelector(".overlay-card")) continue;
      overlay.append(el("div", { class: "overlay-card signin-surface" }, [signInHero()]));
    }
  }

  private overlayPage(overlay: HTMLElement): string | undefined {
    return overlay.dataset.forPage;
  }

  updateAuthOverlays(): void {
    const stage = byId("firstRunStage");
    if (stage && !stage.classList.contains("hidden")) return;
    const signedOut = this.signedOut();
    const forms = this.forms.current;
    const active = forms?.activeOverlay ?? null;
    if (forms && active && !forms.holding() && !(signedOut && this.overlayPage(active) === this.page.currentPage))
      forms.close();
    for (const id of Object.values(OVERLAYS)) {
      const overlay = byId(id);
      if (!overlay) continue;
      if (signedOut && this.overlayPage(overlay) === this.page.currentPage) {
        overlay.classList.remove("hidden");
        overlay.setAttribute("aria-hidden", "false");
        // The form comes into the overlay once the forms are here, drawn again from the state then.
        if (!forms) this.withForms(() => this.updateAuthOverlays());
        else if (forms.activeOverlay !== overlay) forms.openInOverlay(overlay);
      } else if (!(forms?.holding() && overlay === forms.activeOverlay)) {
        overlay.classList.add("hidden");
        overlay.setAttribute("aria-hidden", "true");
      }
    }
  }

  // The first-run stage borrows the inline form for its sign-in step.
  openInlineFormIn(host: HTMLElement): void {
    this.inlineWanted = host;
    void this.forms.with(
      (forms) => {
        if (this.inlineWanted === host) forms.openIn(host);
      },
      () => {
        // The stage's next drawing asks again.
        this.inlineWanted = null;
        this.page.showError(FORMS_FAILED);
      },
    );
  }

  inlineFormIn(host: HTMLElement): boolean {
    const forms = this.forms.current;
    return forms ? forms.isIn(host) : this.inlineWanted === host;
  }

  focusInlineEmail(): void {
    this.forms.current?.focusEmail();
  }

  closeAuthGateForm(): void {
    this.inlineWanted = null;
    this.forms.current?.close();
  }

  handleOtpModalSuccess(reply: VerifyReply): void {
    const user = reply?.data?.user;
    if (user) this.onAuthStateChanged({ authenticated: true, user });
    else void this.checkAuthState();
  }

  showOtpLoginModal(): void {
    if (this.page.hooks.firstRunWantsSignIn()) return;
    this.withForms((forms) => forms.showDialog());
  }

  // --- Account chip and menu ---------------------------------------------------

  private setupUserMenu(): void {
    byId("toolbarSignInBtn")?.addEventListener("click", () => this.withForms((forms) => forms.otpModal?.show()));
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
