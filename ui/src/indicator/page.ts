// The indicator page's one controller: it morphs the pill through the states
// the native side sends, tells it what was painted and where the page can be
// clicked, and turns clicks into commands.
import { callCommand } from "../bridge/client";
import type { Region } from "../bridge/commands";
import { el } from "../dom/el";
import { isRendered } from "../motion/reduced-motion";
import { changePieces } from "./change-list";
import { ClickGate, clickAction, type ClickSource } from "./clicks";
import { FormattedExit } from "./formatted-exit";
import { HoverTrust, hoverActive } from "./hover";
import { FrameCoalescer, buildRegions, type Box } from "./regions";
import { clockStops, elapsedSeconds, formatElapsed, limitWarning, retryText } from "./take-clock";
import { IndicatorWave } from "./wave-loop";
import { isTakeKind, playsEntrance, readVisualState, receivedSession, type FailureAction, type Kind, type VisualState } from "./visual-state";

const CARD_CLASSES = [
  "failure-state",
  "language-confirm-state",
  "language-confirm-pending-state",
  "dictionary-suggestion-state",
] as const;
const HOLDING_REGIONS = new Set(["pill", "cancel", "diff"]);
const DIFF_HIDE_MS = 200;

// Commands are sent and forgotten: the page never waits on a reply.
const send = (...args: Parameters<typeof callCommand>): void => {
  try {
    void callCommand(...args).catch(() => undefined);
  } catch {
    // no bridge: nothing to tell
  }
};

export const afterFrames = (count: number, then: () => void): void => {
  if (count <= 0) then();
  else requestAnimationFrame(() => afterFrames(count - 1, then));
};

const find = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;
const forceLayout = (element: HTMLElement | null): void => void element?.offsetWidth;

interface Elements {
  pill: HTMLElement | null;
  canvas: HTMLCanvasElement | null;
  limit: HTMLElement | null;
  thinking: HTMLElement | null;
  formatted: HTMLElement | null;
  chevron: HTMLElement | null;
  polishing: HTMLElement | null;
  timer: HTMLElement | null;
  failure: HTMLElement | null;
  failureTitle: HTMLElement | null;
  failureBody: HTMLElement | null;
  failureAction: HTMLButtonElement | null;
  language: HTMLElement | null;
  languageTitle: HTMLElement | null;
  languageButtons: HTMLElement | null;
  languagePending: HTMLElement | null;
  languageDismiss: HTMLElement | null;
  dictionary: HTMLElement | null;
  dictionaryOriginal: HTMLElement | null;
  dictionaryCorrected: HTMLElement | null;
  dictionaryAdd: HTMLElement | null;
  dictionaryDismiss: HTMLElement | null;
  retry: HTMLElement | null;
  cancel: HTMLElement | null;
  diff: HTMLElement | null;
}

const lookUp = (): Elements => ({
  pill: find("recordingIndicator"),
  canvas: find<HTMLCanvasElement>("waveformCanvas"),
  limit: find("limitText"),
  thinking: find("thinkingContent"),
  formatted: find("magicFormattedContent"),
  chevron: find("magicChevron"),
  polishing: find("polishingLabel"),
  timer: find("recordingTimer"),
  failure: find("insertionFailureContent"),
  failureTitle: find("insertionFailureTitle"),
  failureBody: find("insertionFailureBody"),
  failureAction: find<HTMLButtonElement>("insertionFailureActionBtn"),
  language: find("languageConfirmContent"),
  languageTitle: find("languageConfirmTitle"),
  languageButtons: find("languageConfirmButtons"),
  languagePending: find("languageConfirmPendingText"),
  languageDismiss: find("languageConfirmDismiss"),
  dictionary: find("dictionarySuggestionContent"),
  dictionaryOriginal: find("dictionarySuggestionOriginal"),
  dictionaryCorrected: find("dictionarySuggestionCorrected"),
  dictionaryAdd: find("dictionarySuggestionAddBtn"),
  dictionaryDismiss: find("dictionarySuggestionDismiss"),
  retry: find("retryInfo"),
  cancel: find("cancelBtn"),
  diff: find("diffPopup"),
});

