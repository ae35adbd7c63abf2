// The first-run stage's life in the main page: when it opens and closes, what
// it stores, the flow it runs and the resume banner on the Activity page.
import { callCommand } from "../../bridge/client";
import { isMac } from "../../shared/platform";
import type { MainPageController } from "../controller";
import { getConfiguredHotkeyForRole } from "../settings/hotkey-rules";
import type { FirstRunFlow, FlowHost } from "./flow";
import { LazyPart } from "../lazy-part";
import type { FirstRunEnv, FirstRunInput } from "./state";
import { hasSeenAnyOnboarding, hasSeenFirstRun, leftoversToStore, markFirstRunSeen, readLeftovers, resumeBannerText, storeLeftovers } from "./stored";

const OPEN_DELAY_MS = 150;

const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

// The flow's code loads when the stage first opens; a returning user never loads it.
const flowPart = new LazyPart(() => import("./part"));

export class FirstRunStage {
  private flow: FirstRunFlow | null = null;
  // Inputs heard while the flow's code loads, handed to it once it runs.
  private starting: FirstRunInput[] | null = null;
  private resumeWired = false;

  constructor(private readonly page: MainPageController) {
    // The hotkey settings tell the stage about an unavailable or clashing hotkey.
    document.addEventListener("orvane-first-run", (event) => {
      const detail = (event as CustomEvent<Record<string, unknown>>).detail ?? {};
      if (detail.type === "hotkey-unavailable")
        this.dispatch({ type: "hotkey-unavailable", message: typeof detail.text === "string" ? detail.text : null });
      else if (detail.type === "hotkey-clash")
        this.dispatch({ type: "hotkey-clash", clash: typeof detail.clash === "string" ? detail.clash : null });
    });
  }

  hasSeen(): boolean {
    return hasSeenFirstRun();
  }

  isActive(): boolean {
    return this.flow !== null || this.starting !== null;
  }

  isPastFirstRun(): boolean {
    return !this.isActive() && hasSeenAnyOnboarding();
  }

  maybeShow(): void {
    if (!this.resumeWired) {
      this.resumeWired = true;
      byId("firstRunResumeBtn")?.addEventListener("click", () => void this.show({ force: true }));
    }
    if (hasSeenAnyOnboarding()) {
      this.updateResumeBanner();
      void callCommand("allow_shortcut_prompt").catch(() => undefined);
      return;
    }
    setTimeout(async () => {
      await this.show();
      void callCommand(this.flow ? "reveal_first_run_window" : "allow_shortcut_prompt").catch(() => undefined);
    }, OPEN_DELAY_MS);
  }

  // Resolves once the stage is open, or has stayed closed.
  async show({ force = false }: { force?: boolean } = {}): Promise<void> {
    if (this.isActive() || (!force && this.hasSeen())) return;
    const inputs: FirstRunInput[] = [];
    this.starting = inputs;
    let part: Awaited<ReturnType<typeof flowPart.get>>;
    try {
      part = await flowPart.get();
    } catch (error) {
      console.error("The first-run stage could not be loaded", error);
      this.starting = null;
      this.page.showError("The setup could not be loaded. Try again from Help.");
      return;
    }
    // Closed again while it loaded.
    if (this.starting !== inputs) return;
    this.starting = null;
    const els = part.findFirstRunElements();
    if (!els) return;
    const { FirstRunFlow, filmFormat } = part;
    const leftovers = this.hasSeen() ? readLeftovers() : [];
    document.body.classList.add("first-run-active");
    els.stage.classList.remove("hidden");
    void callCommand("set_first_run_capture_state", { active: true }).catch(() => undefined);
    this.flow = new FirstRunFlow(this.flowHost(), els, this.startingEnv(filmFormat()), leftovers);
    for (const input of inputs) this.flow.dispatch(input);
    this.updateResumeBanner();
  }

