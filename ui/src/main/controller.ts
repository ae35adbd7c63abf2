// The main page's one controller: its boot order, the routing of native
// events, page navigation, messages, the window's shortcuts, the external
// links, the diagnostics bundle and the Wayland setup dialog. The pages
// themselves hang their own pieces off it.
import { callCommand, subscribeEvent } from "../bridge/client";
import type { AppConfig, AuthState, EventName, Events, User } from "../bridge/commands";
import { renderIcons } from "../icons/icons";
import { prefersReducedMotion } from "../motion/reduced-motion";
import { bindModalDismiss } from "../shared/modal";
import { isMac } from "../shared/platform";
import { EXTERNAL_PAGES, SUPPORT_ADDRESS, openExternalPage } from "./external";
import { showError, showInfo, showSuccess, showWarning } from "./messages";
import {
  PAGES,
  SETTINGS_SECTIONS,
  applyToolbarLook,
  isNavigationTarget,
  placeToolbarThumb,
  showPage,
  toolbarLook,
  type NavigationTarget,
  type PageName,
} from "./navigation";
import type { HistoryPage } from "./history/page";
import { HistoryTakes } from "./history/takes";
import type { DictionaryPage } from "./dictionary/page";
import { KeptDictionary } from "./dictionary/kept";
import { ActivityPage } from "./activity/page";
import type { TypingTest } from "./activity/typing-test";
import type { ShareSheet } from "./activity/share-sheet";
import { LazyPart } from "./lazy-part";
import type { SettingsPage } from "./settings/page";
import { KeptSettings } from "./settings/kept";
import { fillShortcutsSheet, globalShortcut, isSearchChord, type ShortcutRow } from "./shortcuts";
import type { WaylandSetupDialog } from "./wayland-setup";
import { AccountUi } from "./account/account-ui";
import { CompanionStrip, type StripState } from "./home/ready-strip";
import { LatestTile } from "./home/latest-tile";
import { absentPageHooks, type PageHooks } from "./page-hooks";
import { FirstRunStage } from "./first-run/stage";
import type { FirstRunInput } from "./first-run/state";
import { WhatsNewStart } from "./help/whats-new-start";
import { ArtRest } from "./activity/art-rest";

const PAGE_CONTAINERS: Record<PageName, string> = {
  usage: "usagePage",
  transcription: "transcriptionPage",
  dictionary: "dictionaryPage",
  settings: "settingsPage",
  help: "helpPage",
};

const DIAGNOSTICS_FAILED = "Failed to create diagnostics bundle. Please try again.";
const ART_PARALLAX = 0.18;

type Handler<E extends EventName> = (payload: Events[E]) => void;
type Route = { [E in EventName]: [E, Handler<E>] }[EventName];
const route = <E extends EventName>(name: E, handler: Handler<E>): Route => [name, handler] as Route;

const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

export class MainPageController {
  currentPage: PageName = "usage";
  isAuthenticated = false;
  authStateResolved = false;
  authStateGeneration = 0;
  currentUser: User | null = null;
  config: AppConfig | null = null;
  isWayland = false;
  isRecording = false;
  isCapturingHotkey = false;