export class IndicatorPage {
  kind: Kind = "hidden";
  session: string | null = null;
  private readonly e = lookUp();
  private readonly wave: IndicatorWave;
  private readonly regions = new FrameCoalescer(
    () => this.reportRegions(),
    (run) => requestAnimationFrame(run),
    (id) => cancelAnimationFrame(id),
  );
  private readonly clicks = new ClickGate();
  private readonly trust: HoverTrust;
  private readonly formatted: FormattedExit;
  private overPill = false;
  private overDiff = false;
  private nativeRegion = "none";
  private warningSuppressed = false;
  private failureAction: FailureAction | null = null;
  private expanded = false;
  private clock: { startedAt: number; since: number; interval: number | null; text: string } | null = null;
  private diffHide: number | null = null;

  constructor(x11: boolean) {
    this.trust = new HoverTrust(x11);
    this.wave = new IndicatorWave(this.e.canvas, () => this.kind);
    this.formatted = new FormattedExit(
      { now: () => performance.now(), set: (run, ms) => window.setTimeout(run, ms), clear: (id) => window.clearTimeout(id as number) },
      () => this.formattedExitBegins(),
      () => send("dismiss_magic_format", { sessionId: this.session }),
    );
  }

  // When the document is ready.
  start(): void {
    const { e } = this;
    e.chevron?.setAttribute("data-expanded", "false");
    this.wire();
    this.measureWidths();
    e.pill?.classList.add("entrance-armed");
    this.stopClock();
    this.regions.schedule();
  }

  private wire(): void {
    const { e } = this;
    const onClick = (element: HTMLElement | null, region: () => string) =>
      element?.addEventListener("click", (event) => {
        event.stopPropagation();
        this.click("native", region());
      });
    onClick(e.cancel, () => "cancel");
    onClick(e.failureAction, () => "failureAction");
    onClick(e.languageDismiss, () => "langDismiss");
    onClick(e.dictionaryAdd, () => "dictAdd");
    onClick(e.dictionaryDismiss, () => "dictDismiss");
    e.pill?.addEventListener("click", (event) => {
      const inCancel = e.cancel && event.target instanceof Node && e.cancel.contains(event.target);
      if (this.formatted.active && !inCancel) this.click("native", "pill");
    });

    e.pill?.addEventListener("pointerenter", () => this.setOverPill(true));
    e.pill?.addEventListener("pointerleave", () => this.setOverPill(false));
    e.diff?.addEventListener("pointerenter", () => this.setOverDiff(true));
    e.diff?.addEventListener("pointerleave", () => this.setOverDiff(false));
    e.cancel?.addEventListener("pointerenter", () => this.runHover());
    e.cancel?.addEventListener("pointerleave", () => {
      this.overPill = e.pill?.matches(":hover") ?? false;
      this.runHover();
    });
    document.addEventListener("pointermove", (event) => {
      if (this.trust.move(event.screenX, event.screenY)) {
        this.overPill = e.pill?.matches(":hover") ?? false;
        this.overDiff = e.diff?.matches(":hover") ?? false;
        this.runHover();
      }
      if (!this.onResult(event.target)) this.formatted.pointerAway(event.clientX, event.clientY);
    });
    document.addEventListener("pointerdown", (event) => {
      if (!this.onResult(event.target)) this.formatted.beginExit();
    });

    for (const element of [e.pill, e.diff]) {
      element?.addEventListener("transitionend", () => this.regions.schedule());
      element?.addEventListener("animationend", () => this.regions.schedule());
    }
    // A late font or a longer text changes the pill's box without any event of ours.
    if (e.pill && typeof ResizeObserver === "function") new ResizeObserver(() => this.regions.schedule()).observe(e.pill);
    window.addEventListener("resize", () => {
      this.regions.schedule();
      afterFrames(3, () => send("indicator_resize_painted", { width: window.innerWidth, height: window.innerHeight }));
    });
    document.addEventListener("visibilitychange", () => this.visibilityChanged());
    // A face that arrives after the start-up wait changes every natural width.
    document.fonts?.addEventListener?.("loadingdone", () => this.measureWidths());
    window.addEventListener("beforeunload", () => {
      this.wave.stop();
      this.stopClock();
      this.formatted.leave();
      this.regions.cancel();
    });
  }