  hide({ markSeen = true }: { markSeen?: boolean } = {}): void {
    const seenBefore = this.hasSeen();
    const before = seenBefore ? readLeftovers() : [];
    const flow = this.flow;
    this.flow = null;
    this.starting = null;
    flow?.destroy();
    void callCommand("set_first_run_capture_state", { active: false }).catch(() => undefined);
    document.body.classList.remove("first-run-active");
    for (const id of ["firstRunStage", "firstRunSetupLabel", "firstRunLaterBtn"]) byId(id)?.classList.add("hidden");
    if (markSeen) markFirstRunSeen();
    if (flow) storeLeftovers(leftoversToStore(flow.leftovers(), seenBefore, before));
    this.updateResumeBanner();
    this.page.updateAuthOverlays();
    this.page.updateCompanionStrip();
  }

  // Hands an input to the running flow; false when none runs.
  dispatch(input: FirstRunInput): boolean {
    if (this.starting) {
      this.starting.push(input);
      return true;
    }
    if (!this.flow) return false;
    this.flow.dispatch(input);
    return true;
  }

  updateResumeBanner(): void {
    const banner = byId("firstRunResumeBanner");
    const signedIn = this.page.isAuthenticated && !!this.page.currentUser;
    const text = resumeBannerText(readLeftovers(), signedIn, this.isActive());
    if (banner) banner.classList.toggle("hidden", text === null);
    const label = byId("firstRunResumeText");
    if (label && text !== null && label.textContent !== text) label.textContent = text;
  }

  private startingEnv(film: FirstRunEnv["film"]): FirstRunEnv {
    const user = this.page.config?.user ?? {};
    const hotkey = getConfiguredHotkeyForRole(user, "recording");
    const mic = byId("microphoneDropdownValue")?.textContent?.trim() ?? "";
    const hotkeys = this.page.settings.hotkeys;
    return {
      isWayland: false,
      needsKeyboardGrant: false,
      hotkey,
      hotkeyLabel: hotkey,
      holdToTalk: user.toggleRecordingHotkey === false,
      typingWpm: typeof user.typingWpm === "number" ? user.typingWpm : null,
      configLanguage: typeof user.language === "string" ? user.language : "auto",
      micName: mic || null,
      authenticated: this.page.isAuthenticated && !!this.page.currentUser,
      askSource: false,
      hotkeyUnavailable: hotkeys?.hotkeyUnavailable || null,
      hotkeyClash: hotkeys?.hotkeyClash?.clash || null,
      film,
    };
  }

  private flowHost(): FlowHost {
    const page = this.page;
    return {
      isRecording: () => page.isRecording,
      setRecordingHotkey: (hotkey) => page.settings.hotkeys.setHotkey("recording", hotkey),
      showRecordingHotkey: (hotkey) => void page.settings.hotkeys.updateHotkeyDisplay(hotkey),
      setToggleMode: (toggle) => {
        if (page.config) page.config.user = { ...page.config.user, toggleRecordingHotkey: toggle };
      },
      focusSignIn: () => page.account.focusInlineEmail(),
      openTypingTest: (returnFocus) => page.hooks.openTypingTest(returnFocus),
      openSettingsLanguages: () => page.showSettingsSection("languages"),
      exit: () => {
        this.hide({ markSeen: true });
        page.navigateToPage("usage");
      },
      stripRecordingStartedAt: () => page.strip.recordingStart(),
      paint: {
        mac: isMac(),
        strip: {
          state: () => page.strip.state,
          setMicBlocked: () => {
            const hint = byId("stripMicBlockedHint");
            if (hint) hint.textContent = "";
            page.setCompanionStripState("mic-blocked");
          },
          recompute: () => page.updateCompanionStrip(),
        },
        signIn: {
          contains: (host) => page.account.inlineFormIn(host),
          openIn: (host) => page.account.openInlineFormIn(host),
          close: () => page.account.closeAuthGateForm(),
        },
      },
    };
  }
}