  private pages = {} as Record<PageName, HTMLElement>;
  private tabs: HTMLElement[] = [];
  private nav: HTMLElement | null = null;
  private toolbar: HTMLElement | null = null;
  private shortcutsModal: HTMLElement | null = null;
  // The Wayland setup dialog loads with the first click on its rows or its first progress event.
  private readonly wayland = new LazyPart<WaylandSetupDialog>(async () => {
    const { WaylandSetupDialog } = await import("./wayland-setup");
    return new WaylandSetupDialog(byId);
  });
  // The takes are kept from boot; the History page's view loads when it is first opened.
  readonly history = new HistoryTakes(this);
  readonly historyPage = new LazyPart<HistoryPage>(async () => {
    const { HistoryPage } = await import("./history/page");
    return new HistoryPage(this, this.history);
  });
  // The dictionary is kept from boot; the Dictionary page's view loads when it is first opened.
  readonly dictionary = new KeptDictionary(this);
  readonly dictionaryPage = new LazyPart<DictionaryPage>(async () => {
    const { DictionaryPage } = await import("./dictionary/page");
    const page = new DictionaryPage(this, this.dictionary);
    page.setup();
    return page;
  });
  // The hotkeys, the microphone menu and the paste preferences are kept from boot; the Settings
  // page's view loads when it is first shown.
  readonly settings = new KeptSettings(this);
  readonly settingsPage = new LazyPart<SettingsPage>(async () => {
    const { SettingsPage } = await import("./settings/page");
    const page = new SettingsPage(this, this.settings);
    page.attachHandlers();
    page.setupInitialPieces();
    // A control that cannot be filled leaves the rest of the page usable.
    await page.fillOwnControls().catch((error: unknown) => console.warn("The Settings page could not be filled in", error));
    return page;
  });
  readonly activity = new ActivityPage(this);
  // The typing test and the share sheet load when they are first opened.
  readonly typingTest = new LazyPart<TypingTest>(async () => {
    const { TypingTest } = await import("./activity/typing-test");
    const test = new TypingTest(this);
    test.setupTypingTest();
    return test;
  });
  readonly share = new LazyPart<ShareSheet>(async () => {
    const { ShareSheet } = await import("./activity/share-sheet");
    const sheet = new ShareSheet(this);
    sheet.setupShareStats();
    return sheet;
  });
  private windowFocused = true;
  // What the sign-in, strip and tile pieces ask of the other pages; each page fills in its own.
  hooks: PageHooks = absentPageHooks();
  readonly account = new AccountUi(this);
  readonly strip = new CompanionStrip(byId("readyStrip"), {
    resolved: () => this.authStateResolved,
    signedIn: () => this.isAuthenticated && !!this.currentUser,
  });
  readonly latest = new LatestTile(this);
  readonly firstRun = new FirstRunStage(this);
  readonly whatsNew = new WhatsNewStart(() => this.showError("What's new could not be loaded. Try again."));

  constructor() {
    // The order of boot: elements and the hotkeys' handlers, the history's load, the sign-in
    // pieces, the native events, the settings load, the rest of the chrome, the first run, and
    // the sign-in state last.
    this.lookupElements();
    this.settings.attachHandlers();
    void this.history.load();
    this.account.setup();
    const activity = this.activity;
    this.hooks = {
      ...this.hooks,
      dropActivityStats: () => activity.dropStats(),
      loadActivityStats: () => void activity.loadUsageStats(),
      clearLocalHistory: async () => this.clearLocalHistory(),
      // A view that loads later shows the newest take with an empty search anyway.
      selectNewestTake: () => this.historyPage.current?.selectNewestTake(),
      firstRunSignedIn: () => this.firstRun.dispatch({ type: "signed-in" }),
      firstRunWantsSignIn: () => this.firstRun.dispatch({ type: "otp-requested-by-main" }),
      openTypingTest: (returnFocus) => this.openTypingTest(returnFocus instanceof HTMLElement ? returnFocus : null),
    };
    this.latest.setup();
    this.activity.setup();
    this.strip.mirrorSources();
    this.setupEventListeners();
    const booting = [this.loadConfiguration()];
    this.setupKeyboardHandlers();
    renderIcons(document);
    byId("typingTestOpenButton")?.addEventListener("click", () => this.openTypingTest(null));
    byId("usageShareButton")?.addEventListener("click", () => this.openShareSheet());
    booting.push(this.loadAppVersion(), this.loadWhatsNew());
    this.navigateToPage("usage");
    booting.push(this.initializeCompanionShell());
    this.maybeShowFirstRunStage();
    booting.push(this.checkAuthState());
    // Set once the boot's own reads have answered; whatever the page reads later, an event or the user asked for.
    void Promise.allSettled(booting).then(() => (document.documentElement.dataset.boot = "settled"));
  }

  // --- Elements --------------------------------------------------------

  private lookupElements(): void {
    for (const page of PAGES) {
      const container = byId(PAGE_CONTAINERS[page]);
      if (container) this.pages[page] = container;
    }
    this.nav = byId("toolbarNav");
    this.toolbar = byId("appToolbar");
    this.tabs = [...document.querySelectorAll<HTMLElement>(".toolbar-tab[data-page]")];
    this.shortcutsModal = byId("shortcutsModal");
  }

  private containers(): HTMLElement[] {
    return PAGES.map((page) => this.pages[page]).filter(Boolean);
  }

  // --- Native events -------------------------------------------------------