  private onResult(target: EventTarget | null): boolean {
    const node = target instanceof Node ? target : null;
    return !!node && (!!this.e.pill?.contains(node) || !!this.e.diff?.contains(node));
  }

  // ——— events ———

  showState(raw: unknown): void {
    const state = readVisualState(raw);
    if (!state) return;
    const pill = this.e.pill;
    const instant = pill?.classList.contains("entrance-armed") ?? false;
    if (instant) pill?.classList.add("instant");
    if (state.kind === "processing" && this.kind !== "processing") this.wave.bars.startProcessingWave();
    pill?.classList.toggle("processing-state", state.kind === "processing");
    if (this.kind === "magicFormatted" && state.kind !== "magicFormatted") this.leaveFormatted();
    this.apply(state);
    pill?.setAttribute("data-state", this.kind);
    if (instant) {
      this.wave.bars.reset(state.kind);
      forceLayout(pill);
      pill?.classList.remove("instant");
    }
    const sessionId = receivedSession(raw);
    afterFrames(3, () => send("visual_state_painted", { sessionId }));
  }

  private apply(state: VisualState): void {
    const from = this.kind;
    switch (state.kind) {
      case "hidden":
        this.hiddenReset();
        return;
      case "recording":
        if (playsEntrance(from, state.kind)) {
          this.hiddenReset();
          this.playEntrance();
        } else this.thinkingOff();
        this.kind = "recording";
        this.session = state.sessionId;
        this.restartClock(state.startedAt);
        this.wave.start();
        return;
      case "thinking":
        this.kind = "thinking";
        this.session = state.sessionId;
        this.closeCards();
        this.removeEntrance();
        this.e.pill?.classList.add("thinking-state");
        this.e.thinking?.classList.add("visible");
        this.warningOff();
        this.wave.bars.restartThinking();
        this.wave.start();
        this.restartClock(state.startedAt);
        return;
      case "processing":
        this.thinkingOff();
        this.closeCards();
        this.removeEntrance();
        this.kind = "processing";
        this.session = state.sessionId;
        this.warningSuppressed = true;
        this.restartClock(state.startedAt);
        this.wave.start();
        return;
      default:
        this.thinkingOff();
        this.session = state.sessionId;
        this.showCard(state);
    }
  }

  retryState(payload: unknown): void {
    this.regions.schedule();
    const text = retryText(payload);
    const badge = this.e.retry;
    if (!badge) return;
    badge.textContent = text ?? "";
    badge.classList.toggle("hidden", text === null);
  }

  audioLevel(level: unknown): void {
    this.wave.bars.takeLevel(level, performance.now());
  }

  gradient(payload: unknown): void {
    this.wave.setGradient(payload);
  }

  interactiveState(payload: unknown): void {
    const region = (payload as { region?: unknown } | null)?.region;
    const next = typeof region === "string" ? region : "none";
    if (next === this.nativeRegion) return;
    this.nativeRegion = next;
    this.runHover();
  }

  interactiveClick(payload: unknown): void {
    const region = (payload as { region?: unknown } | null)?.region;
    if (typeof region === "string") this.click("synthetic", region);
  }

  pointerLeft(): void {
    this.trust.pointerLeft();
    this.overPill = false;
    this.overDiff = false;
    this.runHover();
  }

  // ——— resets, entrance and clock ———

  private hiddenReset(): void {
    const pill = this.e.pill;
    this.kind = "hidden";
    this.session = null;
    pill?.classList.remove("animate-entrance");
    pill?.classList.add("entrance-armed");
    this.e.retry?.classList.add("hidden");
    this.nativeRegion = "none";
    this.overPill = false;
    this.trust.reset();
    this.closeCards();
    this.thinkingOff();
    this.warningSuppressed = false;
    this.warningOff();
    this.wave.stop();
    this.stopClock();
    this.wave.bars.clearLevels();
    this.wave.bars.reset("hidden");
    this.wave.clear();
    this.runHover();
  }

  private playEntrance(): void {
    const pill = this.e.pill;
    pill?.classList.remove("entrance-armed", "animate-entrance");
    forceLayout(pill);
    pill?.classList.add("animate-entrance");
  }