  private routes(): Route[] {
    const hotkeys = this.settings.hotkeys;
    const view = () => this.settingsPage.current;
    return [
      route("recording-started", () => this.onRecordingStarted()),
      route("recording-stopped", (payload) => this.onRecordingStopped(payload)),
      route("transcription-complete", (payload) => this.onTranscriptionComplete(payload)),
      route("transcription-final", (payload) => this.onTranscriptionFinal(payload)),
      route("hotkey-fallback-used", (payload) => hotkeys.onHotkeyFallbackUsed(payload)),
      route("hotkey-registration-failed", (payload) => hotkeys.onHotkeyRegistrationFailed(payload)),
      route("hotkey-unavailable", (payload) => hotkeys.onHotkeyUnavailable(payload)),
      route("hotkey-clash", (payload) => hotkeys.onHotkeyClash(payload)),
      route("cancel-hotkey-available", (payload) => hotkeys.onCancelHotkeyAvailable(payload)),
      route("auth-state-changed", (payload) => this.onAuthStateChanged(payload)),
      route("show-otp-modal", () => this.showOtpLoginModal()),
      route("paste-preferences-updated", () => view()?.paste.handlePastePreferencesUpdated()),
      route("dictionary-updated", (payload) => this.dictionary.accept(payload)),
      route("language-changed", () => void this.afterSettingsRead(view()?.onLanguageChanged() ?? this.settings.onLanguageChanged())),
      route("keyboard-language-changed", () => view()?.onKeyboardLanguageChanged()),
      route("tone-changed", (payload) => void this.afterSettingsRead(view()?.onToneChanged(payload) ?? this.settings.onToneChanged())),
      route("input-device-changed", (payload) => this.settings.onInputDeviceChanged(payload)),
      route("favorites-changed", (payload) => (view() ?? this.settings).onFavoritesChanged(payload)),
      route("navigate-to-settings", () => this.navigateToPage("settings")),
      route("config-synced", (payload) => void this.onConfigSynced(payload)),
      route("update-download-progress", (payload) => this.settings.applyBetaDownloadStatus(payload)),
      route("stop-audio-recording", () => this.onAudioStopped()),
    ];
  }

  private subscribeBatch(): void {
    const subscriptions = this.routes().map(([name, handler]) =>
      subscribeEvent(name, (event) => (handler as (payload: unknown) => void)(event.payload)),
    );
    // The native side holds this window's events until every handler is in place.
    Promise.all(subscriptions).then(
      () => void callCommand("renderer_ready").catch((error) => console.error("renderer_ready failed", error)),
      (error) => console.error("Subscribing to native events failed; events stay queued", error),
    );
    void subscribeEvent("microphones-changed", () => this.settings.onMicrophonesChanged()).catch(() => undefined);
    void subscribeEvent("wayland-setup-progress", (event) => this.withWayland((dialog) => dialog.onProgress(event.payload))).catch(
      () => undefined,
    );
  }