  private removeEntrance(): void {
    this.e.pill?.classList.remove("entrance-armed", "animate-entrance");
  }

  private thinkingOff(): void {
    this.e.pill?.classList.remove("thinking-state");
    this.e.thinking?.classList.remove("visible");
  }

  private restartClock(startedAt: number): void {
    this.stopClock();
    this.clock = { startedAt, since: Date.now(), interval: null, text: this.e.timer?.textContent ?? "" };
    if (!this.tick()) this.clock.interval = window.setInterval(() => this.tick(), 1000);
  }

  private stopClock(): void {
    if (this.clock?.interval != null) window.clearInterval(this.clock.interval);
    this.clock = null;
  }

  // One second of the clock; true when it has reached the limit and stops.
  private tick(): boolean {
    const clock = this.clock;
    if (!clock) return true;
    const elapsed = elapsedSeconds(Date.now(), clock.startedAt, clock.since);
    const text = formatElapsed(elapsed);
    if (this.e.timer) this.e.timer.textContent = text;
    if (text.length !== clock.text.length) this.measureWidths();
    clock.text = text;
    this.showWarning(limitWarning(elapsed, this.warningSuppressed));
    if (!clockStops(elapsed)) return false;
    if (clock.interval != null) window.clearInterval(clock.interval);
    clock.interval = null;
    return true;
  }

  private showWarning(lines: [string, string] | null): void {
    if (!lines) return this.warningOff();
    const limit = this.e.limit;
    if (limit) {
      const [lead, rest] = lines;
      limit.replaceChildren(el("span", { class: "limit-lead" }, [lead]), ...(rest ? [el("span", { class: "limit-rest" }, [rest])] : []));
    }
    this.e.pill?.classList.add("limit-active");
  }

  private warningOff(): void {
    this.e.pill?.classList.remove("limit-active");
    this.e.limit?.replaceChildren();
  }

  private visibilityChanged(): void {
    if (document.visibilityState === "visible") {
      if (!isTakeKind(this.kind)) return;
      if (!this.clock || this.clock.interval === null) this.restartClock(this.clock?.startedAt ?? Number.NaN);
      this.wave.start();
      return;
    }
    this.wave.stop();
    if (this.clock?.interval != null) window.clearInterval(this.clock.interval);
    if (this.clock) this.clock.interval = null;
    if (this.kind !== "recording") this.e.pill?.classList.add("entrance-armed");
  }

  // Natural widths of what the slots open to.
  private measureWidths(): void {
    const pill = this.e.pill;
    if (!pill) return;
    const inner = (slot: HTMLElement | null) => slot?.querySelector<HTMLElement>(".slot-inner") ?? null;
    const widths: [HTMLElement | null, string][] = [
      [this.e.timer, "--timer-w"],
      [inner(this.e.thinking), "--thinking-w"],
      [inner(this.e.formatted), "--magic-w"],
      [inner(this.e.polishing), "--polish-w"],
    ];
    for (const [element, name] of widths) {
      // The layout width: the armed pill is scaled down, and its boxes with it.
      const width = element ? Number.parseFloat(getComputedStyle(element).width) || 0 : 0;
      if (width > 0) pill.style.setProperty(name, `${Math.ceil(width)}px`);
    }
  }

  measure(): void {
    this.measureWidths();
  }

  // ——— cards ———

  private showContent(content: HTMLElement | null, pending = false): void {
    if (!content) return;
    content.classList.remove("hidden");
    content.classList.toggle("pending", pending);
    forceLayout(content);
    content.classList.add("visible");
  }

  private closeContent(content: HTMLElement | null): void {
    content?.classList.remove("visible", "pending");
    content?.classList.add("hidden");
  }

  private closeCards(): void {
    const { e } = this;
    this.closeContent(e.failure);
    for (const text of [e.failureTitle, e.failureBody, e.failureAction]) if (text) text.textContent = "";
    e.failureAction?.classList.add("hidden");
    this.failureAction = null;
    this.closeContent(e.language);
    e.languageButtons?.replaceChildren();
    if (e.languagePending) e.languagePending.textContent = "";
    this.closeContent(e.dictionary);
    for (const text of [e.dictionaryOriginal, e.dictionaryCorrected]) if (text) text.textContent = "";
    e.pill?.classList.remove(...CARD_CLASSES);
    if (this.formatted.active) this.leaveFormatted();
  }

  private enterCard(kind: Kind): void {
    this.removeEntrance();
    this.closeCards();
    this.kind = kind;
    this.warningSuppressed = false;
    // The bars fold away with the morph into the formatted result; every other card stops them at once.
    if (kind !== "magicFormatted") this.wave.stop();
    this.stopClock();
    this.warningOff();
    this.e.retry?.classList.add("hidden");
  }

  private showCard(state: Exclude<VisualState, { kind: "hidden" | "recording" | "thinking" | "processing" }>): void {
    const { e } = this;
    this.enterCard(state.kind);
    switch (state.kind) {
      case "insertionFailure": {
        if (e.failureTitle) e.failureTitle.textContent = state.title;
        if (e.failureBody) e.failureBody.textContent = state.body;
        this.failureAction = state.action;
        if (e.failureAction) {
          e.failureAction.textContent = state.action?.label ?? "";
          e.failureAction.classList.toggle("hidden", !state.action);
        }
        this.showContent(e.failure);
        e.pill?.classList.add("failure-state");
        break;
      }
      case "languageConfirm": {
        if (e.languageTitle) e.languageTitle.textContent = "Which language was that?";
        e.languageButtons?.replaceChildren(
          ...state.candidates.map((candidate) => {
            const button = el("button", { type: "button", class: "language-confirm-btn", "data-lang": candidate.code }, [candidate.name]);
            button.addEventListener("click", (event) => {
              event.stopPropagation();
              this.click("native", `lang:${candidate.code}`);
            });
            return button;
          }),
        );
        this.showContent(e.language);
        e.pill?.classList.add("language-confirm-state");
        break;
      }
      case "languageConfirmPending":
        if (e.languagePending) e.languagePending.textContent = `Re-transcribing in ${state.languageName}…`;
        this.showContent(e.language, true);
        e.pill?.classList.add("language-confirm-state", "language-confirm-pending-state");
        break;
      case "dictionarySuggestion":
        if (e.dictionaryOriginal) e.dictionaryOriginal.textContent = state.original;
        if (e.dictionaryCorrected) e.dictionaryCorrected.textContent = state.corrected;
        this.showContent(e.dictionary);
        e.pill?.classList.add("dictionary-suggestion-state");
        break;
      case "magicFormatted":
        this.showFormatted(state);
        return;
    }
    this.regions.schedule();
  }

  // ——— the formatted result ———

  private showFormatted(state: Extract<VisualState, { kind: "magicFormatted" }>): void {
    const { e } = this;
    this.formatted.enter();
    this.renderChanges(state.originalText, state.formattedText);
    this.expanded = state.expanded;
    this.overPill = false;
    this.overDiff = false;
    e.cancel?.setAttribute("aria-label", "Dismiss");
    forceLayout(e.formatted);
    e.formatted?.classList.add("visible");
    e.pill?.classList.remove("magic-exit");
    e.pill?.classList.add("magic-state");
    if (this.expanded) this.showDiff();
    else this.hideDiff();
    this.runHover();
  }

  private renderChanges(originalText: string, formattedText: string): void {
    this.e.diff?.replaceChildren(
      ...changePieces(originalText, formattedText).map((piece) =>
        piece.mark ? el("span", { class: piece.mark === "removed" ? "diff-removed" : "diff-added" }, [piece.text]) : document.createTextNode(piece.text),
      ),
    );
  }

  private leaveFormatted(): void {
    const { e } = this;
    this.formatted.leave();
    this.hideDiff(true);
    e.cancel?.setAttribute("aria-label", "Cancel recording");
    e.formatted?.classList.remove("visible");
    e.pill?.classList.remove("magic-state", "magic-exit");
  }

  private formattedExitBegins(): void {
    this.hideDiff();
    this.regions.schedule();
    this.e.pill?.classList.add("magic-exit");
  }

  private toggleChanges(): void {
    this.expanded = !this.expanded;
    send("set_magic_format_diff_expanded_default", { expanded: this.expanded });
    if (this.expanded) this.showDiff();
    else this.hideDiff();
    this.regions.schedule();
  }