  private setupEventListeners(): void {
    for (const tab of this.tabs)
      tab.addEventListener("click", () => {
        const page = tab.dataset.page;
        if (isNavigationTarget(page)) this.navigateToPage(page);
      });
    for (const [id, page] of Object.entries(EXTERNAL_PAGES))
      byId(id)?.addEventListener("click", () => void openExternalPage(this, page.url, page.error));
    byId("generateDiagnosticsBtn")?.addEventListener("click", () => void this.generateDiagnosticsBundle());
    byId("helpShortcutsBtn")?.addEventListener("click", () => this.showShortcutsModal());
    byId("watchTutorialBtn")?.addEventListener("click", () => this.showFirstRunStage({ force: true }));
    if (this.shortcutsModal) bindModalDismiss(this.shortcutsModal, () => this.hideShortcutsModal(), [byId("shortcutsModalClose")]);
    const waylandRows: [string, (dialog: WaylandSetupDialog, button: HTMLElement) => unknown][] = [
      ["runWaylandSetupBtn", (dialog) => dialog.run()],
      ["undoWaylandSetupBtn", (dialog, button) => dialog.undo(button)],
      ["waylandTestPasteBtn", (dialog, button) => dialog.testPaste(button)],
    ];
    for (const [id, act] of waylandRows) {
      const button = byId(id);
      button?.addEventListener("click", () => this.withWayland((dialog) => act(dialog, button)));
    }
    try {
      this.subscribeBatch();
    } catch (error) {
      console.error("The native bridge is missing; no events will arrive", error);
    }
    window.addEventListener("focus", () => this.setWindowFocus(true));
    window.addEventListener("blur", () => this.setWindowFocus(false));
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") this.artRest.stir();
      this.updateArtPause();
    });
    for (const sign of ["pointermove", "pointerdown", "keydown", "wheel"])
      document.addEventListener(sign, () => this.artRest.stir(), { capture: true, passive: true });
  }

  // --- Settings copy ---------------------------------------------------------

  private async loadConfiguration(): Promise<void> {
    try {
      const info = await callCommand("get_platform_info");
      this.isWayland = info?.isWayland === true;
      this.config = await callCommand("get_config");
      this.applyHistorySettings();
      this.updateActivityLatest();
    } catch (error) {
      console.warn("Configuration could not be loaded", error);
      this.showError("Failed to load configuration");
      return;
    }
    // Filled from the copy, then the paste preferences, the dictionary and the microphones, in that order.
    const view = this.settingsPage.current;
    await (view ? view.updateUIFromConfig() : this.settings.fill());
    const shown = this.settingsPage.current;
    await (shown ? shown.paste.refreshPastePreferences(true) : this.settings.readPastePreferences());
    await this.dictionary.load();
    await this.settings.enumerateMicrophones(false);
  }

  // The settings page takes the new copy first; the History page and the last-take tile read theirs from it.
  async onConfigSynced(payload: AppConfig | null): Promise<void> {
    const settled = (this.settingsPage.current ?? this.settings).onConfigSynced(payload);
    // A copy that came with the event is already in place: the tile and History need not wait for the Settings page.
    this.applyConfigToPages();
    await this.afterSettingsRead(settled);
  }

  // The Settings page read the settings again; the History page and the last-take tile follow its copy.
  private async afterSettingsRead(reading: Promise<void> | undefined): Promise<void> {
    try {
      await reading;
    } catch (error) {
      console.warn("The Settings page could not take the new settings", error);
    }
    this.applyConfigToPages();
  }

  private applyConfigToPages(): void {
    this.activity.refreshTypingBasis();
    const held = this.config?.user?.dictionary;
    if (held && typeof held === "object") this.dictionary.accept(held);
    this.applyHistorySettings();
    this.updateActivityLatest();
  }

  // --- Recording hooks (the footer strip extends these) --------------------

  onRecordingStarted(): void {
    this.isRecording = true;
    this.strip.onRecordingStarted();
  }

  onRecordingStopped(_payload: unknown): void {
    this.isRecording = false;
    this.strip.onTakeEnded();
  }

  onAudioStopped(): void {
    this.history.noteAudioStop();
    this.strip.onAudioStopped();
  }

  onTranscriptionComplete(payload: unknown): void {
    this.addTake(payload);
    this.strip.onTakeEnded();
  }

  onTranscriptionFinal(payload: unknown): void {
    this.addTake(payload);
  }

  // The loaded view adds a take itself to draw its landing; before it loads, the takes keep it.
  private addTake(payload: unknown): void {
    const view = this.historyPage.current;
    void (view ? view.addTakeToHistory(payload) : this.history.addTake(payload));
  }

  private applyHistorySettings(): void {
    const view = this.historyPage.current;
    if (view) view.applySettings();
    else this.history.applySettings();
  }

  private clearLocalHistory(): void {
    const view = this.historyPage.current;
    if (view) view.clearTranscriptionHistory();
    else this.history.clear();
  }

  // What the last-take tile and the Help page read.
  get transcriptionHistory(): readonly unknown[] {
    return this.history.list;
  }

  // --- Sign-in, the footer strip and the last take ----------------------------

  onAuthStateChanged(payload: AuthState | null): void {
    this.account.onAuthStateChanged(payload);
    this.updateFirstRunResumeBanner();
    if (this.isAuthenticated) this.settings.hotkeys.showHotkeyClashNotice();
  }

  checkAuthState(): Promise<void> {
    return this.account.checkAuthState();
  }

  updateAuthUI(): void {
    this.account.updateAuthUI();
  }

  updateAuthOverlays(): void {
    this.account.updateAuthOverlays();
  }

  signOut(): Promise<void> {
    return this.account.signOut();
  }

  showOtpLoginModal(): void {
    this.account.showOtpLoginModal();
  }

  setCompanionStripState(state: StripState): void {
    this.strip.setState(state);
  }

  updateCompanionStrip(): void {
    this.strip.update();
  }

  updateActivityLatest(): void {
    this.latest.update();
  }

  onHistoryRedrawn(): void {
    this.updateActivityLatest();
  }

  onHistoryChanged(): void {
    this.updateActivityLatest();
  }

  dictionaryEntries(): { incorrect: string; correction: string }[] {
    return this.dictionary.entries();
  }

  refreshTypingBasis(): void {
    this.activity.refreshTypingBasis();
  }

  // A stored or reset typing speed changes the time saved the web service counts.
  typingWpmStored(wpm: number | null): void {
    this.firstRun.dispatch({ type: "typing-wpm-changed", wpm });
    this.activity._usageCache = null;
  }

  typingWpmSaved(): void {
    void this.activity.loadUsageStats();
  }

  acceptDictionary(dictionary: unknown): void {
    this.dictionary.accept(dictionary);
  }

  // The tile's quote leads to the newest take in the History page.
  openNewestTake(): void {
    this.hooks.selectNewestTake();
    this.navigateToPage("transcription");
  }

  // --- Navigation ------------------------------------------------------------

  navigateToPage(target: NavigationTarget | string): void {
    if (!isNavigationTarget(target)) return;
    // The page already shown stays as it is (its scroll, an edit waiting to be saved): only the thumb moves.
    if (target === this.currentPage) return this.placeThumb(true);
    const section = (SETTINGS_SECTIONS as readonly string[]).includes(target);
    const page: PageName = section ? "settings" : (target as PageName);
    const container = this.pages[page];
    if (!container) return;
    if (page !== this.currentPage) {
      for (const tab of this.tabs) tab.classList.toggle("active", tab.dataset.page === page);
      showPage(container, this.containers());
      this.currentPage = page;
      this.updateToolbarLook();
      this.updateAuthOverlays();
      if (page === "usage" && this.isAuthenticated) void this.activity.loadUsageStats();
      if (page === "help")
        void this.help.with(
          () => undefined,
          () => this.showError("Part of the Help page could not be loaded. Open it again to retry."),
        );
      if (page === "transcription") this.loadPageView(this.historyPage, "History");
      if (page === "dictionary") this.loadPageView(this.dictionaryPage, "Dictionary");
    }
    if (page === "settings") this.openSettingsView(section ? target : null);
    this.placeThumb(true);
  }

  // The Settings page's view, loaded on its first opening, shows its section.
  private openSettingsView(section: string | null): void {
    void this.settingsPage.with(
      (view) => view.onOpened(section),
      () => this.showError("The Settings page could not be loaded. Open it again to retry."),
    );
  }

  // The Settings page shown at one of its sections.
  showSettingsSection(section: string): void {
    this.navigateToPage("settings");
    this.openSettingsView(section);
  }

  // A page whose view loads when it is first opened; one that cannot load is tried again on the next opening.
  private loadPageView(view: LazyPart<unknown>, name: string): void {
    void view.with(
      () => undefined,
      () => this.showError(`The ${name} page could not be loaded. Open it again to retry.`),
    );
  }

  private placeThumb(glide: boolean): void {
    if (this.nav) placeToolbarThumb(this.nav, glide);
  }

  private updateToolbarLook(): void {
    if (!this.toolbar) return;
    const stage = byId("firstRunStage");
    applyToolbarLook(this.toolbar, toolbarLook([...(stage ? [stage] : []), ...this.containers()]));
  }

  // The toolbar's glass and thumb and the Activity art react to scrolling and resizing, never to polling.
  private async initializeCompanionShell(): Promise<void> {
    document.addEventListener(
      "scroll",
      (event) => {
        this.updateToolbarLook();
        if (event.target === this.pages.usage) this.moveArt();
      },
      { capture: true, passive: true },
    );
    if (typeof ResizeObserver === "function") {
      const looks = new ResizeObserver(() => this.updateToolbarLook());
      for (const container of this.containers()) looks.observe(container);
      const stage = byId("firstRunStage");
      if (stage) looks.observe(stage);
      if (this.nav) new ResizeObserver(() => this.placeThumb(false)).observe(this.nav);
    }
    const art = byId("activityArt");
    if (art && typeof IntersectionObserver === "function") {
      new IntersectionObserver((entries) => {
        this.artInView = entries.some((entry) => entry.isIntersecting);
        if (this.artInView) this.artRest.stir();
        this.updateArtPause();
      }).observe(art);
    }
    this.windowFocused = document.hasFocus();
    this.updateToolbarLook();
    this.artRest.stir();
    this.updateArtPause();
    // The window may be shown before the page has the focus: the framework's answer starts the art.
    const before = this.focusChanges;
    try {
      const shown = await callCommand("plugin:window|is_visible");
      // A focus or blur heard meanwhile is newer than the answer.
      if (this.focusChanges === before) this.windowFocused = shown === true || document.hasFocus();
    } catch (error) {
      console.warn("The window's visibility could not be asked", error);
    }
    this.updateArtPause();
  }

  private artInView = false;

  private readonly artRest = new ArtRest(() => this.updateArtPause());

  private focusChanges = 0;

  private setWindowFocus(focused: boolean): void {
    this.focusChanges++;
    this.windowFocused = focused;
    if (focused) this.artRest.stir();
    this.updateArtPause();
  }

  private updateArtPause(): void {
    const art = byId("activityArt");
    if (!art) return;
    const running =
      this.artInView && this.windowFocused && document.visibilityState === "visible" && this.artRest.moving;
    art.toggleAttribute("data-paused", !running);
  }

  private moveArt(): void {
    const art = byId("activityArt");
    const page = this.pages.usage;
    if (!art || !page || prefersReducedMotion()) return;
    const ratio = window.devicePixelRatio || 1;
    art.style.transform = `translateY(${Math.round(page.scrollTop * ART_PARALLAX * ratio) / ratio}px)`;
  }

  // --- Messages ------------------------------------------------------------------

  showError(text: string): void {
    showError(text);
  }
  showWarning(text: string): void {
    showWarning(text);
  }
  showInfo(text: string): void {
    showInfo(text);
  }
  showSuccess(text: string): void {
    showSuccess(text);
  }
  alertUser(text: string): void {
    showInfo(text);
  }

  // --- Shortcuts -------------------------------------------------------------------

  private setupKeyboardHandlers(): void {
    document.addEventListener("keydown", (event) => this.handleGlobalShortcuts(event));
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape") this.closeAllModals();
    });
    document.addEventListener("keydown", (event) => {
      if (!isSearchChord(event)) return;
      event.preventDefault();
      if (this.currentPage !== "settings") this.navigateToPage("settings");
      const search = byId<HTMLInputElement>("settingsSearchInput");
      search?.focus();
      search?.select();
    });
  }

  handleGlobalShortcuts(event: KeyboardEvent): void {
    const action = globalShortcut(event, { capturingHotkey: this.isCapturingHotkey, sheetOpen: this.shortcutsSheetOpen() });
    if (action === "open-sheet") {
      event.preventDefault();
      this.showShortcutsModal();
    } else if (action === "close-sheet") {
      this.hideShortcutsModal();
    } else if (action === "open-settings") {
      event.preventDefault();
      this.navigateToPage("settings");
    }
  }

  private shortcutsSheetOpen(): boolean {
    return !!this.shortcutsModal && !this.shortcutsModal.classList.contains("hidden");
  }

  // The hotkeys as the Settings page shows them; a row goes when its label is empty or unset.
  private hotkeyRows(): ShortcutRow[] {
    const label = (role: string): string | null => {
      const element = document.querySelector<HTMLElement>(`[data-hotkey-label="${role}"]`);
      const text = element?.textContent?.trim() ?? "";
      return !element || element.classList.contains("is-empty") || text === "" ? null : text;
    };
    const rows: ShortcutRow[] = [];
    const dictate = label("recording");
    if (dictate) rows.push({ label: "Dictate", chords: [dictate, ...[label("secondary")].filter((x): x is string => !!x)] });
    const cancel = label("cancel");
    if (cancel) rows.push({ label: "Cancel a take", chords: [cancel] });
    const repaste = label("repaste");
    if (repaste) rows.push({ label: "Paste your last take again", chords: [repaste] });
    return rows;
  }

  showShortcutsModal(): void {
    const modal = this.shortcutsModal;
    const body = byId("shortcutsModalBody");
    if (!modal || !body) return;
    fillShortcutsSheet(body, this.hotkeyRows(), isMac());
    modal.classList.remove("hidden");
    modal.focus();
  }

  hideShortcutsModal(): void {
    this.shortcutsModal?.classList.add("hidden");
  }

  closeAllModals(): void {
    this.hideShortcutsModal();
    const dictionary = this.dictionaryPage.current;
    if (dictionary?.isEditorOpen()) dictionary.hideDictionarySheet();
    this.share.current?.closeShareStatsModal();
  }

  openTypingTest(returnFocus: HTMLElement | null): void {
    void this.typingTest.with(
      (test) => test.openTypingTestModal(returnFocus),
      () => this.showError("The typing test could not be loaded. Try again."),
    );
  }

  private withWayland(use: (dialog: WaylandSetupDialog) => unknown): void {
    void this.wayland.with(use, () => this.showError("The Wayland setup could not be loaded. Try again."));
  }

  openShareSheet(): void {
    void this.share.with(
      (sheet) => sheet.openShareStatsModal(),
      () => this.showError("The share sheet could not be loaded. Try again."),
    );
  }

  // --- Links and support -----------------------------------------------------------

  openLegalPage(which: "privacy" | "terms"): Promise<boolean> {
    const page = which === "privacy" ? EXTERNAL_PAGES.privacyPolicyBtn : EXTERNAL_PAGES.termsOfServiceBtn;
    return openExternalPage(this, page.url, page.error);
  }

  openSupportPage(): Promise<boolean> {
    return openExternalPage(this, EXTERNAL_PAGES.supportPageBtn.url, EXTERNAL_PAGES.supportPageBtn.error);
  }

  openDiscordInvite(): Promise<boolean> {
    return openExternalPage(this, EXTERNAL_PAGES.discordJoinBtn.url, EXTERNAL_PAGES.discordJoinBtn.error);
  }

  async generateDiagnosticsBundle(): Promise<void> {
    const button = byId<HTMLButtonElement>("generateDiagnosticsBtn");
    if (!button || button.disabled) return;
    const before = [...button.childNodes];
    button.disabled = true;
    button.textContent = "Creating…";
    try {
      const reply = await callCommand("create_diagnostics_support_bundle");
      if (reply && reply.success === true)
        console.info(`Diagnostics bundle ${reply.archiveName ?? ""} is ready; send it to ${SUPPORT_ADDRESS}.`);
      else this.showError(reply?.error || DIAGNOSTICS_FAILED);
    } catch (error) {
      console.warn("The diagnostics bundle failed", error);
      this.showError(DIAGNOSTICS_FAILED);
    }
    button.replaceChildren(...before);
    button.disabled = false;
  }

  // --- First run --------------------------------------------------------------------

  maybeShowFirstRunStage(): void {
    this.firstRun.maybeShow();
  }

  hasSeenFirstRunStage(): boolean {
    return this.firstRun.hasSeen();
  }

  isFirstRunStageActive(): boolean {
    return this.firstRun.isActive();
  }

  isPastFirstRun(): boolean {
    return this.firstRun.isPastFirstRun();
  }

  showFirstRunStage(options: { force?: boolean } = {}): void {
    void this.firstRun.show(options);
  }

  hideFirstRunStage(options: { markSeen?: boolean } = {}): void {
    this.firstRun.hide(options);
  }

  dispatchFirstRunEvent(input: FirstRunInput): void {
    this.firstRun.dispatch(input);
  }

  updateFirstRunResumeBanner(): void {
    this.firstRun.updateResumeBanner();
    if (this.isAuthenticated && this.currentUser) this.firstRun.dispatch({ type: "signed-in" });
  }

  // --- Help and release notes --------------------------------------------------------

  // The Help page's scenes and usage lines are set up when it is first shown.
  private readonly help = new LazyPart(async () => {
    const { setupHelpPage } = await import("./help/page");
    setupHelpPage({
      history: () => this.transcriptionHistory,
      historyDisabled: () => this.config?.user?.disableLocalTranscriptionHistory === true,
    });
  });

  loadWhatsNew(): Promise<void> {
    return this.whatsNew.load();
  }

  // --- Version -------------------------------------------------------------------------

  private async loadAppVersion(): Promise<void> {
    let shown = "Unavailable";
    try {
      const version = await callCommand("get_app_version");
      const text = typeof version === "string" ? version.trim() : "";
      if (text) shown = text.startsWith("v") ? text : `v${text}`;
    } catch (error) {
      console.warn("The version could not be read", error);
    }
    for (const element of document.querySelectorAll("[data-app-version]")) element.textContent = shown;
  }
}