  private showDiff(): void {
    const { e } = this;
    if (this.diffHide !== null) window.clearTimeout(this.diffHide);
    this.diffHide = null;
    e.diff?.classList.remove("hidden");
    forceLayout(e.diff);
    e.diff?.classList.add("visible");
    e.diff?.setAttribute("aria-hidden", "false");
    e.chevron?.setAttribute("data-expanded", "true");
    e.formatted?.setAttribute("aria-expanded", "true");
    this.regions.schedule();
  }

  private hideDiff(now = false): void {
    const { e } = this;
    e.diff?.classList.remove("visible");
    e.diff?.setAttribute("aria-hidden", "true");
    e.chevron?.setAttribute("data-expanded", "false");
    e.formatted?.setAttribute("aria-expanded", "false");
    if (this.diffHide !== null) window.clearTimeout(this.diffHide);
    this.diffHide = null;
    if (now) e.diff?.classList.add("hidden");
    else
      this.diffHide = window.setTimeout(() => {
        this.diffHide = null;
        e.diff?.classList.add("hidden");
      }, DIFF_HIDE_MS);
    this.regions.schedule();
  }

  // ——— hover, clicks and regions ———

  private setOverPill(over: boolean): void {
    this.overPill = over;
    this.runHover();
  }

  private setOverDiff(over: boolean): void {
    this.overDiff = over;
    this.runHover();
  }

  private hovering(): boolean {
    return hoverActive(this.trust.trusted, this.overPill, this.nativeRegion);
  }

  private runHover(): void {
    this.e.pill?.classList.toggle("synthetic-hover", this.hovering());
    if (this.formatted.active) {
      const ownHover = this.trust.trusted && (this.overPill || this.overDiff);
      this.formatted.update(ownHover || HOLDING_REGIONS.has(this.nativeRegion));
    }
    this.regions.schedule();
  }

  private click(source: ClickSource, region: string): void {
    if (!this.clicks.accept(source, region, performance.now())) return;
    const action = clickAction(region);
    const sessionId = this.session;
    switch (action?.type) {
      case "cancel":
        if (this.formatted.active) this.formatted.beginExit();
        else send("cancel_recording");
        break;
      case "failureAction":
        if (this.failureAction) send("always_type_in_app", { sessionId, targetId: this.failureAction.targetId });
        this.failureAction = null;
        this.regions.schedule();
        break;
      case "langDismiss":
        send("language_confirm_dismiss", { sessionId });
        break;
      case "langSelect":
        send("language_confirm_select", { sessionId, language: action.language });
        break;
      case "dictAdd":
        send("dictionary_suggestion_accept", { sessionId });
        break;
      case "dictDismiss":
        send("dictionary_suggestion_dismiss", { sessionId });
        break;
      case "pill":
        if (this.formatted.active && !this.formatted.exiting) this.toggleChanges();
        break;
    }
  }

  private reportRegions(): void {
    const { e } = this;
    const box = (element: Element | null | undefined): Box | null =>
      element && !element.classList.contains("hidden") && isRendered(element) ? element.getBoundingClientRect() : null;
    const cardVisible = (content: HTMLElement | null) => !!content && content.classList.contains("visible") && !content.classList.contains("hidden");
    const languageShown = cardVisible(e.language) && !e.language?.classList.contains("pending");
    const regions: Region[] = buildRegions({
      kind: this.kind,
      exiting: this.formatted.exiting,
      hoverActive: this.hovering(),
      cancel: box(e.cancel),
      failureAction: this.failureAction ? box(e.failureAction) : null,
      diff: e.diff?.classList.contains("visible") ? box(e.diff) : null,
      cardVisible: this.kind === "languageConfirm" ? languageShown : cardVisible(e.dictionary),
      langDismiss: box(e.languageDismiss),
      languages: [...(e.languageButtons?.querySelectorAll<HTMLElement>(".language-confirm-btn") ?? [])].map((button) => ({
        code: button.dataset.lang ?? "",
        box: box(button),
      })),
      dictAdd: box(e.dictionaryAdd),
      dictDismiss: box(e.dictionaryDismiss),
      pill: box(e.pill),
    });
    send("set_interactive_regions", { regions });
  }
}
